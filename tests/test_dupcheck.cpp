/*
 * Checks the single-instance guard at two levels: directly through TDupCheck inside this process,
 * and by copying executables into a throwaway directory tree and starting them as separate
 * processes. The in-process tests keep their lock and socket in one runtime directory, which
 * init() selects again before each test, while started programs get a private one from Sandbox. A
 * process test installs a copy, starts it, waits until it answers on its socket, catches a signal
 * or shows a window, and only then acts on it and reads back exit status, answers or settings.
 * That wait comes first because a second start or a signal sent too early would meet a program
 * that holds no lock or handler yet.
 */
#include "app/DupCheck.h"
#include "core/Error.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TestData.h"
#include "tests/support/WindowManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Upper limit for one wait. The polling loops return as soon as their condition holds, so only a
// failing run takes this long.
constexpr int ProcessMillis = 20000;

// A settings file in Shift-JIS with CR LF, so any rewrite by a second start shows.
const QByteArray SettingsBytes
    = "[Nibora]\r\nUser=\x83\x65\x83\x58\x83\x67\r\nBaseUrl=http://127.0.0.1:9/\r\n"
      "[Pos]\r\nLeft=10\r\n";

// Permission bits of a file, or -1 when it cannot be read. A missing file also fails a "no access
// for others" check, since -1 & 077 is 077 and not 0.
int modeOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type: a regular file's 0100600 becomes 0600.
    return int(st.st_mode & 0777);
}

// What a listening first instance answers, or nothing when no instance answers (yet).
std::optional<QByteArray> answeredTitle(const QString& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // The waitFor calls work without an event loop, so this can be used from plain sequential test
    // code.
    if (!socket.waitForConnected(500))
        return std::nullopt;
    QByteArray title;
    // The title ends with a NUL and may arrive in pieces, so reading goes on until the NUL is in.
    // The 2000 ms limit starts anew for each piece.
    while (!title.contains('\0') && socket.waitForReadyRead(2000))
        title += socket.readAll();
    // A title cut short counts as no answer. An empty title followed by its NUL is an answer, and
    // returns an empty array instead of nullopt.
    if (!title.contains('\0'))
        return std::nullopt;
    return title.left(title.indexOf('\0'));
}

// Asks again until an instance answers. With owner given, the wait ends early once that process is
// gone, so a program that dies at startup fails the test at once and not after the full limit.
std::optional<QByteArray> waitForAnswer(const QString& socketPath, QProcess* owner = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ProcessMillis) {
        if (owner && owner->state() == QProcess::NotRunning)
            return std::nullopt;
        if (auto title = answeredTitle(socketPath))
            return title;
        // qWait runs the event loop, through which owner learns that its child has ended; a bare
        // sleep would leave state() at Running.
        QTest::qWait(50);
    }
    return std::nullopt;
}

// Private runtime, home, config, cache and temp directories, so no real user file is touched.
struct Sandbox
{
    // Declared first because run and bin are initialized from it, in declaration order. The tree
    // is deleted with the sandbox, so tests declare their processes after it and those are
    // destroyed first.
    QTemporaryDir root;
    QString run = root.filePath(QStringLiteral("run"));
    QString bin = root.filePath(QStringLiteral("bin"));

    Sandbox()
    {
        for (const char* sub : { "run", "bin", "home", "config", "cache", "tmp" })
            QDir(root.path()).mkpath(QString::fromLatin1(sub));
        // Owner-only access, because a runtime directory open to others is passed over (see
        // sharedRuntimeDirIsNotUsed) and the socket would then not be found at socketPath().
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QProcessEnvironment environment() const
    {
        // Starts from the real environment so that PATH and the display stay available; the
        // inserts below replace the inherited values, including the XDG_RUNTIME_DIR set by init().
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
        return env;
    }

    // A copy of the executable under fileName in dir, with its settings file beside it.
    QString install(const QString& source, const QString& dir, const QString& fileName) const
    {
        // The constructor does not make every directory that callers pass, such as "other". An
        // empty result means failure; QFile::copy also refuses to overwrite, so the same name
        // cannot be installed twice in one directory.
        QDir().mkpath(dir);
        const QString target = dir + u'/' + fileName;
        if (!QFile::copy(source, target))
            return {};
        QFile settings(settingsPath(target));
        if (!settings.open(QIODevice::WriteOnly) || settings.write(SettingsBytes) != SettingsBytes.size())
            return {};
        return target;
    }

    // Swaps the part after the last dot of the file name for .INI: Nibora.test.bin gives
    // Nibora.test.INI. A dot before the last slash belongs to a directory, so /opt/v1.2/nibora
    // gives /opt/v1.2/nibora.INI and not /opt/v1.INI.
    static QString settingsPath(const QString& exe)
    {
        const qsizetype slash = exe.lastIndexOf(u'/');
        const qsizetype dot = exe.lastIndexOf(u'.');
        return (dot > slash ? exe.left(dot) : exe) + QStringLiteral(".INI");
    }

    // Only the file name of exe counts, so copies of the same name in two directories share one
    // socket path.
    QString socketPath(const QString& exe) const
    {
        return run + u'/' + TDupCheck::instanceName(exe) + QStringLiteral(".sock");
    }

    // Starts exe in the sandbox and returns once it has a process id. A failed start leaves the
    // state at NotRunning, which the waiting helpers report as an early failure.
    std::unique_ptr<QProcess> start(const QString& exe) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProgram(exe);
        process->start();
        process->waitForStarted();
        return process;
    }
};

// Ends a process and waits for it. The default SIGKILL cannot be caught, so no closing code runs
// and neither socket nor settings are tidied; pass SIGTERM where the orderly closing is wanted.
void stop(QProcess& process, int signal = SIGKILL)
{
    // Needed before the kill: processId() is 0 once the process has ended, and kill(0, ...) would
    // signal the test's own process group.
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), signal);
    // Also brings state() up to date, which callers compare afterwards.
    process.waitForFinished(ProcessMillis);
}

// Whether the process has its own handler for signal yet (SigCgt in /proc/PID/status).
bool catches(const QProcess& process, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The value is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so a
        // mask of 4000 shifted right by 14 leaves 1.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// To be called before sending a signal that the program should handle: until its handler is
// installed, the default action would simply end it. Returns false on timeout or when the process
// has stopped running.
bool waitUntilCatching(const QProcess& process, int signal)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ProcessMillis && process.state() == QProcess::Running) {
        if (catches(process, signal))
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Standard output of a helper program, without surrounding white space. A program that cannot be
// started or does not finish gives an empty string; the exit code is not looked at, so callers
// judge by the text alone.
QString output(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(ProcessMillis))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The title the window manager shows: _NET_WM_NAME, where Qt would append a display name.
QString shownTitle(const QString& window)
{
    const QString line
        = output(QStringLiteral("xprop"), { QStringLiteral("-id"), window, QStringLiteral("_NET_WM_NAME") });
    // xprop prints the name in quotes, as in _NET_WM_NAME(UTF8_STRING) = "Kizamino". The text
    // after the first quote is Kizamino", and chopping one character drops the closing quote; this
    // relies on output() having trimmed the line end. A window without the property has no quote
    // and gives an empty title.
    const qsizetype quote = line.indexOf(u'"');
    return quote < 0 ? QString() : line.mid(quote + 1).chopped(1);
}

// The first window of process whose shown title starts with prefix, waiting up to millis.
QString findWindow(const QProcess& process, const QString& prefix, int millis)
{
    QElapsedTimer timer;
    timer.start();
    // The check comes after the body, so the windows are looked at once even when the time is
    // already up.
    do {
        const QString ids = output(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--pid"), QString::number(process.processId()) });
        // A process can own windows the user never sees, so the first id is not enough and each
        // one's title is compared. No output means no ids and another round.
        for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
            if (shownTitle(id).startsWith(prefix))
                return id;
        }
        QTest::qWait(50);
    } while (timer.elapsed() < millis && process.state() == QProcess::Running);
    return {};
}

} // namespace

class TestDupCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void names_data();
    void names();
    void titleMatches_data();
    void titleMatches();

    void lockAndSocketLifecycle();
    void lockCannotBeCreated_data();
    void lockCannotBeCreated();
    void sharedRuntimeDirIsNotUsed();
    void raiseBetweenGuards_data();
    void raiseBetweenGuards();

    void secondStartEndsQuietly_data();
    void secondStartEndsQuietly();
    void startAfterFirstEnded_data();
    void startAfterFirstEnded();
    void otherFileNameIsFirstInstance();
    void startTurnsCoreDumpsOff();
    void raiseAcrossProcesses_data();
    void raiseAcrossProcesses();
    void terminationSignalRunsTheClosing_data();
    void terminationSignalRunsTheClosing();
    void secondSignalEndsARefusedClose();
    void boxTitlesOnTheDisplay();

private:
    // Runtime directory shared by the in-process tests. They use different instance names so that
    // their lock files do not get in each other's way.
    QTemporaryDir m_run;
};

void TestDupCheck::initTestCase()
{
    QVERIFY(m_run.isValid());
    QFile::setPermissions(m_run.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestDupCheck::init()
{
    // Set before each test because sharedRuntimeDirIsNotUsed points the variable at a directory of
    // its own, which is gone when that test ends.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_run.path()));
}

// The two names are derived differently. The instance name runs up to the last dot and keeps its
// case; the initial title runs up to the first dot, and the letters after its first one become
// lower case. The first letter stays as it is, so nibora does not turn into Nibora.
void TestDupCheck::names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QString>("initial");

    QTest::newRow("no dot: whole file name") << "/opt/nb/NoDot"
                                             << "NoDot"
                                             << "Nodot";
    QTest::newRow("several dots: instance cut at the last, title at the first") << "/opt/nb/Nibora.test.bin"
                                                                                << "Nibora.test"
                                                                                << "Nibora";
    QTest::newRow("capitals kept in the instance name") << "/opt/nb/KIZAMINO.EXE"
                                                        << "KIZAMINO"
                                                        << "Kizamino";
    QTest::newRow("dot in the directory only") << "/opt/v1.2/nibora"
                                               << "nibora"
                                               << "nibora";
    QTest::newRow("trailing dot") << "/opt/nb/nibora."
                                  << "nibora"
                                  << "nibora";
    // The only dot is at position 0, so both cuts leave nothing.
    QTest::newRow("leading dot only") << "/opt/nb/.nibora"
                                      << ""
                                      << "";
    QTest::newRow("non-ASCII name kept")
        << QStringLiteral("/opt/nb/きざみの.bin") << QStringLiteral("きざみの") << QStringLiteral("きざみの");
}

void TestDupCheck::names()
{
    QFETCH(QString, path);
    QFETCH(QString, instance);
    QFETCH(QString, initial);
    QCOMPARE(TDupCheck::instanceName(path), instance);
    QCOMPARE(TDupCheck::initialTitle(path), initial);
}

// The rows fix the comparison: the whole strings must agree, with only A-Z and a-z folded, and at
// most 78 bytes of the title are used.
void TestDupCheck::titleMatches_data()
{
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("match");

    QTest::newRow("same bytes") << QByteArray("Kizamino") << QByteArray("Kizamino") << true;
    QTest::newRow("ASCII letters fold") << QByteArray("Kizamino") << QByteArray("kIZAMINO") << true;
    QTest::newRow("app title is not the exe name") << QByteArray("Kizamino") << QByteArray("nibora") << false;
    QTest::newRow("prefix of the title") << QByteArray("Kizamino") << QByteArray("Kizamin") << false;
    QTest::newRow("title shorter than the name") << QByteArray("Kiza") << QByteArray("Kizamino") << false;
    QTest::newRow("empty title") << QByteArray() << QByteArray("nibora") << false;
    // @ and ` are 0x40 and 0x60, [ and { are 0x5B and 0x7B. Folding by merely setting bit 0x20
    // would make these pairs equal.
    QTest::newRow("non-letters one case bit apart") << QByteArray("@[") << QByteArray("`{") << false;
    // These bytes are also 0x20 apart but lie outside ASCII. The literals are split because c is a
    // hexadecimal digit and would otherwise be read as part of the \x escape.
    QTest::newRow("Latin-1 letters not folded") << QByteArray("\xC9"
                                                              "cole")
                                                << QByteArray("\xE9"
                                                              "cole")
                                                << false;
    QTest::newRow("Shift-JIS full-width letters not folded")
        << QByteArray("\x82\x60") << QByteArray("\x82\x81") << false;
    QTest::newRow("78 characters still match") << QByteArray(78, 'a') << QByteArray(78, 'A') << true;
    // The title is cut to 78 bytes first, so a name of 79 can never equal it, not even when both
    // were the same. In the next row that cut is what makes a title of 79 match a name of 78.
    QTest::newRow("79-character name never matches") << QByteArray(79, 'a') << QByteArray(79, 'a') << false;
    QTest::newRow("only 78 characters of the title are read")
        << QByteArray(79, 'a') << QByteArray(78, 'a') << true;
}

void TestDupCheck::titleMatches()
{
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, name);
    QFETCH(bool, match);
    QCOMPARE(TDupCheck::titleMatches(title, name), match);
}

void TestDupCheck::lockAndSocketLifecycle()
{
    const QString exe = QStringLiteral("/opt/nb/Lifecycle.bin");
    const QString lock = m_run.filePath(QStringLiteral("Lifecycle.lock"));
    const QString sock = m_run.filePath(QStringLiteral("Lifecycle.sock"));
    // A socket file left by a killed holder must not keep the next holder from listening.
    QFile stale(sock);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    // Held by pointer so that it can be destroyed halfway through, while the other guards of this
    // test live on.
    auto first = std::make_unique<TDupCheck>(exe);
    QVERIFY(first->isFirstInstance());
    QCOMPARE(modeOf(lock), 0600);
    // Only the bits for group and others are checked; the owner's bits are left open.
    QCOMPARE(modeOf(sock) & 077, 0);

    {
        // This thread cannot answer, like a stuck first instance: the second start must not hang.
        TDupCheck second(exe);
        QVERIFY(!second.isFirstInstance());
    }
    // The block has ended, so the second guard's destructor has run as well, and that must not
    // take away a socket it does not own.
    QVERIFY2(QFile::exists(sock), "a second instance removed the holder's socket");

    // Created while the first guard still holds Lifecycle, so success here means that the two
    // spellings lead to separate locks.
    TDupCheck otherCase(QStringLiteral("/opt/nb/LIFECYCLE.bin"));
    QVERIFY2(otherCase.isFirstInstance(), "instance names compare with their case");

    // The order matters: the socket has to be gone before the next guard is made, because that one
    // creates its own at the same path.
    first.reset();
    QVERIFY(!QFile::exists(sock));
    TDupCheck next(exe);
    QVERIFY2(next.isFirstInstance(), "destruction did not release the lock");
}

void TestDupCheck::lockCannotBeCreated_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("symlink");
    QTest::newRow("lock path is a symlink") << "Symlinked" << true;
    QTest::newRow("lock path is a directory") << "Directory" << false;
}

// Puts something other than a regular file at the lock path and expects the constructor to throw
// instead of going on without a lock.
void TestDupCheck::lockCannotBeCreated()
{
    QFETCH(QString, name);
    QFETCH(bool, symlink);
    const QString lock = m_run.filePath(name + QStringLiteral(".lock"));
    const QString target = m_run.filePath(name + QStringLiteral(".target"));
    // The link points to a file that does not exist. Opening the lock through the link would
    // create that file, which the last check would notice.
    if (symlink)
        QVERIFY(QFile::link(target, lock));
    else
        QVERIFY(QDir().mkdir(lock));

    // Stays empty when nothing is thrown, so the comparison below fails in that case too.
    QString message;
    try {
        TDupCheck guard(QStringLiteral("/opt/nb/") + name);
    } catch (const EError& e) {
        message = e.message();
    }
    QCOMPARE(message, QStringLiteral("Can not Create Mutex"));
    QVERIFY2(!QFile::exists(target), "the lock followed a symlink");
}

void TestDupCheck::sharedRuntimeDirIsNotUsed()
{
    QTemporaryDir shared;
    // Adds read and search permission for others, turning 0700 into 0705.
    QFile::setPermissions(
        shared.path(), QFile::permissions(shared.path()) | QFile::ReadOther | QFile::ExeOther);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
    // Asked after the variable is set, so it names the directory Qt falls back to when it rejects
    // the shared one.
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The fallback directory may be in use by other runs at the same time; the process id keeps
    // their names apart.
    const QString name = QStringLiteral("SharedDirProbe%1").arg(QCoreApplication::applicationPid());
    {
        TDupCheck guard(QStringLiteral("/opt/nb/") + name);
        QVERIFY(guard.isFirstInstance());
        // Checked while the guard is alive, since its socket disappears with it.
        QVERIFY2(QDir(shared.path()).isEmpty(), "lock or socket placed in a directory others can read");
    }
    // The fallback directory is not a temporary one of this test, so the lock file is removed by
    // hand, after the inner block has released the guard.
    QFile::remove(fallback + u'/' + name + QStringLiteral(".lock"));
}

// An empty title means that setApplicationTitle is not called and the guard answers with its
// initial title.
void TestDupCheck::raiseBetweenGuards_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("raised");

    QTest::newRow("app title folds to the instance name") << "/opt/nb/kizamino"
                                                          << "Kizamino" << true;
    QTest::newRow("app title differs from the instance name") << "/opt/nb/nibora"
                                                              << "Kizamino" << false;
    // NIBORA.bin has the instance name NIBORA and the initial title Nibora, which agree once case
    // is folded.
    QTest::newRow("initial title matches before the app title is set") << "/opt/nb/NIBORA.bin"
                                                                       << "" << true;
    // Here the initial title is Nibora but the instance name is Nibora.test, so the running
    // instance is not recognized.
    QTest::newRow("initial title cut at the first dot") << "/opt/nb/Nibora.test.bin"
                                                        << "" << false;
    QTest::newRow("name longer than 78 never found")
        << QStringLiteral("/opt/nb/%1.bin").arg(QString(79, u'k')) << QString(79, u'k') << false;
}

// A second start is expected to ask the first to come forward only when the title it receives
// matches its own instance name. Both guards live in this process, so the signal can be counted
// directly.
void TestDupCheck::raiseBetweenGuards()
{
    QFETCH(QString, exe);
    QFETCH(QString, title);
    QFETCH(bool, raised);

    TDupCheck first(exe);
    QVERIFY(first.isFirstInstance());
    if (!title.isEmpty())
        first.setApplicationTitle(title);
    // Attached before the second start, so that a request arriving early is counted as well.
    QSignalSpy spy(&first, &TDupCheck::raiseRequested);

    // The second start blocks in its constructor; this thread must keep serving meanwhile.
    std::atomic<int> second { -1 };
    std::thread starter([&] { second = TDupCheck(exe).isFirstInstance() ? 1 : 0; });
    // Polling runs this thread's event loop, in which the first guard answers. Calling join()
    // straight away would block the very thread the starter is waiting for.
    QTRY_VERIFY_WITH_TIMEOUT(second != -1, ProcessMillis);
    starter.join();
    QCOMPARE(second.load(), 0);
    // The request can still be on its way when the second guard is already done, hence the retry.
    if (raised)
        QTRY_COMPARE(spy.count(), 1);
    else
        QCOMPARE(spy.count(), 0);
}

// The last column does not change the expected ending: the second start goes quietly whether or
// not it finds a matching title. It records which of the two paths the row takes.
void TestDupCheck::secondStartEndsQuietly_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("otherDirectory");
    QTest::addColumn<bool>("titleMatches");

    QTest::newRow("nibora: title Kizamino does not match") << "nibora" << false << false;
    QTest::newRow("several dots: settings named by the last") << "Nibora.test.bin" << false << false;
    QTest::newRow("no dot: settings named by the whole name") << "NoDot" << false << false;
    QTest::newRow("kizamino: the running one is found") << "kizamino" << false << true;
    QTest::newRow("same file name in another directory") << "nibora" << true << false;
}

void TestDupCheck::secondStartEndsQuietly()
{
    QFETCH(QString, fileName);
    QFETCH(bool, otherDirectory);
    QFETCH(bool, titleMatches);

    Sandbox box;
    const QString exe = box.install(QStringLiteral(NIBORA_EXE), box.bin, fileName);
    QVERIFY(!exe.isEmpty());
    // In the other directory the second copy has its own settings file, so both files are compared
    // below. Elsewhere the two paths are the same.
    const QString secondExe = otherDirectory
        ? box.install(QStringLiteral(NIBORA_EXE), box.root.filePath("other"), fileName)
        : exe;
    QVERIFY(!secondExe.isEmpty());

    auto first = box.start(exe);
    // The second start has to wait for this answer; started earlier, it could take the lock itself
    // and become the first instance.
    const auto title = waitForAnswer(box.socketPath(exe), first.get());
    QVERIFY2(title, "the first instance never answered");
    QCOMPARE(*title, QByteArray("Kizamino"));
    QCOMPARE(TDupCheck::titleMatches(*title, QFile::encodeName(TDupCheck::instanceName(exe))), titleMatches);

    auto second = box.start(secondExe);
    QVERIFY2(second->waitForFinished(ProcessMillis), "the second start did not end by itself");
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    // A byte comparison, so that even a rewrite with equal entries but other line ends or encoding
    // would fail.
    QCOMPARE(readTestFile(Sandbox::settingsPath(secondExe)), SettingsBytes);
    QCOMPARE(readTestFile(Sandbox::settingsPath(exe)), SettingsBytes);
    QCOMPARE(first->state(), QProcess::Running);
    // A running process could still be stuck; an answer shows that it goes on serving its socket.
    QVERIFY2(answeredTitle(box.socketPath(exe)), "the first instance stopped answering");
    stop(*first);
}

void TestDupCheck::startAfterFirstEnded_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("first terminated") << int(SIGTERM);
    QTest::newRow("first killed: stale socket left") << int(SIGKILL);
}

// The wait for an answer makes sure the socket exists when the signal is sent. The next start must
// then listen at the same path, whether the first one closed in order or was killed and left its
// socket file behind.
void TestDupCheck::startAfterFirstEnded()
{
    QFETCH(int, signal);
    Sandbox box;
    const QString exe = box.install(QStringLiteral(NIBORA_EXE), box.bin, QStringLiteral("nibora"));
    QVERIFY(!exe.isEmpty());

    auto first = box.start(exe);
    QVERIFY(waitForAnswer(box.socketPath(exe), first.get()));
    stop(*first, signal);
    // Fails if the signal did not end the program within the time limit of stop().
    QCOMPARE(first->state(), QProcess::NotRunning);

    auto next = box.start(exe);
    QVERIFY2(waitForAnswer(box.socketPath(exe), next.get()), "the next start is not a first instance");
    QCOMPARE(next->state(), QProcess::Running);
    stop(*next);
}

void TestDupCheck::otherFileNameIsFirstInstance()
{
    Sandbox box;
    const QString exe = box.install(QStringLiteral(NIBORA_EXE), box.bin, QStringLiteral("nibora"));
    const QString other = box.install(QStringLiteral(NIBORA_EXE), box.bin, QStringLiteral("nibora2"));
    QVERIFY(!exe.isEmpty() && !other.isEmpty());

    auto first = box.start(exe);
    QVERIFY(waitForAnswer(box.socketPath(exe), first.get()));
    auto second = box.start(other);
    // Each program is asked at its own path, nibora.sock and nibora2.sock, so the first one cannot
    // answer for the second.
    QVERIFY2(waitForAnswer(box.socketPath(other), second.get()), "another file name must start on its own");
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(second->state(), QProcess::Running);
    stop(*second);
    stop(*first);
}

void TestDupCheck::startTurnsCoreDumpsOff()
{
    Sandbox box;
    const QString exe = box.install(QStringLiteral(NIBORA_EXE), box.bin, QStringLiteral("nibora"));
    QVERIFY(!exe.isEmpty());
    // Built here and not with box.start(), because the modifier has to be set before the process
    // starts.
    QProcess program;
    program.setProcessEnvironment(box.environment());
    program.setProgram(exe);
    // Started with core files allowed as far as the hard limit lets, as after "ulimit -c unlimited".
    program.setChildProcessModifier([] {
        // Runs in the child between fork and exec: the new program inherits the raised limit while
        // the test process keeps its own.
        rlimit limit {};
        if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_CORE, &limit);
        }
    });
    program.start();
    QVERIFY(program.waitForStarted());
    // The limits are read only after the program answers, so that it has had its startup behind
    // it.
    QVERIFY(waitForAnswer(box.socketPath(exe), &program));
    // Starts at 1 so that the zeros compared below can only come from the call.
    rlimit limit { 1, 1 };
    // With a null new limit, prlimit only reads the other process's values.
    QCOMPARE(::prlimit(pid_t(program.processId()), RLIMIT_CORE, nullptr, &limit), 0);
    QCOMPARE(limit.rlim_cur, rlim_t(0));
    QCOMPARE(limit.rlim_max, rlim_t(0));
    // Run by root, the entry belongs to uid 0 in either case and would prove nothing.
    if (::geteuid() != 0) {
        // A process that is not dumpable has its /proc entries owned by root.
        struct stat st;
        QCOMPARE(
            ::stat(QFile::encodeName(QStringLiteral("/proc/%1/environ").arg(program.processId())).constData(),
                &st),
            0);
        QCOMPARE(st.st_uid, uid_t(0));
    }
    stop(program);
}

void TestDupCheck::raiseAcrossProcesses_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("raised");
    QTest::newRow("kizamino matches the app title") << "kizamino" << true;
    QTest::newRow("Kizamino.bin matches the app title") << "Kizamino.bin" << true;
    QTest::newRow("nibora does not") << "nibora" << false;
}

// The signal is raised in another process, so it is observed through what the first instance
// prints.
void TestDupCheck::raiseAcrossProcesses()
{
    QFETCH(QString, fileName);
    QFETCH(bool, raised);

    Sandbox box;
    const QString exe = box.install(QStringLiteral(DUPCHECK_PROBE), box.bin, fileName);
    QVERIFY(!exe.isEmpty());
    auto first = box.start(exe);
    QVERIFY(waitForAnswer(box.socketPath(exe), first.get()));

    auto second = box.start(exe);
    QVERIFY(second->waitForFinished(ProcessMillis));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(second->readAllStandardOutput(), QByteArray());
    QByteArray out;
    if (raised) {
        // Each read empties the buffer and the word may arrive in parts, so the pieces are
        // collected in out.
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += first->readAllStandardOutput()).contains("raiseRequested"), ProcessMillis);
    } else {
        // A round trip of our own comes after whatever the second start sent.
        QVERIFY(answeredTitle(box.socketPath(exe)));
        // Lets this process take in output already waiting in the pipe before it is read.
        QTest::qWait(0);
        QVERIFY(!first->readAllStandardOutput().contains("raiseRequested"));
    }
    stop(*first);
}

void TestDupCheck::terminationSignalRunsTheClosing_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("kill: SIGTERM") << int(SIGTERM);
    QTest::newRow("session logout: SIGHUP") << int(SIGHUP);
    QTest::newRow("Ctrl+C in the terminal: SIGINT") << int(SIGINT);
}

void TestDupCheck::terminationSignalRunsTheClosing()
{
    QFETCH(int, signal);
    Sandbox box;
    const QString exe = box.install(QStringLiteral(NIBORA_EXE), box.bin, QStringLiteral("nibora"));
    QVERIFY(!exe.isEmpty());
    auto program = box.start(exe);
    // Waits for the very signal of this row, since handlers need not all be installed at the same
    // moment.
    QVERIFY2(waitUntilCatching(*program, signal), "the program never took the signal over");

    ::kill(pid_t(program->processId()), signal);
    QVERIFY(program->waitForFinished(ProcessMillis));
    // A program ended by the signal's default action would be reported as CrashExit.
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    const QByteArray written = readTestFile(Sandbox::settingsPath(exe));
    // The installed settings have no [GET] section, so finding one shows that the file was written
    // at closing. The User entry was there from the start and must come through with its bytes
    // unchanged.
    QVERIFY2(written.contains("[GET]\r\n"), "the closing did not write the settings");
    QVERIFY2(written.contains("[Nibora]\r\nUser=\x83\x65\x83\x58\x83\x67\r\n"), "the closing lost an entry");
}

void TestDupCheck::secondSignalEndsARefusedClose()
{
    Sandbox box;
    const QString exe = box.install(QStringLiteral(NIBORA_EXE), box.bin, QStringLiteral("nibora"));
    QVERIFY(!exe.isEmpty());
    const QString settings = Sandbox::settingsPath(exe);
    // Read-only settings make the write at closing fail, which is what brings about the refusal.
    QVERIFY(QFile::setPermissions(settings, QFileDevice::ReadOwner));
    auto program = box.start(exe);
    QVERIFY(waitUntilCatching(*program, SIGTERM));

    ::kill(pid_t(program->processId()), SIGTERM);
    // The close is refused (the settings cannot be written) and its error box waits for the user.
    QVERIFY(!program->waitForFinished(1000));
    ::kill(pid_t(program->processId()), SIGTERM);
    // While the first close is held up by its box, the second signal has to end the program
    // without the user's help.
    QVERIFY(program->waitForFinished(ProcessMillis));
    QCOMPARE(program->exitStatus(), QProcess::CrashExit); // ended by the signal itself
    QCOMPARE(readTestFile(settings), SettingsBytes);
}

void TestDupCheck::boxTitlesOnTheDisplay()
{
    // The variable is read directly because this test runs without a GUI application that could
    // name its platform.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb"))
        QSKIP("titles are read from an X server");
    WindowManager wm;
    if (!wm.start())
        QSKIP(qPrintable(wm.error()));
    FixtureHttpServer server;
    QVERIFY(server.listen());
    // The refused page makes the fetch fail, which opens the error box this test looks for.
    server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(401, "Authorization Required") });
    Sandbox box;
    const QString exe = box.install(QStringLiteral(NIBORA_EXE), box.bin, QStringLiteral("nibora"));
    QVERIFY(!exe.isEmpty());
    const QString settings = Sandbox::settingsPath(exe);
    // Replaces the settings from install(), so that the fetch goes to the local server.
    QVERIFY(writeTestFile(settings, "[URL]\r\nHP=" + server.url("/") + "\r\n[GET]\r\nE=0\r\nL=0\r\n"));

    QProcess program;
    QProcessEnvironment env = box.environment();
    // Overrides the offscreen platform from the sandbox, because the titles must exist on a real
    // display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.start(exe);
    const QString window = findWindow(program, QStringLiteral("Kizamino"), ProcessMillis);
    QVERIFY2(!window.isEmpty(), "the main window never showed");
    QCOMPARE(shownTitle(window), QStringLiteral("Kizamino"));
    // Done before the box is opened, so that the SIGTERM at the end meets the handler.
    QVERIFY(waitUntilCatching(program, SIGTERM));

    // 実行(&X) → 直前情報の取得(&G) from the keyboard, as a user would; again if the menu was slow.
    QString errorBox;
    // At most five rounds, each waiting up to 3 seconds for the box. A failed round sends Escape
    // to close a menu that may still be open, so the next alt+x starts from the same state.
    for (int attempt = 0; attempt < 5 && errorBox.isEmpty(); ++attempt) {
        output(QStringLiteral("xdotool"), { "windowactivate", "--sync", window });
        output(QStringLiteral("xdotool"), { "key", "alt+x" });
        QTest::qWait(300);
        output(QStringLiteral("xdotool"), { "key", "g" });
        errorBox = findWindow(program, QStringLiteral("エラー"), 3000);
        if (errorBox.isEmpty())
            output(QStringLiteral("xdotool"), { "key", "Escape" });
    }
    QVERIFY2(!errorBox.isEmpty(), "the fetch error box never showed");
    QCOMPARE(shownTitle(errorBox), QStringLiteral("エラー"));

    // Terminated with the box open: the closing still runs, and the program ends.
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(ProcessMillis));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // W=1 is not in the settings written above, so it must come from the closing. The leading line
    // end makes sure that W is the whole key and not the end of a longer one.
    QVERIFY2(readTestFile(settings).contains("\r\nW=1\r\n"), "the closing did not write the settings");
}

QTEST_GUILESS_MAIN(TestDupCheck)
#include "test_dupcheck.moc"
