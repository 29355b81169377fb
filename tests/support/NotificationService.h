#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A desktop notification service of the test's own (org.freedesktop.Notifications) on its own
// connection to a bus, recording every Notify it is sent.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice
    {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        uint id = 0; // the id answered
    };

    explicit NotificationService(
        QStringList capabilities = { QStringLiteral("actions"), QStringLiteral("body") });
    ~NotificationService() override;

    // Connects to the bus at address and takes the service's name; false when either fails.
    bool start(const QString& address);
    void stop(); // gives the name up, as a service that went away

    const QList<Notice>& notices() const { return m_notices; }
    // As the member clicking a notice.
    void invoke(uint id, const QString& actionKey = QStringLiteral("default"));
    void close(uint id);

public slots:
    Q_SCRIPTABLE uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
        const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints,
        int expire_timeout);
    Q_SCRIPTABLE QStringList GetCapabilities() const { return m_capabilities; }
    Q_SCRIPTABLE void CloseNotification(uint id) { close(id); }

signals:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString& action_key);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);
    void notified(); // a Notify was recorded

private:
    QStringList m_capabilities;
    QString m_connectionName;
    QList<Notice> m_notices;
    uint m_lastId = 0;
};
