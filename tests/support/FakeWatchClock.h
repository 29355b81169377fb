#pragma once

#include "core/WatchClock.h"

#include <optional>

// A watch clock the test moves by hand: now() is what the test set, and the one timer fires
// only when the test says, so a day's schedule runs in milliseconds.
class FakeWatchClock : public WatchClock
{
public:
    explicit FakeWatchClock(const QDateTime& start);

    QDateTime now() const override { return m_now; }
    void arm(std::chrono::milliseconds delay) override;
    void disarm() override;

    void advance(qint64 msecs) { m_now = m_now.addMSecs(msecs); }
    // When the armed timer would fire; nullopt when none is armed.
    std::optional<QDateTime> deadline() const { return m_deadline; }
    int armCount() const { return m_armCount; }
    // Moves the clock to the deadline less early milliseconds and fires; false when unarmed.
    bool fire(qint64 early = 0);

private:
    QDateTime m_now;
    std::optional<QDateTime> m_deadline;
    int m_armCount = 0;
};
