/*
 * Time stands still until advance() or fire() moves it; arming replaces any earlier deadline, and
 * fire() clears it before the signal, so a slot can arm again.
 */
#include "tests/support/FakeWatchClock.h"

FakeWatchClock::FakeWatchClock(const QDateTime& start)
    : m_now(start)
{
}

void FakeWatchClock::arm(std::chrono::milliseconds delay)
{
    m_deadline = m_now.addMSecs(std::max<qint64>(0, delay.count()));
    ++m_armCount;
}

void FakeWatchClock::disarm()
{
    m_deadline.reset();
}

bool FakeWatchClock::fire(qint64 early)
{
    if (!m_deadline)
        return false;
    m_now = m_deadline->addMSecs(-early);
    m_deadline.reset();
    emit fired();
    return true;
}
