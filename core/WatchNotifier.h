#pragma once

#include "core/CachedPage.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

struct LineChanges;

// Tells the member through the desktop's notification service (org.freedesktop.Notifications
// on the session bus) that a watched page changed, or that fetching it began to fail. One
// notice per page, replaced by the page's next one. Nothing is sent until there is something
// to tell; with no service on the bus nothing is shown and nobody is asked.
class WatchNotifier : public QObject
{
    Q_OBJECT
public:
    explicit WatchNotifier(QObject* parent = nullptr);

    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled; }

    // A download brought the page with these changes against its previous copy; an identical
    // page, and a first copy with none before it, are silent. Ends the page's run of failures.
    void pageChanged(
        int page, const QString& caption, const CachedPage::Block& block, const LineChanges& changes);
    // A download of the page succeeded, changed or not: a later failure is news again.
    void pageFetched(int page);
    // Only the first failure in a row is told.
    void pageFailed(int page, const QString& caption, const QString& reason);

    static constexpr int BodyLines = 5;
    static QString changedSummary(const QString& caption, int changedLines);
    static QString failedSummary(const QString& caption);

signals:
    // The member chose a notice: show its page.
    void pageChosen(int page);
    // The service could not be reached (no service, no bus); told once until one answers again.
    void unavailable(const QString& reason);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Notice
    {
        QString summary;
        QStringList bodyLines;
    };
    struct Slot
    {
        uint id = 0; // the service's id of the page's notice shown last; 0 for none
        bool inFlight = false; // a Notify is waiting for its answer
        std::optional<Notice> pending; // the newest notice not sent yet
        quint64 postedAt = 0; // when it came, counted in notices
    };
    enum class Markup { Unknown, Asking, Yes, No };

    void post(int page, const Notice& notice);
    void askCapabilities();
    void send(int page);
    void noteUnavailable(const QString& reason);
    void listen();

    // The one place where a page's bytes become text for the desktop.
    static QString decoded(QByteArrayView bytes);

    bool m_enabled = true;
    bool m_listening = false;
    bool m_unavailableTold = false;
    Markup m_markup = Markup::Unknown;
    QMap<int, Slot> m_slots;
    quint64 m_posted = 0;
    quint64 m_askedAt = 0; // notices posted when the service was last asked what it reads
    QMap<int, bool> m_failing;
};
