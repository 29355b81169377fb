// The real program watching the bundled sample service, its clock sped up thirty times by
// libfaketime, so that runs five minutes apart come ten seconds apart.
#include "core/CredentialStore.h"
#include "tests/support/NotificationService.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/SampleServiceProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestWatchBlackBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runsComeAndChangesAreTold();

private:
    std::unique_ptr<PrivateKeyring> m_keyring;
    QString m_libfaketime;
};

void TestWatchBlackBox::initTestCase()
{
    // The library itself, not the faketime command: that command runs the program as a child of
    // its own and does not pass a SIGTERM on, so the program would outlive the test.
    m_libfaketime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1");
    if (!QFile::exists(m_libfaketime))
        QSKIP("libfaketime is not installed (Debian package faketime)");
    m_keyring = std::make_unique<PrivateKeyring>();
    if (!m_keyring->start())
        QFAIL(qPrintable(m_keyring->error()));
}

void TestWatchBlackBox::runsComeAndChangesAreTold()
{
    NotificationService notices;
    QVERIFY(notices.start(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")));
    SampleServiceProcess service;
    // Real seconds: every sped-up run finds a page changed since the one before.
    QVERIFY2(service.start({ QStringLiteral("--quiet"), QStringLiteral("--user"), QStringLiteral("member"),
                 QStringLiteral("--password"), QStringLiteral("pw"), QStringLiteral("--change-every"),
                 QStringLiteral("3") }),
        qPrintable(service.error()));

    // A copy of the program of its own name, so that its settings, cache, lock and keyring entry
    // are the test's.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString name = QStringLiteral("nibora-watchbb");
    const QString exe = home.filePath(name);
    QVERIFY(QFile::copy(QStringLiteral(NIBORA_EXE), exe));
    QFile ini(home.filePath(name + QStringLiteral(".INI")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    QVERIFY(ini.write("[URL]\r\nHP=http://127.0.0.1:" + QByteArray::number(service.port())
                + "/\r\n[User]\r\nName=member\r\n[Watch]\r\nEnabled=1\r\nInterval=5\r\nFrom=00:00\r\n"
                  "To=00:00\r\nDays=1111111\r\nNotify=1\r\n")
        > 0);
    ini.close();
    QVERIFY(CredentialStore(name).write("pw"));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("LD_PRELOAD"), m_libfaketime);
    env.insert(QStringLiteral("FAKETIME"), QStringLiteral("+0 x30"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(exe, {});
    QVERIFY(program.waitForStarted());
    // Whatever fails below, the program does not outlive the test.
    const auto stop = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
    });

    // The first run brings first copies (silent); a later one a changed page.
    QSignalSpy notified(&notices, &NotificationService::notified);
    const auto changeTold = [&notices] {
        for (const NotificationService::Notice& n : notices.notices()) {
            if (n.summary.contains(QStringLiteral(" 行変更")))
                return true;
        }
        return false;
    };
    while (!changeTold() && program.state() == QProcess::Running)
        QVERIFY2(notified.wait(60000), "no notice within a minute");
    QVERIFY(changeTold());
    for (const NotificationService::Notice& n : notices.notices())
        QCOMPARE(n.appName, QStringLiteral("Kizamino"));

    program.terminate();
    QVERIFY(program.waitForFinished(30000));
    CredentialStore(name).remove();

    // The copies the changed pages replaced are kept for the day.
    QDirIterator copies(home.filePath(QStringLiteral("cache/") + name + QStringLiteral("/history")),
        QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(copies.hasNext());
}

QTEST_GUILESS_MAIN(TestWatchBlackBox)
#include "test_watchblackbox.moc"
