// Memory over 50 automatic runs back to back: the main window (offscreen, settings and cache of
// its own) watches a local server answering the sample service's pages, a generation further
// on each run (a line or two changed on every page), on a private bus with a recording
// notification service. The schedule's timer is fired through the clock seam as soon as the run
// before has ended, so no run waits five minutes. The sample service itself changes its pages
// once a second at most, while a run here takes milliseconds: its pages are served from here.
#include "core/CredentialStore.h"
#include "core/PageHistory.h"
#include "core/PageTable.h"
#include "tests/support/FakeWatchClock.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/NotificationService.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TestData.h"
#include "tools/SamplePages.h"
#include "ui/Main.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

long rssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

struct FolderSize
{
    qint64 bytes = 0;
    int files = 0;
};

FolderSize folderSize(const QString& folder)
{
    FolderSize size;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        size.bytes += it.fileInfo().size();
        ++size.files;
    }
    return size;
}

int fail(const char* what, const QString& why = QString())
{
    std::fprintf(stderr, "bench_watchruns: %s%s%s\n", what, why.isEmpty() ? "" : ": ", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 50;
    qint64 historyKib = 0; // 0: the program's own limit
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc && std::atoi(argv[i + 1]) >= 10) {
            runs = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--history-kib") && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            historyKib = std::atoi(argv[++i]);
        } else {
            std::printf("usage: bench_watchruns [--runs N] [--history-kib N]\n"
                        "  --runs: default 50, at least 10; --history-kib: a smaller history size limit\n"
                        "RSS and the history folder over N automatic runs of the sample service's\n"
                        "changing pages, fired one after another through the watch clock.\n");
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The bus comes first: the keyring client keeps the first bus it connects to.
    PrivateKeyring keyring;
    if (!keyring.start())
        return fail("no private keyring", keyring.error());
    QApplication app(argc, argv);

    NotificationService notices;
    if (!notices.start(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")))
        return fail("no notification service on the private bus");
    MainWindowFixture f(
        "[Watch]\r\nEnabled=1\r\nInterval=5\r\nFrom=00:00\r\nTo=00:00\r\nDays=1111111\r\nNotify=1\r\n");
    if (!CredentialStore(f.service).write("pw"))
        return fail("the password could not be stored in the private keyring");
    f.create();
    auto fake = std::make_unique<FakeWatchClock>(QDateTime::currentDateTime());
    FakeWatchClock* clock = fake.get();
    f.window->setWatchClock(std::move(fake));
    if (!f.show())
        return fail("the window was never exposed");
    const QString history = f.window->history().folder();
    if (historyKib > 0)
        f.window->history().setSizeLimit(historyKib * 1024);

    std::printf("%d automatic runs back to back: main window (offscreen) fetching the sample service's\n"
                "5 pages from a local server, one generation further each run (every page changed),\n"
                "each run fired through the clock seam when the one before ended; notices go to a\n"
                "recording service on a private bus.\n",
        runs);
    std::printf("  history: %s, size limit %lld KiB\n\n", qPrintable(history),
        historyKib > 0 ? qlonglong(historyKib) : qlonglong(PageHistory::SizeLimit / 1024));
    std::printf("  %4s  %9s  %12s  %13s  %7s  %9s\n", "run", "RSS KiB", "history KiB", "history files",
        "notices", "run ms");

    const QList<int> marks { 1, 10, 20, 30, 40, 50 };
    long rssAt10 = 0;
    long rssLast = 0;
    QElapsedTimer total;
    total.start();
    const QDateTime started = QDateTime::currentDateTime();
    for (int run = 1; run <= runs; ++run) {
        // The fixture server keeps every request it read, each in its read buffer; the window's
        // memory is what is measured, not that record.
        f.server.clearRequests();
        f.answerPages([run](int index) { return SamplePages::build(index, QDate::currentDate(), 0, run); });
        // Each copy a second of its own, in order and in the past, as runs minutes apart leave
        // them: the history names its copies after the second they were fetched.
        for (int i = 0; i < PageTable::size() && run > 1; ++i) {
            QFile file(f.cacheFile(i));
            if (!file.open(QIODevice::ReadOnly)
                || !file.setFileTime(started.addSecs(run - runs - 1), QFileDevice::FileModificationTime))
                return fail("could not set the time of", file.fileName());
        }
        QSignalSpy ended(&f.window->fetchRun(), &FetchRun::ended);
        QElapsedTimer took;
        took.start();
        if (!clock->fire())
            return fail("no run was planned", QString::number(run));
        if (!f.window->fetchRun().running() || !f.window->fetchRun().automatic())
            return fail("the timer started no automatic run", QString::number(run));
        if (ended.isEmpty() && !ended.wait(60000))
            return fail("the run did not end within a minute", QString::number(run));
        // Notices travel over the bus; the count is of those that have arrived by now.
        QCoreApplication::processEvents();
        const long rss = rssKib();
        if (run == 10)
            rssAt10 = rss;
        rssLast = rss;
        if (marks.contains(run) || run == runs) {
            const FolderSize size = folderSize(history);
            std::printf("  %4d  %9ld  %12.1f  %13d  %7lld  %9lld\n", run, rss, double(size.bytes) / 1024.0,
                size.files, qlonglong(notices.notices().size()), took.elapsed());
        }
    }
    const double totalSeconds = double(total.elapsed()) / 1000.0;

    const long allowed = std::max(rssAt10 / 10, 2048L);
    const long grew = rssLast - rssAt10;
    std::printf("\n  %d runs in %.1f s; RSS after run %d %+ld KiB against run 10 (allowed %ld KiB),"
                " %+.1f KiB a run\n",
        runs, totalSeconds, runs, grew, allowed, double(grew) / double(runs - 10));
    std::printf("%s\n", std::labs(grew) <= allowed ? "memory flat" : "memory NOT flat");
    return 0;
}
