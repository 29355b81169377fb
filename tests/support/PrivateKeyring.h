#pragma once

#include "tests/support/PrivateSessionBus.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus and a gnome-keyring Secret Service of the test's own, which the test can stop,
// start again, freeze (a daemon that never answers) or lock, without touching the keyring that
// other tests share. The bus activates nothing: a stopped daemon stays stopped.
// start() must run before anything in the process talks to D-Bus, because the Secret Service
// client keeps the first bus it connects to.
class PrivateKeyring
{
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Starts the bus, points this process at it and starts the daemon; false with error() set.
    bool start();
    bool startDaemon();
    void stopDaemon();
    void freezeDaemon(); // SIGSTOP: it keeps its name on the bus and answers nothing
    void thawDaemon();
    bool lockCollection(); // as a screen lock does; unlocking would need a prompt there is none of

    const QString& error() const { return m_error; }

private:
    bool call(const QStringList& arguments, QByteArray* output = nullptr); // one dbus-send on the bus
    bool daemonOnBus();

    QTemporaryDir m_dir;
    PrivateSessionBus m_bus; // stopped after the daemon, as the members go
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    bool m_frozen = false;
};
