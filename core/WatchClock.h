#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>

// The clock and the one timer the automatic fetch runs on; a test puts a clock of its own in
// its place, so that a day of runs takes milliseconds.
class WatchClock : public QObject
{
    Q_OBJECT
public:
    explicit WatchClock(QObject* parent = nullptr);

    virtual QDateTime now() const;
    // Fires once after delay; arming again replaces the earlier wait.
    virtual void arm(std::chrono::milliseconds delay);
    virtual void disarm();

signals:
    void fired();

private:
    QTimer m_timer;
};
