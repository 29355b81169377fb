/*
 * Posts desktop notices about pages over the session bus and turns a click on one back into its
 * page number. Changes and failures both pass through post, which parks the notice in the page's
 * slot until the service's capabilities are known and no earlier Notify for that page is
 * unanswered. send then makes the call, and its answer stores the id that the page's next notice
 * replaces and that the service's signals are matched against. Calls are asynchronous, so a newer
 * notice overwrites one still parked.
 */
#include "core/WatchNotifier.h"

#include "core/LineDiff.h"
#include "core/SjisCodec.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

QDBusConnection bus()
{
    return QDBusConnection::sessionBus();
}

} // namespace

WatchNotifier::WatchNotifier(QObject* parent)
    : QObject(parent)
{
}

QString WatchNotifier::decoded(QByteArrayView bytes)
{
    return SjisCodec::decode(bytes);
}

QString WatchNotifier::changedSummary(const QString& caption, int changedLines)
{
    return caption + QStringLiteral(" %1 行変更").arg(changedLines);
}

QString WatchNotifier::failedSummary(const QString& caption)
{
    return caption + QStringLiteral(" 取得に失敗しました");
}

void WatchNotifier::pageChanged(
    int page, const QString& caption, const CachedPage::Block& block, const LineChanges& changes)
{
    // Comes before the early return, so that an unchanged page ends a run of failures too.
    pageFetched(page);
    // A first copy has nothing it changed from; panel 0 tells no count for it either.
    if (!changes.hasPrevious || changes.changedCount <= 0)
        return;
    Notice notice { changedSummary(caption, changes.changedCount), {} };
    // Only the body is cut short: with eight changed lines the summary says 8 and the body holds
    // the first five.
    for (qsizetype i = 0; i < block.size() && notice.bodyLines.size() < BodyLines; ++i) {
        if (changes.isChanged(i))
            notice.bodyLines.append(decoded(block.line(i)).trimmed());
    }
    post(page, notice);
}

void WatchNotifier::pageFetched(int page)
{
    m_failing.remove(page);
}

void WatchNotifier::pageFailed(int page, const QString& caption, const QString& reason)
{
    if (m_failing.value(page))
        return;
    // Marked even if post then drops the notice, so a failure that was not shown is not told later
    // in the same run.
    m_failing.insert(page, true);
    post(page, { failedSummary(caption), { reason } });
}

void WatchNotifier::post(int page, const Notice& notice)
{
    if (!m_enabled)
        return;
    if (!bus().isConnected()) {
        noteUnavailable(bus().lastError().message());
        return;
    }
    listen();
    Slot& slot = m_slots[page];
    slot.pending = notice;
    // Numbered before askCapabilities runs, so that the question's m_askedAt covers this notice as
    // well.
    slot.postedAt = ++m_posted;
    // While the question is out the notice just waits, as the answer sends what is pending.
    // Likewise a notice behind a running Notify is sent by that call's answer.
    if (m_markup == Markup::Unknown)
        askCapabilities();
    else if (m_markup != Markup::Asking && !slot.inFlight)
        send(page);
}

void WatchNotifier::listen()
{
    if (m_listening)
        return;
    // From whichever name the service has: a notice's id tells whether it is ours.
    m_listening = bus().connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)))
        && bus().connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
            SLOT(onNotificationClosed(uint, uint)));
}

void WatchNotifier::askCapabilities()
{
    m_markup = Markup::Asking;
    // Say notice 1 asks and notice 2 for another page comes meanwhile: on an error 1 is dropped
    // and 2 asks again with m_askedAt at 2. If that fails too, 2 is dropped, so the questions end
    // once no new notices come.
    m_askedAt = m_posted;
    const QDBusMessage call
        = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            // What came before the question is dropped; what came since is asked for again, as a
            // service may have come meanwhile.
            m_markup = Markup::Unknown;
            bool later = false;
            for (Slot& slot : m_slots) {
                if (slot.pending && slot.postedAt <= m_askedAt)
                    slot.pending.reset();
                later = later || slot.pending;
            }
            noteUnavailable(reply.error().message());
            if (later)
                askCapabilities();
            return;
        }
        m_unavailableTold = false;
        m_markup = reply.value().contains(QStringLiteral("body-markup")) ? Markup::Yes : Markup::No;
        // send works on a slot that is already there and adds none, so the iterator stays valid.
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            if (it->pending && !it->inFlight)
                send(it.key());
        }
    });
}

// Needs a pending notice in the page's slot and no call in flight; the callers see to both. The
// notice is taken out first, so that whatever is pending when the answer comes is newer.
void WatchNotifier::send(int page)
{
    Slot& slot = m_slots[page];
    const Notice notice = *slot.pending;
    slot.pending.reset();
    slot.inFlight = true;
    QString body = notice.bodyLines.join(QLatin1Char('\n'));
    // A service that reads markup would take a page's "<" or "&" as the start of one.
    if (m_markup == Markup::Yes)
        body = body.toHtmlEscaped();
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // An id of 0 asks for a new notice, another one replaces the notice that has it. The "default"
    // key is the one onActionInvoked looks for, and -1 leaves the display time to the service. The
    // argument types must fit Notify's signature, hence the qint32.
    call << QStringLiteral("Kizamino") << slot.id << QString() << notice.summary << body
         << QStringList { QStringLiteral("default"), QStringLiteral("表示") } << QVariantMap() << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, page](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        Slot& slot = m_slots[page];
        slot.inFlight = false;
        if (reply.isError()) {
            // The failed notice is not sent again, and the slot keeps its old id for the next one.
            noteUnavailable(reply.error().message());
        } else {
            m_unavailableTold = false;
            slot.id = reply.value();
        }
        // A notice that came meanwhile replaces the one just shown.
        if (slot.pending)
            send(page);
    });
}

void WatchNotifier::noteUnavailable(const QString& reason)
{
    if (m_unavailableTold)
        return;
    // Set before the signal, so that a handler leading back here does not tell it twice.
    m_unavailableTold = true;
    emit unavailable(reason);
}

void WatchNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    // Slots without a shown notice hold id 0, so a 0 would match the first of them.
    if (id == 0 || actionKey != QLatin1String("default"))
        return;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        if (it->id == id) {
            emit pageChosen(it.key());
            return;
        }
    }
}

void WatchNotifier::onNotificationClosed(uint id, uint)
{
    // A notice the member closed is not brought back by replacing it: the next one is new.
    for (Slot& slot : m_slots) {
        if (slot.id == id && id != 0)
            slot.id = 0;
    }
}
