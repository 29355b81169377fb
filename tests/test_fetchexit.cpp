// The program as a whole process: a termination signal ends it, in each state of a fetch run,
// within the run's grace, with the settings written and no request after the signal.
#include "core/CredentialStore.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TestData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <csignal>
#include <memory>

namespace {

// Both scripted answers below sit on this path, so the first page the program asks for is the one
// that stalls or fails.
const QByteArray FetchPage = memberPagePath(0);

// xdotool's output, or empty when it failed or took too long.
QString xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // The limit also bounds searches made with --sync, which otherwise block until a matching
    // window appears. A program that cannot be started fails here too, so a missing xdotool reads
    // as an empty result.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

class TestFetchExit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void signalEndsTheProgram_data();
    void signalEndsTheProgram();

private:
    // A member rather than a local, so the keyring outlives initTestCase and serves every row.
    std::unique_ptr<PrivateKeyring> m_keyring;
};

void TestFetchExit::initTestCase()
{
    // The program's Secret Service is this test's own: what the program does to it stays here.
    m_keyring = std::make_unique<PrivateKeyring>();
    // A failure here makes Qt Test pass over the test functions, so no row runs without its own
    // keyring.
    if (!m_keyring->start())
        QFAIL(qPrintable(m_keyring->error()));
}

void TestFetchExit::signalEndsTheProgram_data()
{
    QTest::addColumn<QString>("state");
    // The number of requests the server has seen after the exit, so a retry or a second page would
    // show as 2.
    QTest::addColumn<int>("requests");
    QTest::newRow("idle") << QStringLiteral("idle") << 0;
    QTest::newRow("a page dripping: the grace ends it") << QStringLiteral("drip") << 1;
    QTest::newRow("the error box open: it goes, nothing after it") << QStringLiteral("box") << 1;
}

void TestFetchExit::signalEndsTheProgram()
{
    QFETCH(QString, state);
    QFETCH(int, requests);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("the fetch command is chosen through the X server");
    FixtureHttpServer server;
    QVERIFY(server.listen());
    // A byte every 50 ms: only the grace can end it.
    server.setAnswer(
        FetchPage, { FixtureHttpServer::response(200, "OK", QByteArray(100000, ' ')), -1, false, false, 50 });

    // Replaces the drip set above: a 503 fails the page at once, which is what opens the error
    // box.
    if (state == QLatin1String("box"))
        server.setAnswer(FetchPage, { FixtureHttpServer::response(503, "Service Unavailable") });
    // The process id keeps two test runs at the same time from sharing an entry.
    const QString service = QStringLiteral("nibora-fetchexit-%1").arg(QCoreApplication::applicationPid());

    QTemporaryDir dir;
    for (const char* sub : { "run", "home", "config", "tmp" })
        QVERIFY(QDir(dir.path()).mkpath(QString::fromLatin1(sub)));
    QFile::setPermissions(
        dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString exe = dir.filePath(service); // the instance name is the store's service name
    QVERIFY(CredentialStore(service).write("secret"));
    // Runs on every way out of the function, including the early return of a failed QVERIFY.
    const auto removeEntry = qScopeGuard([&service] { CredentialStore(service).remove(); });
    QVERIFY(QFile::copy(QStringLiteral(NIBORA_EXE), exe));
    const QString settings = exe + QStringLiteral(".INI");
    QVERIFY(writeTestFile(settings,
        "[URL]\r\nHP=" + server.url("/") + "\r\n[User]\r\nName=member\r\n[GET]\r\nW=1\r\nE=0\r\nL=0\r\n"));

    // Declared after the server, the directory and the guard, so on an early return QProcess's
    // destructor kills the program before any of them goes.
    QProcess program;
    // Starts from the test's own environment, which keeps the X display reachable, then redirects
    // the directories the program would otherwise share with the user's session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
    program.setProcessEnvironment(env);
    program.start(exe, {});
    QVERIFY(program.waitForStarted());
    // The anchored title and the process id together single out this program's main window; its id
    // is what the keys are sent to.
    const QString window = xdotool({ QStringLiteral("search"), QStringLiteral("--sync"),
        QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(program.processId()),
        QStringLiteral("--name"), QStringLiteral("^Kizamino$") });
    QVERIFY2(!window.isEmpty(), "the main window did not show");

    if (state != QLatin1String("idle")) {
        // 実行(&X), then 直前情報の取得(&G), as a user types them; the menu's pop-up coming and
        // going tells that the program took each key.
        const auto shown = [&program] {
            // xdotool prints one window id per line, so the count is the number of visible
            // windows. SkipEmptyParts makes an empty output count as 0 and not as 1.
            return xdotool(
                { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(program.processId()), QStringLiteral("--name"), QStringLiteral(".*") })
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                .size();
        };
        // Counted before the first key, as the later checks only compare with this number: one
        // more window means the menu is open, the same number means it has closed.
        const int before = shown();
        xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
        xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("alt+x") });
        QVERIFY2(QTest::qWaitFor([&] { return shown() > before; }, 30000), "the menu did not open");
        xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("g") });
        QVERIFY2(QTest::qWaitFor([&] { return shown() == before; }, 30000), "the menu did not close");
        if (state == QLatin1String("box")) {
            QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 1, 30000);
            QVERIFY2(!xdotool({ QStringLiteral("search"), QStringLiteral("--sync"),
                                  QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                  QString::number(program.processId()), QStringLiteral("--name"),
                                  QStringLiteral("^エラー$") })
                          .isEmpty(),
                "the error box did not show");
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 1, 30000);
        }
    }
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(pid_t(program.processId()), SIGTERM);
    // Waits by running the event loop, so the process state is updated while the program uses up
    // its grace.
    QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 30000);
    const qint64 exitMs = sinceSignal.elapsed();
    qInfo("%s: ended %lld ms after SIGTERM", qPrintable(state), exitMs);
    // A program killed by the signal's default action would be reported as CrashExit, so this and
    // the zero exit code show that it closed by itself.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The grace is 3 s in all; the drip alone would last some 80 minutes.
    QVERIFY2(exitMs < 10000, qPrintable(QString::number(exitMs)));
    QCOMPARE(server.requests().size(), requests);
    const QByteArray written = readTestFile(settings);
    // The file written above has no [Pos] section, so finding one shows that the program saved its
    // settings on the way out; the [GET] values must survive that save.
    QVERIFY2(
        written.contains("[Pos]") && written.contains("[GET]\r\nW=1\r\nE=0\r\nL=0\r\n"), written.constData());
    // The program's close left the member's entry as it was.
    const CredentialStore::ReadResult stored = CredentialStore(service).read();
    QCOMPARE(stored.status, CredentialStore::Status::Found);
    QCOMPARE(stored.password, QByteArray("secret"));
}

// Creates a GUI application, which the platformName check needs.
QTEST_MAIN(TestFetchExit)
#include "test_fetchexit.moc"
