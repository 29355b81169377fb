#include "core/CacheFile.h"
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

#include <functional>

#include <sched.h>
#include <sys/mount.h>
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

// The name itself, not what a link at it points to: "link", "dir", "file", "other" or "missing".
QString kindOf(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("dir");
    return S_ISREG(st.st_mode) ? QStringLiteral("file") : QStringLiteral("other");
}

int linkCountOf(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_nlink) : -1;
}

constexpr int noNamespace = 77;

// Runs steps in a child with a mount namespace of its own, source bind-mounted on target there;
// gives the child's exit code (0 when the steps ran through), noNamespace without the privilege.
int inOwnMountNamespace(const QString& source, const QString& target, const std::function<void()>& steps)
{
    const pid_t child = fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr,
                   MS_BIND, nullptr)
                != 0)
            _exit(noNamespace);
        steps();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Everything a folder holds, each entry's bytes and mode, so that any change to it shows.
QStringList snapshotOf(const QString& dir)
{
    QStringList entries { QStringLiteral(". %1").arg(modeOf(dir), 0, 8) };
    for (const QString& name : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = dir + QLatin1Char('/') + name;
        entries << QStringLiteral("%1 %2 %3")
                       .arg(name)
                       .arg(modeOf(path), 0, 8)
                       .arg(QString::fromLatin1(readTestFile(path).toHex()));
    }
    return entries;
}

enum class Outcome { Success, Failure, Abort, CutOff, WriteError };

// What stands in the cache folder before a download.
enum class Planted { PrevLinkToFolder, PrevLinkToFile, PrevPlainFile, PageLinkToFile, PageSecondName };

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
Q_DECLARE_METATYPE(Planted)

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
    void prevFolderThatCannotBeMade();
    void plantedLinksStayOutside_data();
    void plantedLinksStayOutside();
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
    // prev/ mounted over itself: one file system, but a hard link never crosses two mounts.
    QTemporaryDir cache;
    const QString page = cache.path() + QStringLiteral("/t_w.html");
    const QString prevDir = cache.path() + QStringLiteral("/prev");
    QVERIFY(writeTestFile(page, "current"));
    QVERIFY(QDir().mkpath(prevDir));
    const int status = inOwnMountNamespace(prevDir, prevDir, [&] {
        PrevCopy copy(page);
        copy.stage();
        copy.keep();
    });
    if (status == noNamespace)
        QSKIP("no mount namespace of our own here (needs root)");
    QCOMPARE(status, 0);
    QCOMPARE(readTestFile(PrevCopy::pathFor(page)), QByteArray("current"));
    QCOMPARE(readTestFile(page), QByteArray("current"));
    QCOMPARE(modeOf(PrevCopy::pathFor(page)), 0600);
    QCOMPARE(linkCountOf(page), 1); // a copy, not a second name
}

void TestPrevCopy::prevFolderThatCannotBeMade()
{
    // A file mounted where prev/ belongs can be neither removed nor made a folder.
    QTemporaryDir cache;
    QTemporaryDir outside;
    const QString page = cache.path() + QStringLiteral("/t_w.html");
    const QString prevDir = cache.path() + QStringLiteral("/prev");
    const QString target = outside.path() + QStringLiteral("/target");
    QVERIFY(writeTestFile(page, "current"));
    QVERIFY(writeTestFile(prevDir, "planted"));
    QVERIFY(writeTestFile(target, "the outside file's own bytes"));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QStringList before = snapshotOf(outside.path());
    // The download's own order: the body in, the previous copy staged, the body put in place.
    const int status = inOwnMountNamespace(target, prevDir, [&] {
        CacheFile file(page);
        if (!file.open() || file.write("fresh") != 5)
            _exit(3);
        PrevCopy copy(page);
        copy.stage();
        if (!file.commit())
            _exit(4);
        copy.keep();
    });
    if (status == noNamespace)
        QSKIP("no mount namespace of our own here (needs root)");
    QCOMPARE(status, 0);
    // The page is stored all the same; there is no previous copy, and nothing outside changed.
    QCOMPARE(readTestFile(page), QByteArray("fresh"));
    QCOMPARE(modeOf(page), 0600);
    QCOMPARE(snapshotOf(outside.path()), before);
    QCOMPARE(readTestFile(prevDir), QByteArray("planted"));
    QCOMPARE(QDir(cache.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({ QStringLiteral("prev"), QStringLiteral("t_w.html") }));
}

void TestPrevCopy::plantedLinksStayOutside_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::newRow("prev a link to a folder elsewhere") << Planted::PrevLinkToFolder;
    QTest::newRow("prev a link to a file elsewhere") << Planted::PrevLinkToFile;
    QTest::newRow("prev a plain file, no folder") << Planted::PrevPlainFile;
    QTest::newRow("the cache file a link to a file elsewhere") << Planted::PageLinkToFile;
    QTest::newRow("the cache file a second name of a file elsewhere") << Planted::PageSecondName;
}

void TestPrevCopy::plantedLinksStayOutside()
{
    QFETCH(Planted, planted);
    Fixture f;
    QTemporaryDir outside;
    const QString target = outside.path() + QStringLiteral("/target");
    const QString prevDir = f.cache.path() + QStringLiteral("/prev");
    const QByteArray current("<PRE>\r\ncurrent\r\n</PRE>\r\n");
    const QByteArray fresh("<PRE>\r\nfresh\r\n</PRE>\r\n");
    QVERIFY(writeTestFile(outside.path() + QStringLiteral("/t_w.html"), "the outside folder's own file"));
    QVERIFY(writeTestFile(target, "the outside file's own bytes"));
    QVERIFY(QFile::setPermissions(
        target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(outside.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther));
    switch (planted) {
    case Planted::PrevLinkToFolder:
        QVERIFY(writeTestFile(f.page, current));
        QVERIFY(QFile::link(outside.path(), prevDir));
        break;
    case Planted::PrevLinkToFile:
        QVERIFY(writeTestFile(f.page, current));
        QVERIFY(QFile::link(target, prevDir));
        break;
    case Planted::PrevPlainFile:
        QVERIFY(writeTestFile(f.page, current));
        QVERIFY(writeTestFile(prevDir, "not a folder"));
        break;
    case Planted::PageLinkToFile:
        QVERIFY(QFile::link(target, f.page));
        break;
    case Planted::PageSecondName:
        // Kept aside as a copy: a second name would give the previous copy's mode to the target.
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(f.page).constData()), 0);
        break;
    }
    const QStringList before = snapshotOf(outside.path());

    QCOMPARE(f.download(Outcome::Success, fresh).status, DownloadStatus::Success);

    // Nothing outside the cache folder is written, removed or given another mode.
    QCOMPARE(snapshotOf(outside.path()), before);
    QCOMPARE(kindOf(f.page), QStringLiteral("file"));
    QCOMPARE(readTestFile(f.page), fresh);
    QCOMPARE(modeOf(f.page), 0600);
    QCOMPARE(kindOf(prevDir), QStringLiteral("dir"));
    QCOMPARE(modeOf(prevDir), 0700);
    if (planted == Planted::PageLinkToFile) {
        // A link is no page this cache stored, so there is no previous copy to compare with.
        QCOMPARE(kindOf(f.prev), QStringLiteral("missing"));
    } else {
        QCOMPARE(kindOf(f.prev), QStringLiteral("file"));
        QCOMPARE(readTestFile(f.prev), planted == Planted::PageSecondName ? readTestFile(target) : current);
        QCOMPARE(modeOf(f.prev), 0600);
    }
}

QTEST_GUILESS_MAIN(TestPrevCopy)
#include "test_prevcopy.moc"
