/*
 * Drives FetchRun against a fixture HTTP server and a scripted host, then checks which pages were
 * requested, what the cache directory holds and what the host was told. Each test builds a
 * Fixture, changes server answers, page groups or the host's script, starts the run and waits in
 * the event loop for its ended signal. The run calls RecordingHost, which notes the call and may
 * answer from inside it through passwordRead, errorAnswered or cancel, so the run is re-entered
 * before its own call has returned. Scripts must therefore be in place before execute().
 */
#include "core/CachedPage.h"
#include "core/Error.h"
#include "core/FetchRun.h"
#include "core/PageTable.h"
#include "core/http/HttpCli.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TestData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

// Records what the run asks of its window and answers the error box from a script.
class RecordingHost : public FetchRunHost
{
public:
    // One list for several kinds of call, so their order can be compared. Boxes, reported errors
    // and command states are kept apart and leave no mark here.
    QStringList events;
    // Used up from the front, one for each box; when it is empty, a box is answered with Ignore.
    QList<ErrorAnswer> answers;
    QStringList boxes;
    QStringList errors;
    // Runs inside showFirstEnabledPage, so an exception thrown here travels into the run.
    std::function<void()> onShow;
    bool execGetEnabled = true;
    bool cancelEnabled = false;
    // Not owned. Fixture sets it before any run starts; the callbacks use it without a null check.
    FetchRun* run = nullptr;
    QByteArray password = "pw";
    bool answerPassword = true; // false: the store keeps the run waiting
    bool holdBox = false; // true: the box stays open until answered by hand
    bool boxOpen = false;
    // Page index and whether its copy is fresh, in the order told. A page that is retried appears
    // twice.
    QList<std::pair<int, bool>> fetched;

    void setStatusText(int panel, const QString& text) override
    {
        events << QStringLiteral("panel%1=%2").arg(panel).arg(text);
    }
    void setFetchEnabled(bool get, bool cancel) override
    {
        execGetEnabled = get;
        cancelEnabled = cancel;
    }
    // With answerPassword set, the run gets its password before this call returns. Otherwise the
    // run stays waiting until a test calls passwordRead itself.
    void readPassword() override
    {
        events << QStringLiteral("read-password");
        if (answerPassword)
            run->passwordRead(password);
    }
    void askError(const QString& text) override
    {
        boxes << text;
        boxOpen = true;
        if (holdBox)
            return;
        // Cleared before the answer is given, because errorAnswered carries the run on from here:
        // a closeErrorBox made from within it must not log a box that is already answered.
        boxOpen = false;
        run->errorAnswered(answers.isEmpty() ? ErrorAnswer::Ignore : answers.takeFirst());
    }
    void closeErrorBox() override
    {
        // Logs only when a box was really open, so "box-closed" in the events proves that the run
        // took an unanswered box away.
        if (std::exchange(boxOpen, false))
            events << QStringLiteral("box-closed");
    }
    void showFirstEnabledPage() override
    {
        // Noted before onShow, so the event is there even when onShow throws.
        events << QStringLiteral("show");
        if (onShow)
            onShow();
    }
    void clickCancelButton() override
    {
        events << QStringLiteral("cancel-button");
        // A disabled button does nothing when clicked, so the cancel reaches the run only while
        // the command is enabled.
        if (cancelEnabled)
            run->cancel();
    }
    void reportError(const std::exception& error) override
    {
        // EError carries its text as a QString, which keeps Japanese messages exact; other
        // exceptions only offer what().
        const auto* own = dynamic_cast<const EError*>(&error);
        errors << (own ? own->message() : QString::fromLocal8Bit(error.what()));
    }
    void pageOutcome(int index, bool fresh) override { fetched << std::pair(index, fresh); }
    void pageFailed(int index, const QString& message) override
    {
        failed << QStringLiteral("%1: %2").arg(index).arg(message);
    }
    // Lines such as "0: message". In an automatic run, which opens no box, this is where the
    // failure text can be checked.
    QStringList failed;
};

// Permission bits without the file type, so the result compares directly with 0600. A failed stat
// gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray requestedPath(const QByteArray& request)
{
    // The second word of the request line: "GET /a HTTP/1.1" gives "/a". value(1) returns an empty
    // array when there is no second word, where at(1) would be out of range.
    return request.split(' ').value(1);
}

// The run refers to the client, the pages and the host, so it is declared after them: it is built
// last and destroyed first.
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
        run.setCacheDir(CacheDir(cache.path()));
        run.setBaseUrl(server.url("/"));
        run.setUserName("member");
        // Both limits are well below the 30 s that runToEnd waits, so a stuck connection ends as a
        // failed page and not as a test timeout.
        client.setConnectTimeout(std::chrono::seconds(5));
        client.setIdleTimeout(std::chrono::seconds(5));
        // Each body names its page, so a stored file shows which answer it came from. Tests
        // override single pages afterwards.
        for (int i = 0; i < PageTable::size(); ++i)
            server.setAnswer(memberPagePath(i),
                { FixtureHttpServer::response(200, "OK", "body of page " + QByteArray::number(i)) });
    }
    // The cached copy's full path; page 0 is t_w.html and page 1 is p_w.html in the cache
    // directory.
    QString file(int page) const
    {
        return cache.path() + QLatin1Char('/') + QString::fromLatin1(pages[page].FileName);
    }
    // Starts the fetch command and waits until as many runs have ended.
    bool runToEnd(int runs = 1, int timeoutMs = 30000)
    {
        // Attached before execute(), so a run that ends inside that call, with no page to wait
        // for, is counted too.
        QSignalSpy ended(&run, &FetchRun::ended);
        run.execute();
        return QTest::qWaitFor([&] { return ended.count() >= runs; }, timeoutMs);
    }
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
    void pageThatCannotBePutInPlaceIsAskedAboutBeforeTheNext_data();
    void pageThatCannotBePutInPlaceIsAskedAboutBeforeTheNext();
    void firstFetchEndsIdleWithEmptyPages_data();
    void firstFetchEndsIdleWithEmptyPages();
    void pageViewFailureAtTheEndStillEndsIdle();
    void closeDuringRun_data();
    void closeDuringRun();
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
    // East covers pages 2 and 3, so switching it off leaves 0, 1 and 4.
    QTest::newRow("East off skips its pair") << 1 << 0 << 1 << QList<int> { 0, 1, 4 };
}

void TestFetchRun::groups()
{
    QFETCH(int, west);
    QFETCH(int, east);
    QFETCH(int, local);
    QFETCH(QList<int>, fetched);
    Fixture f;
    // A group is addressed by its first page: 0 stands for pages 0 and 1, 2 for pages 2 and 3, and
    // 4 for page 4 alone.
    f.pages.setGroupEnabled(0, quint8(west));
    f.pages.setGroupEnabled(2, quint8(east));
    f.pages.setGroupEnabled(4, quint8(local));
    QVERIFY(f.runToEnd());
    QList<QByteArray> expected;
    for (int page : fetched)
        expected << memberPagePath(page);
    // Compares order as well as content. With all groups off both lists are empty, yet the run
    // must still have ended and shown a page.
    QCOMPARE(f.paths(), expected);
    for (int page : fetched)
        QCOMPARE(readTestFile(f.file(page)), "body of page " + QByteArray::number(page));
    QVERIFY(f.host.events.contains(QStringLiteral("panel1=")));
    QVERIFY(f.host.events.contains(QStringLiteral("panel2=")));
    QCOMPARE(f.host.events.last(), QStringLiteral("show"));
    QVERIFY(f.host.execGetEnabled);
    QVERIFY(!f.host.cancelEnabled);
}

void TestFetchRun::progressTextAndCommands()
{
    Fixture f;
    // Leaves only pages 2 and 3, enough to see the progress text set and cleared twice while the
    // password is read once.
    f.pages.setGroupEnabled(0, 0);
    f.pages.setGroupEnabled(4, 0);
    bool runningState = false;
    // Sampled when a request arrives, the moment at which a run is surely under way; after the run
    // the commands are back in their idle state.
    connect(&f.server, &FixtureHttpServer::requestReceived, this,
        [&] { runningState = !f.host.execGetEnabled && f.host.cancelEnabled; });
    QVERIFY(f.runToEnd());
    QVERIFY(runningState);
    // The whole list is compared, so one extra or misplaced call fails the test. The password
    // comes before the first page's text, and showing a page comes last.
    QCOMPARE(f.host.events,
        QStringList({ QStringLiteral("panel1="), QStringLiteral("panel2="), QStringLiteral("read-password"),
            QStringLiteral("panel0=関東直前情報 取得中"), QStringLiteral("panel0="),
            QStringLiteral("panel0=関東パドック情報 取得中"), QStringLiteral("panel0="),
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
    QTest::addColumn<QList<int>>("stale"); // what the run told: failed or never reached
    // Page 0 counts as stale although its second attempt succeeds: the column lists each page that
    // was told as not fresh at least once.
    QTest::newRow("Retry asks for page 0 again")
        << int(FetchRunHost::ErrorAnswer::Retry) << QList<int> { 0, 0, 1, 2, 3, 4 } << 1 << QList<int> { 0 };
    QTest::newRow("Ignore goes on with page 1")
        << int(FetchRunHost::ErrorAnswer::Ignore) << QList<int> { 0, 1, 2, 3, 4 } << 1 << QList<int> { 0 };
    // Pages 1 to 4 are never requested, but the host must still hear that their copies are old.
    QTest::newRow("Abort ends the run: the pages after it stay earlier copies")
        << int(FetchRunHost::ErrorAnswer::Abort) << QList<int> { 0 } << 1 << QList<int> { 0, 1, 2, 3, 4 };
}

void TestFetchRun::errorAnswers()
{
    QFETCH(int, answer);
    QFETCH(QList<int>, fetched);
    QFETCH(int, boxes);
    QFETCH(QList<int>, stale);
    Fixture f;
    // The queued 401 is spent on the first request. A Retry then meets the standing 200 from
    // Fixture, so one box is all that appears.
    f.server.queueAnswer(
        memberPagePath(0), { FixtureHttpServer::response(401, "Authorization Required", "denied") });
    f.host.answers = { FetchRunHost::ErrorAnswer(answer) };
    QVERIFY(f.runToEnd());
    QList<QByteArray> expected;
    for (int page : fetched)
        expected << memberPagePath(page);
    QCOMPARE(f.paths(), expected);
    QCOMPARE(f.host.boxes.size(), boxes);
    // The box shows the page's name, a line break and the server's own reason phrase; the body
    // "denied" is not shown.
    QCOMPARE(f.host.boxes.first(), QStringLiteral("関西直前\r\nAuthorization Required"));
    QCOMPARE(f.host.events.last(), QStringLiteral("show")); // Abort too ends by showing a page
    // Page 0 fails first, then every request succeeds; the pages never reached are told last.
    QList<std::pair<int, bool>> told;
    // The list is empty only for the first entry, which makes that one false and the rest true.
    // For Retry this gives (0, false), (0, true), (1, true) and so on.
    for (const int page : fetched)
        told << std::pair(page, !told.isEmpty());
    // Adds the pages never requested, in page order. For Abort these are (1, false) to (4, false),
    // following the failed page 0.
    for (int page = 0; page < PageTable::size(); ++page) {
        if (!fetched.contains(page))
            told << std::pair(page, false);
    }
    QCOMPARE(f.host.fetched, told);
    QList<int> toldStale;
    // Reduces the calls to distinct pages, so a page told twice is listed once.
    for (const auto& [page, fresh] : f.host.fetched) {
        if (!fresh && !toldStale.contains(page))
            toldStale << page;
    }
    QCOMPARE(toldStale, stale);
}

void TestFetchRun::cancelDuringPageOne_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("stored");
    // The answer is complete in both rows; only the status decides whether "late" replaces the
    // earlier copy.
    QTest::newRow("page in progress is received and stored") << 200 << QByteArray("late");
    QTest::newRow("failed page in progress brings no box") << 500 << QByteArray("earlier");
}

void TestFetchRun::cancelDuringPageOne()
{
    QFETCH(int, status);
    QFETCH(QByteArray, stored);
    Fixture f;
    QVERIFY(writeTestFile(f.file(1), "earlier"));
    // The last value, true, holds the answer back until release(), which keeps page 1 in progress
    // while the cancel arrives.
    f.server.setAnswer(
        memberPagePath(1), { FixtureHttpServer::response(status, "Whatever", "late"), -1, true });
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&](const QByteArray& request) {
        if (requestedPath(request) == memberPagePath(1)) {
            // Cancelled from within the request signal, before any of the answer is sent. The
            // fetch command must be back at once, although the page is still to come.
            f.run.cancel();
            QVERIFY(f.host.execGetEnabled);
            // Released from the event loop, after this handler has returned, so the cancel always
            // comes before the answer.
            QTimer::singleShot(0, &f.server, &FixtureHttpServer::release);
        }
    });
    QVERIFY(f.runToEnd());
    // Page 1 is finished, but pages 2 to 4 are not asked for.
    QCOMPARE(f.paths(), QList<QByteArray>({ memberPagePath(0), memberPagePath(1) }));
    QVERIFY2(f.host.boxes.isEmpty(), "no box after cancel, even for a failed page");
    QVERIFY(f.run.cancelRequested());
    QCOMPARE(f.host.events.last(), QStringLiteral("show"));
    QCOMPARE(readTestFile(f.file(1)), stored);
}

void TestFetchRun::fetchAgainAfterCancelWaitsForThePageInProgress()
{
    Fixture f;
    // Queued, so it serves only the first run's page 1; the second run gets the standing answer,
    // whose different body tells the two apart.
    f.server.queueAnswer(
        memberPagePath(1), { FixtureHttpServer::response(200, "OK", "first run's page 1"), -1, true });
    QList<QByteArray> order;
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&](const QByteArray& request) {
        order << requestedPath(request);
        // True once only, at the first run's page 1. The second run's requests are the third to
        // the seventh.
        if (order.size() == 2) {
            f.run.cancel();
            f.run.execute(); // chosen again while page 1 is still arriving
            // The new run must not send anything yet: page 0 is requested only after the held page
            // has been dealt with.
            QCOMPARE(f.server.requests().size(), 2);
            QTimer::singleShot(0, &f.server, &FixtureHttpServer::release);
        }
    });
    // Waits for two ends, one for the cancelled run and one for the run chosen after it.
    QVERIFY(f.runToEnd(2));
    QCOMPARE(order,
        QList<QByteArray>({ memberPagePath(0), memberPagePath(1), memberPagePath(0), memberPagePath(1),
            memberPagePath(2), memberPagePath(3), memberPagePath(4) }));
    QVERIFY(f.host.execGetEnabled);
    QVERIFY(!f.host.cancelEnabled);
    QCOMPARE(readTestFile(f.file(1)), QByteArray("body of page 1"));
}

void TestFetchRun::failedPageKeepsEarlierCopy_data()
{
    QTest::addColumn<FixtureHttpServer::Answer>("answer");
    QTest::addColumn<QString>("message");
    using Answer = FixtureHttpServer::Answer;
    QTest::newRow("error status") << Answer { FixtureHttpServer::response(503, "Service Unavailable", "x") }
                                  << QStringLiteral("Service Unavailable");
    // Port 1 on the loopback address is expected to have no listener, so following the redirect
    // fails to connect.
    QTest::newRow("refused redirect target") << FixtureHttpServer::redirect("http://127.0.0.1:1/gone")
                                             << QStringLiteral("Connection refused (Error #10061)");
    QTest::newRow("500 shows its reason phrase, not a write failure")
        << Answer { FixtureHttpServer::response(500, "Internal Server Error", "<html>oops</html>") }
        << QStringLiteral("Internal Server Error");
    // Announces 55000 bytes and sends 550. The two rows that use it differ only in how the
    // connection ends, by a reset or by a normal close, and each must give its own message.
    const QByteArray announced = "HTTP/1.1 200 OK\r\nContent-Length: 55000\r\n\r\n" + QByteArray(550, 'x');
    QTest::newRow("reset after 550 of 55000 bytes")
        << Answer { announced, -1, false, true } << QStringLiteral("Connection reset by peer (Error #10054)");
    QTest::newRow("clean close after 550 of 55000 bytes")
        << Answer { announced }
        << QStringLiteral("Connection closed before the whole body arrived (550 of 55000 bytes)");
    // At 20 ms a byte, 2000 bytes take at least 40 s. Each byte comes well inside the 5 s idle
    // limit, so only the overall limit can stop it.
    QTest::newRow("drip past the overall limit")
        << Answer { FixtureHttpServer::response(200, "OK", QByteArray(2000, 'x')), -1, false, false, 20 }
        << QStringLiteral("Connection timed out (Error #10060)");
    QTest::newRow("close without a status line") << Answer {} << QStringLiteral("Bad response from server");
    QTest::newRow("garbage instead of a status line")
        << Answer { "garbage\r\n\r\n<PRE>\r\nnot a page\r\n</PRE>\r\n" }
        << QStringLiteral("Bad response from server");
}

void TestFetchRun::failedPageKeepsEarlierCopy()
{
    QFETCH(FixtureHttpServer::Answer, answer);
    QFETCH(QString, message);
    Fixture f;
    // Set for the drip alone: 500 ms is far below its 40 s, while the other rows keep the client's
    // own limit.
    if (answer.dripMs > 0)
        f.client.setTotalTimeout(std::chrono::milliseconds(500));
    const QByteArray earlier("<PRE>\r\nearlier \x83\x70\x83\x68\r\n</PRE>\r\n");
    QVERIFY(writeTestFile(f.file(0), earlier));
    f.server.setAnswer(memberPagePath(0), answer);
    // Ends the run at page 0, so there is one box to compare and no other page reaches the
    // directory.
    f.host.answers = { FetchRunHost::ErrorAnswer::Abort };
    QVERIFY(f.runToEnd());
    QCOMPARE(f.host.boxes, QStringList { QStringLiteral("関西直前\r\n") + message });
    QCOMPARE(readTestFile(f.file(0)), earlier);
    // Also shows that the failed download left no partial file listed beside the earlier copy.
    QCOMPARE(QDir(f.cache.path()).entryList(QDir::Files), QStringList { QStringLiteral("t_w.html") });
}

void TestFetchRun::fullDiskFailsThePage()
{
    Fixture f;
    const QByteArray earlier("earlier copy");
    QVERIFY(writeTestFile(f.file(0), earlier));
    // Four times the limit set below, so the write fails partway. Page 1's short body stays under
    // the limit and must still be stored.
    f.server.setAnswer(
        memberPagePath(0), { FixtureHttpServer::response(200, "OK", QByteArray(256 * 1024, 'x')) });
    // Pages 0 and 1 remain: one to fail, and one to show that the run goes on after the default
    // Ignore.
    f.pages.setGroupEnabled(2, 0);
    f.pages.setGroupEnabled(4, 0);

    {
        // A file-size limit makes writes past it fail the way a full disk does.
        const FileSizeLimit limit(64 * 1024);
        QVERIFY(f.runToEnd());
    }

    // The system's reason for the refused write, not an unknown error.
    QCOMPARE(f.host.boxes,
        QStringList { QStringLiteral("関西直前\r\nファイル %1 に書き込めません (%2)")
                          .arg(f.file(0), QString::fromLocal8Bit(std::strerror(EFBIG))) });
    QCOMPARE(readTestFile(f.file(0)), earlier);
    QCOMPARE(readTestFile(f.file(1)), QByteArray("body of page 1"));
}

void TestFetchRun::pageThatCannotBePutInPlaceIsAskedAboutBeforeTheNext_data()
{
    QTest::addColumn<bool>("holdNext");
    QTest::addColumn<bool>("automatic");
    // Page 1's answer is held, so it cannot be complete when page 0's failure comes up.
    QTest::newRow("next page still arriving") << true << false;
    // Its copy may be complete and waiting to be put in place, or still arriving: either way it
    // is dropped.
    QTest::newRow("next page answered at once") << false << false;
    // A run that started by itself asks nothing: the page is passed over as Ignore would.
    QTest::newRow("automatic run, no box") << true << true;
}

void TestFetchRun::pageThatCannotBePutInPlaceIsAskedAboutBeforeTheNext()
{
    QFETCH(bool, holdNext);
    QFETCH(bool, automatic);
    Fixture f;
    // A folder at page 0's name: its copy arrives whole, but the rename over the name fails
    // while page 1 is already being asked for.
    QVERIFY(QDir().mkpath(f.file(0) + QStringLiteral("/in-the-way")));
    // Makes it visible if page 1 is neither replaced nor left alone as expected.
    QVERIFY(writeTestFile(f.file(1), "earlier"));
    // This body must never be stored. The request made after the answer gets the standing "body of
    // page 1" instead.
    f.server.queueAnswer(memberPagePath(1),
        { FixtureHttpServer::response(200, "OK", "page 1 sent before the answer"), -1, holdNext });
    f.pages.setGroupEnabled(2, 0);
    f.pages.setGroupEnabled(4, 0);
    f.host.answers = { FetchRunHost::ErrorAnswer::Ignore };
    // Has its own spy because runToEnd starts the run through execute(), the path that asks the
    // user.
    if (automatic) {
        QSignalSpy ended(&f.run, &FetchRun::ended);
        f.run.executeAutomatic();
        QVERIFY(QTest::qWaitFor([&] { return ended.count() >= 1; }, 30000));
    } else {
        QVERIFY(f.runToEnd());
    }
    // Renaming a file over a directory fails with EISDIR, and the message carries the system's
    // text for it.
    const QString failure = QStringLiteral("ファイル %1 に書き込めません (%2)")
                                .arg(f.file(0), QString::fromLocal8Bit(std::strerror(EISDIR)));
    QCOMPARE(
        f.host.boxes, automatic ? QStringList() : QStringList { QStringLiteral("関西直前\r\n") + failure });
    if (automatic)
        QCOMPARE(f.host.failed, QStringList { QStringLiteral("0: ") + failure });
    // The page after it is asked for again once the user has answered, never replaced before.
    QCOMPARE(f.paths(), QList<QByteArray>({ memberPagePath(0), memberPagePath(1), memberPagePath(1) }));
    QCOMPARE(readTestFile(f.file(1)), QByteArray("body of page 1"));
    // Page 1 was requested twice but is told once, as fresh: the dropped copy is not reported.
    QCOMPARE(f.host.fetched, (QList<std::pair<int, bool>> { { 0, false }, { 1, true } }));
    QVERIFY(QFileInfo(f.file(0)).isDir());
    // The folder at page 0's name is left out by QDir::Files, so only page 1's file may be listed,
    // with no leftover from page 0's download.
    QCOMPARE(QDir(f.cache.path()).entryList(QDir::Files), QStringList { QStringLiteral("p_w.html") });
}

void TestFetchRun::firstFetchEndsIdleWithEmptyPages_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QList<int>>("emptyPages");
    QTest::newRow("Ignore on every page")
        << int(FetchRunHost::ErrorAnswer::Ignore) << QList<int> { 0, 1, 2, 3, 4 };
    // Only the page that failed gets an empty file; pages 1 to 4 are never reached and stay
    // missing.
    QTest::newRow("Abort on the first page") << int(FetchRunHost::ErrorAnswer::Abort) << QList<int> { 0 };
}

void TestFetchRun::firstFetchEndsIdleWithEmptyPages()
{
    QFETCH(int, answer);
    QFETCH(QList<int>, emptyPages);
    Fixture f;
    for (int i = 0; i < PageTable::size(); ++i)
        f.server.setAnswer(memberPagePath(i), { FixtureHttpServer::response(401, "Authorization Required") });
    // One answer for each page covers the Ignore row's five boxes; the Abort row uses only the
    // first.
    f.host.answers = QList<FetchRunHost::ErrorAnswer>(PageTable::size(), FetchRunHost::ErrorAnswer(answer));
    QString viewError;
    // Starts with a marker, so an empty list at the end proves that the page was read and had no
    // lines, and not that showing was skipped.
    QList<QByteArray> shown { "not shown" };
    // Reads page 0 as a page view would. An error is caught here and checked below, as otherwise
    // it would pass into the run and end up in the host's errors.
    f.host.onShow = [&] {
        try {
            shown = CachedPage::readBlock(f.file(0));
        } catch (const EError& e) {
            viewError = e.message();
        }
    };
    // The empty page is the owner's alone like every stored page, whatever the umask lets through.
    const mode_t umask = ::umask(0);
    // The mask belongs to the whole process, so it is put back even when a check fails and returns
    // early. With it at 0, a file created with mode 0666 would keep that mode and fail the 0600
    // check.
    const auto restoreUmask = qScopeGuard([umask] { ::umask(umask); });
    QVERIFY(f.runToEnd());
    QCOMPARE(f.host.boxes.size(), emptyPages.size());
    QCOMPARE(viewError, QString());
    QCOMPARE(shown, QList<QByteArray>());
    for (int i = 0; i < PageTable::size(); ++i) {
        // readTestFile gives "<missing>" for a file that does not exist, which tells it apart from
        // an empty one.
        QCOMPARE(readTestFile(f.file(i)), emptyPages.contains(i) ? QByteArray() : QByteArray("<missing>"));
        if (emptyPages.contains(i))
            QCOMPARE(modeOf(f.file(i)), 0600);
    }
    QVERIFY(f.host.execGetEnabled);
    QVERIFY(!f.host.cancelEnabled);
}

void TestFetchRun::pageViewFailureAtTheEndStillEndsIdle()
{
    Fixture f;
    // Thrown from the host's show call. The run must hand it to reportError and still return the
    // commands to idle and signal its end.
    f.host.onShow = [] { throw EError(QStringLiteral("ファイル x は開けません")); };
    QVERIFY(f.runToEnd());
    QCOMPARE(f.host.errors, QStringList { QStringLiteral("ファイル x は開けません") });
    QVERIFY(f.host.execGetEnabled);
    QVERIFY(!f.host.cancelEnabled);
}

void TestFetchRun::closeDuringRun_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("event");
    // Pages requested, against the next column's pages whose new body was stored; pages not in the
    // second keep their "earlier" text.
    QTest::addColumn<QList<int>>("fetched");
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("boxClosed");
    // "password": the store has not answered; "drip": page 0 arrives a byte now and then, which
    // never trips the idle timer; "page": page 0 is on its way; "box": page 0 failed and its box is open.
    QTest::newRow("close while the password is read: no request, even when it comes")
        << "password"
        << "close" << QList<int> {} << QList<int> {} << 1 << false;
    QTest::newRow("cancel while the password is read: no request, even when it comes")
        << "password"
        << "cancel" << QList<int> {} << QList<int> {} << 1 << false;
    // Page 2 is requested but answers 503, so it is missing from the stored list. The cancelled
    // wait and the new run each end once, which makes two.
    QTest::newRow("cancel and fetch again while the password is read: one whole run")
        << "password"
        << "cancel+fetch" << QList<int> { 0, 1, 2, 3, 4 } << QList<int> { 0, 1, 3, 4 } << 2 << false;
    QTest::newRow("close during a drip: abandoned when the grace is spent, nothing after it")
        << "drip"
        << "close" << QList<int> { 0 } << QList<int> {} << 1 << false;
    QTest::newRow("close during a page: it is stored, nothing after it")
        << "page"
        << "close" << QList<int> { 0 } << QList<int> { 0 } << 1 << false;
    QTest::newRow("close while the box is open: the box goes, nothing after it")
        << "box"
        << "close" << QList<int> { 0 } << QList<int> {} << 1 << true;
    QTest::newRow("cancel while the box is open: the box goes, nothing after it")
        << "box"
        << "cancel" << QList<int> { 0 } << QList<int> {} << 1 << true;
}

void TestFetchRun::closeDuringRun()
{
    QFETCH(QString, state);
    QFETCH(QString, event);
    QFETCH(QList<int>, fetched);
    QFETCH(QList<int>, stored);
    QFETCH(int, runs);
    QFETCH(bool, boxClosed);
    Fixture f;
    // Both limits lie far above the 300 ms grace and the 10 s bound checked below, so neither can
    // be what ends the drip.
    f.client.setIdleTimeout(std::chrono::seconds(30));
    f.client.setTotalTimeout(std::chrono::seconds(60));
    f.run.setCloseGrace(std::chrono::milliseconds(300));
    // With an earlier copy of every page, each file shows afterwards whether the run replaced it.
    for (int i = 0; i < PageTable::size(); ++i)
        QVERIFY(writeTestFile(f.file(i), "earlier " + QByteArray::number(i)));
    if (state == QLatin1String("drip"))
        f.server.setAnswer(memberPagePath(0),
            { FixtureHttpServer::response(200, "OK", QByteArray(100000, 'x')), -1, false, false, 20 });
    if (state == QLatin1String("box"))
        f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(503, "Service Unavailable") });
    // Page 2 fails: with nobody left to ask, a box would hold the run.
    f.server.setAnswer(memberPagePath(2), { FixtureHttpServer::response(503, "Service Unavailable") });
    f.host.answerPassword = state != QLatin1String("password");
    f.host.holdBox = state == QLatin1String("box");

    QElapsedTimer sinceEvent;
    // What the user or the system does, from the event loop, as a click or a signal comes.
    const auto inject = [&] {
        // Posted through a timer, so the event never runs inside execute() or the server's signal,
        // where the run is still in the middle of a step.
        QTimer::singleShot(0, this, [&] {
            sinceEvent.start();
            if (event == QLatin1String("close")) {
                f.run.windowClosed();
            } else {
                f.run.cancel();
                // The password has not come yet, so the second run starts while the first one's
                // read is outstanding. The single late answer below must serve it.
                if (event == QLatin1String("cancel+fetch"))
                    f.run.execute();
            }
            // The store answers late; a run still waiting for it takes it.
            if (state == QLatin1String("password"))
                QTimer::singleShot(0, this, [&] { f.run.passwordRead("pw"); });
        });
    };
    if (state == QLatin1String("box"))
        f.host.holdBox = true;
    bool injected = false;
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&] {
        // The state is tested first, so the flag changes only in the two rows triggered by a
        // request. The exchange then lets the first request alone inject the event.
        if ((state == QLatin1String("drip") || state == QLatin1String("page"))
            && !std::exchange(injected, true))
            inject();
    });
    QSignalSpy ended(&f.run, &FetchRun::ended);
    f.run.execute();
    if (state == QLatin1String("password")) {
        // The host gave no answer, so execute() has returned with the run still waiting for the
        // store.
        QCOMPARE(f.run.state(), FetchRun::State::ReadingPassword);
        QVERIFY(!f.host.execGetEnabled);
        QVERIFY(f.host.cancelEnabled); // the wait can be cancelled
        inject();
    }
    if (state == QLatin1String("box")) {
        // The event may only come once the box is up; sent earlier, it would meet a page in
        // progress instead.
        QTRY_VERIFY(f.host.boxOpen);
        QCOMPARE(f.run.state(), FetchRun::State::Asking);
        inject();
    }
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() >= runs, 30000);
    // Well inside the drip's 2000 s and the idle timer's 30 s: the grace, not the server, ended it.
    QVERIFY2(sinceEvent.elapsed() < 10000, qPrintable(QString::number(sinceEvent.elapsed())));
    // Nothing more comes of the run once it has ended.
    const qsizetype requestsAtEnd = f.server.requests().size();
    // A late password or box answer must find no run to continue; a Retry taken here would send
    // another request.
    f.run.passwordRead("pw");
    f.run.errorAnswered(FetchRunHost::ErrorAnswer::Retry);
    QCOMPARE(f.server.requests().size(), requestsAtEnd);

    QList<QByteArray> expected;
    for (int page : fetched)
        expected << memberPagePath(page);
    QCOMPARE(f.paths(), expected);
    QCOMPARE(f.host.events.contains(QStringLiteral("box-closed")), boxClosed);
    for (int i = 0; i < PageTable::size(); ++i)
        QCOMPARE(readTestFile(f.file(i)),
            stored.contains(i) ? "body of page " + QByteArray::number(i)
                               : "earlier " + QByteArray::number(i));
    // A closed window shows nothing more, so no page view's box can come after the close.
    QCOMPARE(f.host.events.contains(QStringLiteral("show")), event != QLatin1String("close"));
    QVERIFY(f.host.execGetEnabled);
    QVERIFY(!f.host.cancelEnabled);
    QVERIFY(!f.run.running());
    // The wait above accepts more ends than expected, so the exact count is checked here, after
    // the late answers.
    QCOMPARE(ended.count(), runs);
}

void TestFetchRun::unreachableCacheDirLeavesTheRunToTheHandler()
{
    Fixture f;
    f.run.setCacheDir(CacheDir(f.cache.path() + QStringLiteral("/missing")));
    QVERIFY(f.runToEnd());
    // The error names page 0's file and comes before any request: the file cannot be created, so
    // nothing is asked of the server.
    QCOMPARE(f.host.errors,
        QStringList { QStringLiteral("ファイル %1/missing/t_w.html を作成できません").arg(f.cache.path()) });
    QVERIFY(f.server.requests().isEmpty());
    // The commands stay as the run left them until the user cancels.
    QVERIFY(!f.host.execGetEnabled);
    QVERIFY(f.host.cancelEnabled);
    QVERIFY(!f.host.events.contains(QStringLiteral("cancel-button")));
}

void TestFetchRun::emptyHostCancelsAndLeaves()
{
    Fixture f;
    // A URL with no host between its slashes, so the run fails before anything can be sent.
    f.run.setBaseUrl("http:///");
    QVERIFY(f.runToEnd());
    QCOMPARE(f.host.errors, QStringList { QStringLiteral("DNS lookup: invalid host name.") });
    // Unlike the missing cache directory, this failure makes the run press the host's cancel
    // button, which brings the commands back to idle. No page is shown.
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
    f.run.setClock([&] {
        // The first four readings give 23:59:59 and the fifth gives 00:00:01. With one reading for
        // each of the five pages, page 3 still asks for 31 December and page 4 asks for 1 January.
        return ++calls < 5 ? QDateTime(day, QTime(23, 59, 59)) : QDateTime(day.addDays(1), QTime(0, 0, 1));
    });
    QVERIFY(f.runToEnd());
    const QList<QByteArray> paths = f.paths();
    QCOMPARE(paths.size(), 5);
    QCOMPARE(paths.at(3), memberPagePath(3, day));
    QCOMPARE(paths.at(4), memberPagePath(4, day.addDays(1)));
}

// Needs no display, since the host is a plain recorder; the core application still supplies the
// event loop that timers and waits depend on.
QTEST_GUILESS_MAIN(TestFetchRun)
#include "test_fetchrun.moc"
