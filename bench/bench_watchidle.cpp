// Wake-ups of the main thread while the automatic fetch waits for its next run, against the same
// event loop waiting with nothing armed and against a watcher that looks once a second.
// Each side runs the same QCoreApplication loop for the same time, ended by one single-shot
// timer; wake-ups are the thread's voluntary context switches over that time.
#include "core/WatchClock.h"
#include "core/WatchSchedule.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

long voluntarySwitches()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLong();
    }
    return -1;
}

// Runs the loop for seconds with setUp's objects alive; the switches it took.
long idle(int seconds, const std::function<void()>& setUp)
{
    setUp();
    const long before = voluntarySwitches();
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    return voluntarySwitches() - before;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::printf("usage: bench_watchidle [--seconds N]  (default 10)\n"
                        "Counts the main thread's wake-ups over N idle seconds on three sides.\n");
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    QCoreApplication app(argc, argv);

    const long bare = idle(seconds, [] {});

    WatchClock clock;
    WatchSchedule schedule(clock);
    const long watching = idle(seconds, [&] {
        WatchValues values;
        values.Enabled = true;
        values.IntervalMinutes = 10;
        values.From = QTime(0, 0);
        values.To = QTime(0, 0); // all day, every day: a run is planned 10 minutes out
        values.Days.fill(true);
        schedule.setValues(values);
    });
    const QString next = WatchSchedule::nextRunText(schedule.nextRun());
    schedule.setValues(WatchValues());

    QTimer poll;
    const long polling = idle(seconds, [&] { poll.start(1000); });
    poll.stop();

    std::printf("main-thread wake-ups over %d s idle (voluntary context switches)\n", seconds);
    std::printf("  %-52s %6ld\n", "event loop, nothing armed", bare);
    std::printf("  %-52s %6ld   (%s)\n", "watch on, next run armed 10 min out (one timer)", watching,
        qPrintable(next));
    std::printf("  %-52s %6ld\n", "reference: a watcher looking once a second", polling);
    return 0;
}
