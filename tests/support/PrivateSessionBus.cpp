/*
 * Writes a bus configuration into a temporary folder, runs dbus-daemon on it and publishes the
 * address it prints in this process's environment, where later D-Bus clients and child processes
 * find it. The destructor ends the daemon while its folder still exists.
 */
#include "tests/support/PrivateSessionBus.h"

#include <QFile>

namespace {

// start() puts the temporary folder in place of %1. No service directory is listed, which is why
// nothing can be activated.
const char* const BusConfig
    = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        m_bus.waitForFinished(3000);
    }
}

bool PrivateSessionBus::start()
{
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    const QByteArray text = QString::fromLatin1(BusConfig).arg(m_dir.path()).toUtf8();
    // flush() brings out write errors that buffering would hide until after the daemon had been
    // started.
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size()
        || !file.flush()) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    file.close();
    m_bus.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    // The address on standard output doubles as the ready signal, and --nofork keeps the daemon
    // the very process that m_bus can terminate.
    if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        return false;
    }
    m_address = QString::fromLocal8Bit(m_bus.readLine().trimmed());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());
    return true;
}
