#include "core/WatchSchedule.h"

#include "core/WatchClock.h"

#include <algorithm>
#include <chrono>

WatchSchedule::WatchSchedule(WatchClock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
    connect(&m_clock, &WatchClock::fired, this, &WatchSchedule::timerFired);
}

void WatchSchedule::setValues(const WatchValues& values)
{
    if (values.Enabled && (!m_values.Enabled || !m_lastEnd.isValid()))
        m_lastEnd = m_clock.now();
    m_values = values;
    plan();
}

void WatchSchedule::runStarted()
{
    m_running = true;
    plan();
}

void WatchSchedule::runEnded()
{
    m_running = false;
    m_lastEnd = m_clock.now();
    plan();
}

void WatchSchedule::setBoxOpen(bool open)
{
    m_boxOpen = open;
    plan();
}

QString WatchSchedule::nextRunText(const QDateTime& next)
{
    if (!next.isValid())
        return {};
    return QStringLiteral("次の自動取得 ") + next.toString(u"HH:mm");
}

QDateTime WatchSchedule::firstMomentFrom(const WatchValues& values, const QDateTime& earliest)
{
    if (!values.Enabled)
        return {};
    qint64 length = values.From.secsTo(values.To);
    if (length <= 0)
        length += 24 * 60 * 60;
    // Starting the day before finds the hours that began yesterday and run past midnight; a
    // week and a day reach the same weekday again.
    for (int offset = -1; offset <= 7; ++offset) {
        const QDate date = earliest.date().addDays(offset);
        if (!values.Days[std::size_t(WatchValues::dayIndex(date.dayOfWeek()))])
            continue;
        const QDateTime start(date, values.From);
        if (earliest < start.addSecs(length))
            return std::max(start, earliest);
    }
    return {};
}

void WatchSchedule::plan()
{
    if (!m_values.Enabled || m_running || m_boxOpen) {
        m_clock.disarm();
        setNext({});
        return;
    }
    const QDateTime now = m_clock.now();
    const QDateTime earliest = std::max(m_lastEnd.addSecs(qint64(m_values.IntervalMinutes) * 60), now);
    const QDateTime next = firstMomentFrom(m_values, earliest);
    if (!next.isValid())
        m_clock.disarm();
    else
        m_clock.arm(std::chrono::milliseconds(now.msecsTo(next)));
    setNext(next);
}

void WatchSchedule::timerFired()
{
    if (!m_next.isValid())
        return;
    if (m_clock.now() < m_next) {
        plan(); // a timer that came early, or a clock set back: wait for the rest
        return;
    }
    setNext({});
    emit due();
    // Nobody started a run: try again an interval from now rather than never.
    if (!m_running && !m_next.isValid()) {
        m_lastEnd = m_clock.now();
        plan();
    }
}

void WatchSchedule::setNext(const QDateTime& next)
{
    if (next == m_next && next.isValid() == m_next.isValid())
        return;
    m_next = next;
    emit nextRunChanged(m_next);
}
