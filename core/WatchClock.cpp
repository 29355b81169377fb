#include "core/WatchClock.h"

WatchClock::WatchClock(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    // Whole seconds are close enough for runs minutes apart, and let the system batch wake-ups.
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &WatchClock::fired);
}

QDateTime WatchClock::now() const
{
    return QDateTime::currentDateTime();
}

void WatchClock::arm(std::chrono::milliseconds delay)
{
    m_timer.start(std::max(delay, std::chrono::milliseconds(0)));
}

void WatchClock::disarm()
{
    m_timer.stop();
}
