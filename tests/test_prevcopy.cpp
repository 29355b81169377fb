#include "core/FetchRun.h"
#include "core/PrevCopy.h"
#include "core/http/HttpCli.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TestData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int modeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

enum class Outcome { Success, Failure, Abort, CutOff, WriteError };

struct Fixture
{
    QTemporaryDir cache;
    FixtureHttpServer server;
    THttpCli client;
    QString page = cache.path() + QStringLiteral("/t_w.html");
    QString prev = cache.path() + QStringLiteral("/prev/t_w.html");

    Fixture()
    {
        server.listen();
        client.setConnectTimeout(std::chrono::seconds(5));
        client.setIdleTimeout(std::chrono::seconds(5));
    }
    DownloadResult download(Outcome outcome, const QByteArray& body)
    {
        using Answer = FixtureHttpServer::Answer;
        switch (outcome) {
        case Outcome::Success:
        case Outcome::WriteError:
            server.setAnswer("/t_w.html", { FixtureHttpServer::response(200, "OK", body) });
            break;
        case Outcome::Failure:
            server.setAnswer("/t_w.html", { FixtureHttpServer::response(503, "Service Unavailable", body) });
            break;
        case Outcome::Abort:
            // The window closed: the page in progress is abandoned at the deadline.
            server.setAnswer("/t_w.html", Answer { FixtureHttpServer::response(200, "OK", body), -1, true });
            client.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
            break;
        case Outcome::CutOff:
            server.setAnswer("/t_w.html",
                { "HTTP/1.1 200 OK\r\nContent-Length: 55000\r\n\r\n" + body.left(550), -1, false, false });
            break;
        }
        if (outcome == Outcome::WriteError) {
            const FileSizeLimit limit(64 * 1024);
            return FetchRun::downloadPage(client, server.url("/t_w.html"), page);
        }
        return FetchRun::downloadPage(client, server.url("/t_w.html"), page);
    }
};

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestPrevCopy : public QObject
{
    Q_OBJECT
private slots:
    void keptOnlyOnSuccess_data();
    void keptOnlyOnSuccess();
    void firstFetchHasNone_data();
    void firstFetchHasNone();
    void crashBetweenTheSteps_data();
    void crashBetweenTheSteps();
    void copiedWhereNoHardLink();
};

void TestPrevCopy::keptOnlyOnSuccess_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("kept");
    QTest::newRow("success keeps the replaced copy") << Outcome::Success << true;
    QTest::newRow("error status leaves the previous copy alone") << Outcome::Failure << false;
    QTest::newRow("abandoned download leaves the previous copy alone") << Outcome::Abort << false;
    QTest::newRow("cut-off body leaves the previous copy alone") << Outcome::CutOff << false;
    QTest::newRow("refused write leaves the previous copy alone") << Outcome::WriteError << false;
}

void TestPrevCopy::keptOnlyOnSuccess()
{
    QFETCH(Outcome, outcome);
    QFETCH(bool, kept);
    Fixture f;
    const QByteArray older("<PRE>\r\nolder\r\n</PRE>\r\n");
    const QByteArray current("<PRE>\r\ncurrent \x83\x70\r\n</PRE>\r\n");
    // Past the write limit, so that the refused write comes while the body arrives.
    const QByteArray fresh = "<PRE>\r\n" + QByteArray(256 * 1024, 'n') + "\r\n</PRE>\r\n";
    QVERIFY(writeTestFile(f.prev, older));
    QVERIFY(writeTestFile(f.page, current));

    const DownloadResult result = f.download(outcome, fresh);
    QCOMPARE(result.status == DownloadStatus::Success, kept);
    QCOMPARE(readTestFile(f.page), kept ? fresh : current);
    QCOMPARE(readTestFile(f.prev), kept ? current : older);
    // Nothing half-made stays behind in either folder.
    QCOMPARE(QDir(f.cache.path() + QStringLiteral("/prev")).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("t_w.html") });
    QCOMPARE(QDir(f.cache.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("t_w.html") });
    if (kept) {
        QCOMPARE(modeOf(f.prev), 0600);
        QCOMPARE(modeOf(f.cache.path() + QStringLiteral("/prev")), 0700);
    }
}

void TestPrevCopy::firstFetchHasNone_data()
{
    QTest::addColumn<bool>("emptyPlaceholder");
    QTest::newRow("no cache file yet") << false;
    // A failed first fetch leaves an empty file to show; it is no page to compare with.
    QTest::newRow("empty file of a failed first fetch") << true;
}

void TestPrevCopy::firstFetchHasNone()
{
    QFETCH(bool, emptyPlaceholder);
    Fixture f;
    // A stale previous copy (its page deleted by hand) must not pose as this page's.
    QVERIFY(writeTestFile(f.prev, "stale"));
    if (emptyPlaceholder)
        QVERIFY(writeTestFile(f.page, QByteArray()));
    QCOMPARE(f.download(Outcome::Success, "new").status, DownloadStatus::Success);
    QCOMPARE(readTestFile(f.page), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(f.prev));
}

void TestPrevCopy::crashBetweenTheSteps_data()
{
    QTest::addColumn<int>("stepsDone");
    QTest::newRow("crash after the old copy was linked aside") << 1;
    QTest::newRow("crash after the new copy was renamed in") << 2;
}

void TestPrevCopy::crashBetweenTheSteps()
{
    QFETCH(int, stepsDone);
    QTemporaryDir dir;
    const QString page = dir.path() + QStringLiteral("/t_w.html");
    const QString prev = PrevCopy::pathFor(page);
    const QByteArray older("older"), current("current"), fresh("fresh");
    QVERIFY(writeTestFile(prev, older));
    QVERIFY(writeTestFile(page, current));

    // The child dies without unwinding, as a killed process does.
    const pid_t child = fork();
    if (child == 0) {
        PrevCopy copy(page);
        copy.stage();
        if (stepsDone >= 2) {
            QSaveFile file(page);
            if (!file.open(QIODevice::WriteOnly) || file.write(fresh) != fresh.size() || !file.commit())
                _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The current copy is always whole, and the previous copy is one that really preceded it.
    QCOMPARE(readTestFile(page), stepsDone >= 2 ? fresh : current);
    QCOMPARE(readTestFile(prev), older);

    // The next successful download finds its way over what the crash left.
    {
        PrevCopy copy(page);
        copy.stage();
        QSaveFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("next"), 4);
        QVERIFY(file.commit());
        copy.keep();
    }
    QCOMPARE(readTestFile(prev), stepsDone >= 2 ? fresh : current);
    QCOMPARE(QDir(dir.path() + QStringLiteral("/prev")).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("t_w.html") });
}

void TestPrevCopy::copiedWhereNoHardLink()
{
    // /dev/shm and the temporary folder may be one file system; a link across two never works,
    // so the cache's prev/ being a symbolic link to another file system forces the copy.
    QTemporaryDir cache;
    QTemporaryDir other(QStringLiteral("/dev/shm/nibora-prev-XXXXXX"));
    if (!other.isValid())
        QSKIP("no /dev/shm");
    struct stat a
    {
    }, b {};
    ::stat(QFile::encodeName(cache.path()).constData(), &a);
    ::stat(QFile::encodeName(other.path()).constData(), &b);
    if (a.st_dev == b.st_dev)
        QSKIP("the temporary folder and /dev/shm are one file system here");
    QVERIFY(QFile::link(other.path(), cache.path() + QStringLiteral("/prev")));
    const QString page = cache.path() + QStringLiteral("/t_w.html");
    QVERIFY(writeTestFile(page, "current"));
    PrevCopy copy(page);
    copy.stage();
    copy.keep();
    QCOMPARE(readTestFile(other.path() + QStringLiteral("/t_w.html")), QByteArray("current"));
    QCOMPARE(readTestFile(page), QByteArray("current"));
    QCOMPARE(modeOf(other.path() + QStringLiteral("/t_w.html")), 0600);
}

QTEST_GUILESS_MAIN(TestPrevCopy)
#include "test_prevcopy.moc"
