/*
 * Runs WatchSchedule through scripted days on a fake clock, so hours of waiting cost no real time.
 * Each row of schedule_data() gives a start time, values, steps and the text expected after each
 * step; schedule() carries the steps out and compares both the planned run and the armed timer
 * after every one. firstMomentFrom() tests the search for an allowed moment by itself, and
 * nextRunText() the displayed text and the change signal. systemClockFires() is the one test that
 * waits on a real WatchClock.
 */
#include "core/WatchClock.h"
#include "core/WatchSchedule.h"
#include "tests/support/FakeWatchClock.h"

#include <QSignalSpy>
#include <QTest>

// Test columns keep their cells by metatype, so addColumn() and QFETCH need the type known to Qt.
Q_DECLARE_METATYPE(WatchValues)

namespace {

// 2026-12-19 is a Saturday.
QDateTime at(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second));
}

// Days run from Sunday at index 0 to Saturday at index 6, so the default "1000001" is the weekend.
// The interval is left at WatchValues' own default, the 10 minutes the rows below count with.
WatchValues watching(QTime from = QTime(9, 0), QTime to = QTime(17, 0), QByteArray days = "1000001")
{
    WatchValues v;
    v.Enabled = true;
    v.From = from;
    v.To = to;
    // Reads seven characters whatever the text's length, so a shorter string must not be passed.
    for (int i = 0; i < 7; ++i)
        v.Days[std::size_t(i)] = days.at(i) == '1';
    return v;
}

// The year is left out, so expected texts must stay within one year to be unambiguous; an invalid
// time, meaning nothing planned, becomes "-".
QString shown(const QDateTime& t)
{
    return t.isValid() ? t.toString(u"MM-dd HH:mm:ss") : QStringLiteral("-");
}

} // namespace

class TestWatchSchedule : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: schedule() runs once for every row that schedule_data()
    // adds.
    void schedule_data();
    void schedule();
    void firstMomentFrom_data();
    void firstMomentFrom();
    void nextRunText();
    void systemClockFires();
};

// Steps: "on" sets the row's values; "start"/"end" a manual run; "box"/"unbox" a run's box;
// "+N" lets N ms pass; "wait" lets time run to the timer, "early" fires it a second early;
// "interval N" changes the interval. A due signal starts a run at once, as the window does.
// After each step: "due " when the schedule asked for a run, then the next run or "-".
void TestWatchSchedule::schedule_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<WatchValues>("values");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    const WatchValues sat = watching();
    // The automatic run starts at 10:10:00 and ends 30 s later, so the next is counted from
    // 10:10:30 and not from the start.
    QTest::newRow("an interval after switching on, then after the automatic run's end")
        << at(19, 10, 0) << sat << QStringList { "on", "wait", "+30000", "end", "wait" }
        << QStringList { "12-19 10:10:00", "due -", "-", "12-19 10:20:30", "due -" };
    // Started at 10:02 and ended at 10:03: the plan for 10:10 is dropped at the start, and the end
    // plans 10:13.
    QTest::newRow("a manual run moves the next one")
        << at(19, 10, 0) << sat << QStringList { "on", "+120000", "start", "+60000", "end" }
        << QStringList { "12-19 10:10:00", "12-19 10:10:00", "-", "-", "12-19 10:13:00" };
    QTest::newRow("a run going when it would be due: counted from its end")
        << at(19, 10, 0) << sat << QStringList { "on", "start", "+3600000", "end" }
        << QStringList { "12-19 10:10:00", "-", "-", "12-19 11:10:00" };
    // The box closes at 10:15, after the planned 10:10 has passed. The plan becomes the present
    // moment, not a time in the past and not another full interval.
    QTest::newRow("a run's box open holds it; due at once when closed")
        << at(19, 10, 0) << sat << QStringList { "on", "box", "+900000", "wait", "unbox", "wait" }
        << QStringList { "12-19 10:10:00", "-", "-", "-", "12-19 10:15:00", "due -" };
    QTest::newRow("a timer that comes early waits for the rest")
        << at(19, 10, 0) << sat << QStringList { "on", "early", "wait" }
        << QStringList { "12-19 10:10:00", "12-19 10:10:00", "due -" };
    QTest::newRow("before the hours: at their start")
        << at(19, 7, 0) << sat << QStringList { "on", "wait" } << QStringList { "12-19 09:00:00", "due -" };
    // 16:50 plus 10 minutes is exactly 17:00, which no longer counts as inside, so the plan moves
    // to Sunday's start.
    QTest::newRow("the hours' end is outside them: next chosen day")
        << at(19, 16, 50) << sat << QStringList { "on" } << QStringList { "12-20 09:00:00" };
    QTest::newRow("a run ending after the hours: next chosen day")
        << at(19, 16, 0) << sat << QStringList { "on", "start", "+3300000", "end" }
        << QStringList { "12-19 16:10:00", "-", "-", "12-20 09:00:00" };
    QTest::newRow("Sunday evening waits for Saturday")
        << at(20, 17, 0) << sat << QStringList { "on" } << QStringList { "12-26 09:00:00" };
    QTest::newRow("not on a day left out")
        << at(21, 10, 0) << sat << QStringList { "on" } << QStringList { "12-26 09:00:00" };
    // Here "wait" has no timer to fire and must change nothing.
    QTest::newRow("no day chosen: nothing planned")
        << at(19, 10, 0) << watching(QTime(9, 0), QTime(17, 0), "0000000") << QStringList { "on", "wait" }
        << QStringList { "-", "-" };
    WatchValues off = sat;
    off.Enabled = false;
    QTest::newRow("off: nothing planned, runs change nothing")
        << at(19, 10, 0) << off << QStringList { "on", "start", "end" } << QStringList { "-", "-", "-" };
    // A new interval is counted from the same 10:00 as the old one, not from the change at 10:01:
    // 5 minutes give 10:05 and 120 give 12:00.
    QTest::newRow("the interval changed while waiting")
        << at(19, 10, 0) << sat << QStringList { "on", "+60000", "interval 5", "interval 120" }
        << QStringList { "12-19 10:10:00", "12-19 10:10:00", "12-19 10:05:00", "12-19 12:00:00" };
    QTest::newRow("an interval of 120 on a day of 5: once")
        << at(19, 10, 0) << sat << QStringList { "on", "interval 120", "start", "end" }
        << QStringList { "12-19 10:10:00", "12-19 12:00:00", "-", "12-19 12:00:00" };

    const WatchValues night = watching(QTime(22, 0), QTime(2, 0), "0000001");
    // 00:05 on Sunday is allowed though Sunday is not chosen, because the hours began on Saturday
    // at 22:00. The 105 minutes then bring the clock to 01:50 without firing the timer; an end
    // there gives 02:00, already outside, so the plan goes to the next Saturday.
    QTest::newRow("midnight: hours past it belong to the day they start")
        << at(19, 23, 55) << night << QStringList { "on", "wait", "end", "+6300000", "end" }
        << QStringList { "12-20 00:05:00", "due -", "12-20 00:15:00", "12-20 00:15:00", "12-26 22:00:00" };
    // Equal start and end times mean the whole day, not an empty span.
    const WatchValues wholeSat = watching(QTime(0, 0), QTime(0, 0), "0000001");
    QTest::newRow("midnight: whole day, next day left out")
        << at(19, 23, 55) << wholeSat << QStringList { "on" } << QStringList { "12-26 00:00:00" };
    const WatchValues wholeWeekend = watching(QTime(0, 0), QTime(0, 0), "1000001");
    QTest::newRow("midnight: whole days in a row run on across it") << at(19, 23,
        55) << wholeWeekend << QStringList { "on", "wait" } << QStringList { "12-20 00:05:00", "due -" };
}

// Interprets one row. A failed check returns from the function at once, so the first wrong step is
// the one reported.
void TestWatchSchedule::schedule()
{
    QFETCH(QDateTime, start);
    QFETCH(WatchValues, values);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    // The loop indexes both lists with the same i, so they must be equally long.
    QCOMPARE(steps.size(), expected.size());

    // Declared before the schedule that is built on it, so it is destroyed after it.
    FakeWatchClock clock(start);
    WatchSchedule schedule(clock);
    bool asked = false;
    // Called directly inside the signal, so the run has already started when the step's result is
    // read. That is why a due step expects "due -" and not the next time.
    connect(&schedule, &WatchSchedule::due, this, [&] {
        asked = true;
        schedule.runStarted();
    });
    // Kept across steps so that "interval N" changes one field and leaves the rest of the row's
    // values alone.
    WatchValues current; // off until "on"
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps.at(i);
        asked = false;
        if (step == QLatin1String("on")) {
            current = values;
            schedule.setValues(current);
        } else if (step == QLatin1String("start")) {
            schedule.runStarted();
        } else if (step == QLatin1String("end")) {
            schedule.runEnded();
        } else if (step == QLatin1String("box")) {
            schedule.setBoxOpen(true);
        } else if (step == QLatin1String("unbox")) {
            schedule.setBoxOpen(false);
        } else if (step == QLatin1String("wait")) {
            // The result is ignored on purpose: some rows wait with no timer armed and expect no
            // run.
            clock.fire();
        } else if (step == QLatin1String("early")) {
            // Unlike "wait", this step makes sense only with a timer armed, so a missing one fails
            // the row.
            QVERIFY(clock.fire(1000));
        } else if (step.startsWith(QLatin1String("interval "))) {
            current.IntervalMinutes = step.mid(9).toInt();
            schedule.setValues(current);
        } else if (step.startsWith(QLatin1Char('+'))) {
            clock.advance(step.mid(1).toLongLong());
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        const QString got = (asked ? QStringLiteral("due ") : QString()) + shown(schedule.nextRun());
        QVERIFY2(got == expected.at(i),
            qPrintable(QStringLiteral("after step %1 \"%2\": %3, expected %4")
                           .arg(i)
                           .arg(step, got, expected.at(i))));
        // The one timer is armed for exactly the next run, or not at all: no wake-ups between.
        if (schedule.nextRun().isValid())
            QCOMPARE(clock.deadline().value_or(QDateTime()), schedule.nextRun());
        else
            QVERIFY2(!clock.deadline(), "a timer armed with nothing planned");
    }
}

void TestWatchSchedule::firstMomentFrom_data()
{
    QTest::addColumn<WatchValues>("values");
    QTest::addColumn<QDateTime>("earliest");
    QTest::addColumn<QDateTime>("expected");
    const WatchValues sat = watching();
    // The extra millisecond shows that the moment comes back unrounded.
    QTest::newRow("inside: itself, to the millisecond")
        << sat << at(19, 12, 0).addMSecs(1) << at(19, 12, 0).addMSecs(1);
    QTest::newRow("at the hours' start") << sat << at(19, 9, 0) << at(19, 9, 0);
    QTest::newRow("one millisecond before their end")
        << sat << at(19, 17, 0).addMSecs(-1) << at(19, 17, 0).addMSecs(-1);
    const WatchValues night = watching(QTime(22, 0), QTime(2, 0), "0000001");
    // 01:00 on Saturday would lie in hours begun on Friday, which is not chosen, so the answer is
    // 22:00 the same day.
    QTest::newRow("Friday night's hours are not Saturday's") << night << at(19, 1, 0) << at(19, 22, 0);
    QTest::newRow("Saturday night's hours on Sunday morning") << night << at(20, 1, 59) << at(20, 1, 59);
    // The hours have just ended on the only chosen day, so the search has to reach a full seven
    // days ahead, from the 19th to the 26th.
    QTest::newRow("a week on, the same weekday")
        << watching(QTime(9, 0), QTime(17, 0), "0000001") << at(19, 17, 0) << at(26, 9, 0);
}

void TestWatchSchedule::firstMomentFrom()
{
    QFETCH(WatchValues, values);
    QFETCH(QDateTime, earliest);
    QFETCH(QDateTime, expected);
    QCOMPARE(WatchSchedule::firstMomentFrom(values, earliest), expected);
}

void TestWatchSchedule::nextRunText()
{
    // Seconds are dropped, not rounded: 09:05:30 shows as 09:05.
    QCOMPARE(WatchSchedule::nextRunText(at(19, 9, 5, 30)), QStringLiteral("次の自動取得 09:05"));
    QCOMPARE(WatchSchedule::nextRunText(QDateTime()), QString());

    // The panel hears of every change of plan, and of none that changes nothing.
    FakeWatchClock clock(at(19, 10, 0));
    WatchSchedule schedule(clock);
    QSignalSpy changes(&schedule, &WatchSchedule::nextRunChanged);
    schedule.setValues(watching());
    schedule.setValues(watching());
    schedule.runStarted();
    // One signal for the first plan and one for its removal at the start of the run; the repeated
    // setValues() adds none. Checked first, since the next lines index the recorded signals.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).at(0).toDateTime(), at(19, 10, 10));
    QVERIFY(!changes.at(1).at(0).toDateTime().isValid());
}

void TestWatchSchedule::systemClockFires()
{
    WatchClock clock;
    QSignalSpy fired(&clock, &WatchClock::fired);
    clock.arm(std::chrono::milliseconds(10));
    clock.arm(std::chrono::milliseconds(20)); // replaces the first: one firing
    // Runs the event loop until the signal comes; the ten seconds are a limit for a busy machine,
    // not the expected time.
    QVERIFY(fired.wait(10000));
    QCOMPARE(fired.size(), 1);
    // The two readings are taken one after the other and may fall on either side of a second,
    // hence the tolerance of one.
    QVERIFY(qAbs(clock.now().secsTo(QDateTime::currentDateTime())) <= 1);
}

// No window is needed, but the real timer needs the event loop of a core application.
QTEST_GUILESS_MAIN(TestWatchSchedule)
#include "test_watchschedule.moc"
