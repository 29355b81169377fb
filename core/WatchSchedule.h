#pragma once

#include "core/WatchSettings.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class WatchClock;

// When the next automatic run is due: inside the hours on a chosen day, an interval after the
// last run ended, whoever started it, and never while a run or a box of one is open. It keeps
// one timer armed for that moment and nothing else between runs.
class WatchSchedule : public QObject
{
    Q_OBJECT
public:
    explicit WatchSchedule(WatchClock& clock, QObject* parent = nullptr);

    // Switching on counts as a run's end: the first automatic run comes an interval later.
    void setValues(const WatchValues& values);
    const WatchValues& values() const { return m_values; }

    void runStarted();
    void runEnded();
    void setBoxOpen(bool open);

    // Invalid while nothing is planned (off, no day chosen, a run or its box open).
    const QDateTime& nextRun() const { return m_next; }
    // "次の自動取得 HH:MM" for the status bar; empty when nothing is planned.
    static QString nextRunText(const QDateTime& next);

    // The first moment at or after earliest inside the hours of a chosen day. Hours whose end
    // is not after their start run past midnight and belong to the day they start on; equal
    // ends are the whole day.
    static QDateTime firstMomentFrom(const WatchValues& values, const QDateTime& earliest);

signals:
    // Time for an automatic run. Unless a run starts meanwhile, the next one is planned an
    // interval from now.
    void due();
    void nextRunChanged(const QDateTime& next);

private:
    void plan();
    void timerFired();
    void setNext(const QDateTime& next);

    WatchClock& m_clock;
    WatchValues m_values;
    QDateTime m_lastEnd; // the last run's end, or when the watch began
    QDateTime m_next;
    bool m_running = false;
    bool m_boxOpen = false;
};
