#include "Error.h"
#include "FetchRun.h"
#include "FixtureHttpServer.h"
#include "HttpCli.h"
#include "PageTable.h"
#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

namespace {

// Records what the run asks of its window and answers the error box from a script.
class RecordingHost : public FetchRunHost
{
public:
    QStringList events;
    QList<ErrorAnswer> answers;
    QStringList boxes;
    std::function<void()> onShow;
    bool execGetEnabled = true;
    bool cancelEnabled = false;
    FetchRun* run = nullptr;

    void setStatusText(int panel, const QString& text) override
    {
        events << QStringLiteral("panel%1=%2").arg(panel).arg(text);
    }
    void setFetchEnabled(bool get, bool cancel) override
    {
        execGetEnabled = get;
        cancelEnabled = cancel;
    }
    ErrorAnswer askError(const QString& text) override
    {
        boxes << text;
        return answers.isEmpty() ? ErrorAnswer::Ignore : answers.takeFirst();
    }
    void showFirstEnabledPage() override
    {
        events << QStringLiteral("show");
        if (onShow)
            onShow();
    }
    void clickCancelButton() override
    {
        events << QStringLiteral("cancel-button");
        if (cancelEnabled)
            run->cancel();
    }
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray requestedPath(const QByteArray& request)
{
    return request.split(' ').value(1);
}

struct Fixture
{
    QTemporaryDir cache;
    FixtureHttpServer server;
    THttpCli client;
    PageTable pages;
    RecordingHost host;
    FetchRun run { client, pages, host };

    Fixture()
    {
        server.listen();
        host.run = &run;
        run.setCacheDir(cache.path() + QLatin1Char('/'));
        run.setBaseUrl(server.url("/"));
        run.setCredentials("member", "pw");
        client.setConnectTimeout(std::chrono::seconds(5));
        client.setIdleTimeout(std::chrono::seconds(5));
        for (int i = 0; i < PageTable::size(); ++i)
            server.setAnswer(memberPagePath(i), { FixtureHttpServer::response(200, "OK", "body of page " + QByteArray::number(i)) });
    }
    QString file(int page) const { return cache.path() + QLatin1Char('/') + QString::fromLatin1(pages[page].FileName); }
    QList<QByteArray> paths() const
    {
        QList<QByteArray> result;
        for (const QByteArray& r : server.requests())
            result << requestedPath(r);
        return result;
    }
};

} // namespace

class TestFetchRun : public QObject
{
    Q_OBJECT
private slots:
    void groups_data();
    void groups();
    void progressTextAndCommands();
    void errorAnswers_data();
    void errorAnswers();
    void cancelDuringPageOne_data();
    void cancelDuringPageOne();
    void fetchAgainAfterCancelWaitsForThePageInProgress();
    void failedPageKeepsEarlierCopy_data();
    void failedPageKeepsEarlierCopy();
    void fullDiskFailsThePage();
    void unreachableCacheDirLeavesTheRunToTheHandler();
    void emptyHostCancelsAndLeaves();
    void runCrossingMidnightTakesTheNewDate();
};

void TestFetchRun::groups_data()
{
    QTest::addColumn<int>("west");
    QTest::addColumn<int>("east");
    QTest::addColumn<int>("local");
    QTest::addColumn<QList<int>>("fetched");
    QTest::newRow("all on, page order") << 1 << 1 << 1 << QList<int> { 0, 1, 2, 3, 4 };
    QTest::newRow("all off: no request") << 0 << 0 << 0 << QList<int> {};
    QTest::newRow("Local only: one request") << 0 << 0 << 1 << QList<int> { 4 };
    QTest::newRow("East off skips its pair") << 1 << 0 << 1 << QList<int> { 0, 1, 4 };
}

void TestFetchRun::groups()
{
    QFETCH(int, west);
    QFETCH(int, east);
    QFETCH(int, local);
    QFETCH(QList<int>, fetched);
    Fixture f;
    f.pages.setGroupEnabled(0, quint8(west));
    f.pages.setGroupEnabled(2, quint8(east));
    f.pages.setGroupEnabled(4, quint8(local));
    f.run.execute();
    QList<QByteArray> expected;
    for (int page : fetched)
        expected << memberPagePath(page);
    QCOMPARE(f.paths(), expected);
    for (int page : fetched)
        QCOMPARE(readFile(f.file(page)), "body of page " + QByteArray::number(page));
    QVERIFY(f.host.events.contains(QStringLiteral("panel1=")));
    QVERIFY(f.host.events.contains(QStringLiteral("panel2=")));
    QCOMPARE(f.host.events.last(), QStringLiteral("show"));
    QVERIFY(f.host.execGetEnabled);
    QVERIFY(!f.host.cancelEnabled);
}

void TestFetchRun::progressTextAndCommands()
{
    Fixture f;
    f.pages.setGroupEnabled(0, 0);
    f.pages.setGroupEnabled(4, 0);
    bool runningState = false;
    connect(&f.server, &FixtureHttpServer::requestReceived, this,
        [&] { runningState = !f.host.execGetEnabled && f.host.cancelEnabled; });
    f.run.execute();
    QVERIFY(runningState);
    QCOMPARE(f.host.events,
        QStringList({ QStringLiteral("panel1="), QStringLiteral("panel2="), QStringLiteral("panel0=関東直前情報 取得中"),
            QStringLiteral("panel0="), QStringLiteral("panel0=関東パドック情報 取得中"), QStringLiteral("panel0="),
            QStringLiteral("show") }));
    // Every request carries the member's credentials.
    for (const QByteArray& request : f.server.requests())
        QVERIFY(request.contains("\r\nAuthorization: Basic bWVtYmVyOnB3\r\n"));
}

void TestFetchRun::errorAnswers_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QList<int>>("fetched");
    QTest::addColumn<int>("boxes");
    QTest::newRow("Retry asks for page 0 again") << int(FetchRunHost::ErrorAnswer::Retry) << QList<int> { 0, 0, 1, 2, 3, 4 } << 1;
    QTest::newRow("Ignore goes on with page 1") << int(FetchRunHost::ErrorAnswer::Ignore) << QList<int> { 0, 1, 2, 3, 4 } << 1;
    QTest::newRow("Abort ends the run") << int(FetchRunHost::ErrorAnswer::Abort) << QList<int> { 0 } << 1;
}

void TestFetchRun::errorAnswers()
{
    QFETCH(int, answer);
    QFETCH(QList<int>, fetched);
    QFETCH(int, boxes);
    Fixture f;
    f.server.queueAnswer(memberPagePath(0), { FixtureHttpServer::response(401, "Authorization Required", "denied") });
    f.host.answers = { FetchRunHost::ErrorAnswer(answer) };
    f.run.execute();
    QList<QByteArray> expected;
    for (int page : fetched)
        expected << memberPagePath(page);
    QCOMPARE(f.paths(), expected);
    QCOMPARE(f.host.boxes.size(), boxes);
    QCOMPARE(f.host.boxes.first(), QStringLiteral("関西直前\r\nAuthorization Required"));
    QCOMPARE(f.host.events.last(), QStringLiteral("show")); // Abort too ends by showing a page
}

void TestFetchRun::cancelDuringPageOne_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("page in progress is received and stored") << 200 << QByteArray("late");
    QTest::newRow("failed page in progress brings no box") << 500 << QByteArray("earlier");
}

void TestFetchRun::cancelDuringPageOne()
{
    QFETCH(int, status);
    QFETCH(QByteArray, stored);
    Fixture f;
    writeFile(f.file(1), "earlier");
    f.server.setAnswer(memberPagePath(1), { FixtureHttpServer::response(status, "Whatever", "late"), -1, true });
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&](const QByteArray& request) {
        if (requestedPath(request) == memberPagePath(1)) {
            f.run.cancel();
            QVERIFY(f.host.execGetEnabled);
            QTimer::singleShot(0, &f.server, &FixtureHttpServer::release);
        }
    });
    f.run.execute();
    QCOMPARE(f.paths(), QList<QByteArray>({ memberPagePath(0), memberPagePath(1) }));
    QVERIFY2(f.host.boxes.isEmpty(), "no box after cancel, even for a failed page");
    QVERIFY(f.run.cancelRequested());
    QCOMPARE(f.host.events.last(), QStringLiteral("show"));
    QCOMPARE(readFile(f.file(1)), stored);
}

void TestFetchRun::fetchAgainAfterCancelWaitsForThePageInProgress()
{
    Fixture f;
    f.server.queueAnswer(memberPagePath(1), { FixtureHttpServer::response(200, "OK", "first run's page 1"), -1, true });
    QList<QByteArray> order;
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&](const QByteArray& request) {
        order << requestedPath(request);
        if (order.size() == 2) {
            f.run.cancel();
            f.run.execute(); // chosen again while page 1 is still arriving
            QCOMPARE(f.server.requests().size(), 2);
            QTimer::singleShot(0, &f.server, &FixtureHttpServer::release);
        }
    });
    f.run.execute();
    QCOMPARE(order, QList<QByteArray>({ memberPagePath(0), memberPagePath(1), memberPagePath(0), memberPagePath(1), memberPagePath(2), memberPagePath(3), memberPagePath(4) }));
    QVERIFY(f.host.execGetEnabled);
    QVERIFY(!f.host.cancelEnabled);
    QCOMPARE(readFile(f.file(1)), QByteArray("body of page 1"));
}

void TestFetchRun::failedPageKeepsEarlierCopy_data()
{
    QTest::addColumn<FixtureHttpServer::Answer>("answer");
    QTest::newRow("error status") << FixtureHttpServer::Answer { FixtureHttpServer::response(503, "Service Unavailable", "x") };
    QTest::newRow("refused redirect target") << FixtureHttpServer::redirect("http://127.0.0.1:1/gone");
}

void TestFetchRun::failedPageKeepsEarlierCopy()
{
    QFETCH(FixtureHttpServer::Answer, answer);
    Fixture f;
    const QByteArray earlier("<PRE>\r\nearlier \x83\x70\x83\x68\r\n</PRE>\r\n");
    writeFile(f.file(0), earlier);
    f.server.setAnswer(memberPagePath(0), answer);
    f.host.answers = { FetchRunHost::ErrorAnswer::Abort };
    f.run.execute();
    QCOMPARE(f.host.boxes.size(), 1);
    QCOMPARE(readFile(f.file(0)), earlier);
    QCOMPARE(QDir(f.cache.path()).entryList(QDir::Files), QStringList { QStringLiteral("t_w.html") });
}

void TestFetchRun::fullDiskFailsThePage()
{
    Fixture f;
    const QByteArray earlier("earlier copy");
    writeFile(f.file(0), earlier);
    f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(200, "OK", QByteArray(256 * 1024, 'x')) });
    f.pages.setGroupEnabled(2, 0);
    f.pages.setGroupEnabled(4, 0);

    // A file-size limit makes writes past it fail the way a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    f.run.execute();
    setrlimit(RLIMIT_FSIZE, &old);

    QCOMPARE(f.host.boxes.size(), 1);
    QVERIFY2(f.host.boxes.first().startsWith(QStringLiteral("関西直前\r\nファイル %1 に書き込めません").arg(f.file(0))),
        qPrintable(f.host.boxes.first()));
    QCOMPARE(readFile(f.file(0)), earlier);
    QCOMPARE(readFile(f.file(1)), QByteArray("body of page 1"));
}

void TestFetchRun::unreachableCacheDirLeavesTheRunToTheHandler()
{
    Fixture f;
    f.run.setCacheDir(f.cache.path() + QStringLiteral("/missing/"));
    try {
        f.run.execute();
        QFAIL("the run went on without a cache file");
    } catch (const ECacheFileError& e) {
        QCOMPARE(e.message(), QStringLiteral("ファイル %1/missing/t_w.html を作成できません").arg(f.cache.path()));
    }
    QVERIFY(f.server.requests().isEmpty());
    // The commands stay as the run left them until the user cancels.
    QVERIFY(!f.host.execGetEnabled);
    QVERIFY(f.host.cancelEnabled);
    QVERIFY(!f.host.events.contains(QStringLiteral("cancel-button")));
}

void TestFetchRun::emptyHostCancelsAndLeaves()
{
    Fixture f;
    f.run.setBaseUrl("http:///");
    QVERIFY_THROWS_EXCEPTION(EError, f.run.execute());
    QVERIFY(f.host.events.contains(QStringLiteral("cancel-button")));
    QVERIFY(f.host.execGetEnabled);
    QVERIFY(!f.host.cancelEnabled);
    QVERIFY(!f.host.events.contains(QStringLiteral("show")));
}

void TestFetchRun::runCrossingMidnightTakesTheNewDate()
{
    Fixture f;
    const QDate day(2026, 12, 31);
    int calls = 0;
    f.run.setClock([&] { return ++calls < 5 ? QDateTime(day, QTime(23, 59, 59)) : QDateTime(day.addDays(1), QTime(0, 0, 1)); });
    f.run.execute();
    const QList<QByteArray> paths = f.paths();
    QCOMPARE(paths.size(), 5);
    QCOMPARE(paths.at(3), memberPagePath(3, day));
    QCOMPARE(paths.at(4), memberPagePath(4, day.addDays(1)));
}

QTEST_GUILESS_MAIN(TestFetchRun)
#include "test_fetchrun.moc"
