/*
 * Runs gnome-keyring-daemon on a private session bus and steers it with signals and dbus-send
 * calls. start() must come first: it brings up the bus and stores m_address, which the daemon and
 * each dbus-send receive through their environment. After that startDaemon() and stopDaemon() can
 * alternate, and both poll daemonOnBus() so that the name on the bus has normally settled when
 * they return. m_frozen records a pending SIGSTOP, which has to be lifted before the daemon can
 * end by itself.
 */
#include "tests/support/PrivateKeyring.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <signal.h>

PrivateKeyring::PrivateKeyring() = default;

PrivateKeyring::~PrivateKeyring()
{
    thawDaemon();
    stopDaemon();
}

bool PrivateKeyring::start()
{
    if (!m_bus.start()) {
        m_error = m_bus.error();
        return false;
    }
    m_address = m_bus.address();
    return startDaemon();
}

bool PrivateKeyring::startDaemon()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    // Its own keyring files and control socket, which survive a stop and a start.
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
        { QStringLiteral("--foreground"), QStringLiteral("--unlock"),
            QStringLiteral("--components=secrets") });
    if (!m_daemon.waitForStarted(5000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    // A password on stdin creates and unlocks the login keyring, the same one at every start.
    m_daemon.write("nibora-private");
    m_daemon.waitForBytesWritten(5000); // nothing else runs the event loop here
    // With --unlock the daemon reads the password up to end of file, so it would keep waiting
    // without this close.
    m_daemon.closeWriteChannel();
    // A started process is not yet a service, so success means owning the bus name. On timeout the
    // process is left running for stopDaemon() or the destructor to end.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (daemonOnBus())
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("gnome-keyring-daemon did not take its name on the bus");
    return false;
}

void PrivateKeyring::stopDaemon()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    // A process under SIGSTOP does not act on SIGTERM, so a frozen daemon would use up the five
    // seconds and be killed.
    thawDaemon();
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    // The bus may notice the closed connection a little after the process has gone. Waiting here
    // keeps a following startDaemon() from taking the old owner for the new daemon.
    const QDeadlineTimer deadline(5000);
    while (daemonOnBus() && !deadline.hasExpired())
        QThread::msleep(20);
}

void PrivateKeyring::freezeDaemon()
{
    // processId() is 0 when nothing runs, and kill() with 0 would stop the test's own process
    // group.
    if (m_daemon.state() != QProcess::NotRunning && !m_frozen) {
        ::kill(pid_t(m_daemon.processId()), SIGSTOP);
        m_frozen = true;
    }
}

void PrivateKeyring::thawDaemon()
{
    if (m_frozen) {
        ::kill(pid_t(m_daemon.processId()), SIGCONT);
        m_frozen = false;
    }
}

bool PrivateKeyring::lockCollection()
{
    // True means a reply came without a D-Bus error; its contents are not looked at.
    return call({ QStringLiteral("--dest=org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.Lock"),
        QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login") });
}

// Asks the bus, not the daemon, so a frozen daemon still counts as present.
bool PrivateKeyring::daemonOnBus()
{
    QByteArray output;
    return call({ QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                    QStringLiteral("string:org.freedesktop.secrets") },
               &output)
        && output.contains("boolean true");
}

bool PrivateKeyring::call(const QStringList& arguments, QByteArray* output)
{
    QProcess send;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    send.setProcessEnvironment(env);
    send.start(QStringLiteral("dbus-send"),
        QStringList { QStringLiteral("--session"), QStringLiteral("--print-reply"),
            QStringLiteral("--reply-timeout=5000") }
            + arguments);
    // Longer than the 5 second reply timeout, so dbus-send normally gives up first and reports it
    // through its exit code.
    if (!send.waitForFinished(10000))
        return false;
    if (output)
        *output = send.readAllStandardOutput();
    return send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0;
}
