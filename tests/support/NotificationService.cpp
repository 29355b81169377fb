/*
 * Plays the desktop's notification service on a bus: Notify calls are stored as notices, and the
 * test acts for the user through invoke() and close(), which send D-Bus signals back. start() must
 * have succeeded before clients can reach it or hear those signals.
 */
#include "tests/support/NotificationService.h"

#include <QDBusConnectionInterface>

namespace {
const QString Name = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
}

NotificationService::NotificationService(QStringList capabilities)
    : m_capabilities(std::move(capabilities))
    , m_connectionName(QStringLiteral("nibora-test-notifications-%1").arg(quintptr(this)))
{
}

NotificationService::~NotificationService()
{
    stop();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool NotificationService::start(const QString& address)
{
    QDBusConnection connection = QDBusConnection::connectToBus(address, m_connectionName);
    // The object is registered before the name is taken, so a client that sees the name finds the
    // object there.
    return connection.isConnected()
        && connection.registerObject(
            Path, this, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)
        && connection.registerService(Name);
}

void NotificationService::stop()
{
    // This looks up the connection by name and opens none; if start() never ran, it is not
    // connected and nothing happens.
    QDBusConnection connection(m_connectionName);
    if (connection.isConnected()) {
        connection.unregisterService(Name);
        connection.unregisterObject(Path);
    }
}

uint NotificationService::Notify(const QString& app_name, uint replaces_id, const QString&,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap&, int)
{
    // Two new notices get ids 1 and 2; one that replaces 1 answers 1, leaves the counter alone and
    // is still appended as a further record.
    const uint id = replaces_id != 0 ? replaces_id : ++m_lastId;
    m_notices.append({ app_name, replaces_id, summary, body, actions, id });
    emit notified();
    return id;
}

void NotificationService::invoke(uint id, const QString& actionKey)
{
    emit ActionInvoked(id, actionKey);
}

void NotificationService::close(uint id)
{
    emit NotificationClosed(id, 2);
}
