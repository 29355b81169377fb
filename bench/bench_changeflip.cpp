// Flipping between two large pages with change highlighting on against comparing one of them
// once, offscreen, each in a process of its own: the pages are 62 MB of shuffled repeated race
// card lines (the slowest kind to compare), with previous copies shuffled otherwise.
// Prints each process's peak memory, CPU time, the comparisons it started, and how long it
// lives after its window closes (with a comparison still running in the flipping one).
#include "bench/BenchMemo.h"
#include "bench/RaceCard.h"
#include "core/CachedPage.h"
#include "core/PrevCopy.h"
#include "ui/ChangeMarker.h"
#include "ui/controls/MemoOrvex.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `bytes` of a race card's 2000 lines, each as often as the others, in an order given by the seed:
// a page and its previous copy hold the same lines, so no bound spares the edit search.
QByteArray shuffledPage(const CachedPage::Block& rows, qsizetype bytes, quint32 seed)
{
    std::vector<qsizetype> order;
    for (qsizetype size = 0; size < bytes; size += rows.line(order.size() % rows.size()).size() + 2)
        order.push_back(qsizetype(order.size()) % rows.size());
    for (qsizetype i = qsizetype(order.size()) - 1; i > 0; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(order[size_t(i)],
            order[size_t(((quint64(seed) << 16) ^ quint64(i) * 2654435761u) % quint64(i + 1))]);
    }
    QByteArray page("<html><body>\r\n<PRE>\r\n");
    page.reserve(bytes + 4096);
    for (qsizetype row : order) {
        page += rows.line(row);
        page += "\r\n";
    }
    return page + "</PRE>\r\n</body></html>\r\n";
}

struct Figures
{
    double peakMiB = 0;
    double cpuS = 0;
    double marksMs = -1; // from the first page shown to its marks; -1: closed before
    int started = 0;
    int cancelled = 0;
    double closedAt = 0; // CLOCK_MONOTONIC ms when the window was closed
};

// The child: shows the pages as the main window does (read and cut, into the view, compare).
Figures run(const QString paths[2], int flips, int gapMs)
{
    int argc = 1;
    char name[] = "bench_changeflip";
    char* argv[] = { name, nullptr };
    Figures f;
    {
        QApplication app(argc, argv);
        TMemoOrvex memo;
        showBenchMemo(app, memo);
        ChangeMarker marker(&memo);
        QObject::connect(&marker, &ChangeMarker::started, [&f] { ++f.started; });
        QObject::connect(&marker, &ChangeMarker::finished,
            [&f](const QString&, bool cancelled) { f.cancelled += cancelled ? 1 : 0; });
        const double start = nowMs();
        const auto show = [&](int page) {
            memo.setBlock(CachedPage::loadBlock(paths[page]));
            marker.compare(paths[page]);
        };
        const auto close = [&] {
            f.closedAt = nowMs();
            memo.close(); // the last window: the event loop ends, the marker goes with the window
        };
        QObject::connect(&marker, &ChangeMarker::compared, [&] {
            f.marksMs = nowMs() - start;
            if (flips == 0)
                close();
        });
        show(0);
        int flipped = 0;
        QTimer flipper;
        QObject::connect(&flipper, &QTimer::timeout, [&] {
            show(++flipped % 2);
            if (flipped == flips) {
                flipper.stop();
                close(); // while the last page's comparison still runs
            }
        });
        if (flips > 0)
            flipper.start(gapMs);
        app.exec();
    }
    f.peakMiB = peakMiB();
    f.cpuS = cpuSeconds();
    return f;
}

} // namespace

int main(int argc, char* argv[])
{
    qsizetype pageMB = 62;
    int flips = 12;
    int gapMs = 250;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("usage: bench_changeflip [--mb N] [--flips N] [--gap MS]\n"
                        "Flips N times (default 12, every 250 ms) between 関西直前 and 関西パドック of N MB\n"
                        "(default 62) with highlighting on, closing the window after the last flip, against\n"
                        "showing one page until its marks are on; prints peak memory, CPU and exit time.\n");
            return 0;
        }
        if (i + 1 < argc && !std::strcmp(argv[i], "--mb"))
            pageMB = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && !std::strcmp(argv[i], "--flips"))
            flips = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && !std::strcmp(argv[i], "--gap"))
            gapMs = std::max(0, std::atoi(argv[++i]));
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QTemporaryDir dir;
    const QString paths[2]
        = { dir.path() + QStringLiteral("/t_w.html"), dir.path() + QStringLiteral("/p_w.html") };
    QDir().mkpath(dir.path() + QStringLiteral("/prev"));
    {
        const CachedPage::Block rows = CachedPage::cutBlock(generateRaceCard(2000, 0));
        quint32 seed = 1;
        for (const QString& path : paths) {
            for (const QString& file : { path, PrevCopy::pathFor(path) }) {
                const QByteArray bytes = shuffledPage(rows, pageMB << 20, seed++);
                QFile out(file);
                if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
            }
        }
    }

    std::printf("pages of %lld MB, shuffled repeated lines, previous copies shuffled otherwise, offscreen\n",
        (long long)pageMB);
    std::printf("%-44s %9s %7s %9s %8s %10s %10s\n", "process", "peak MiB", "CPU s", "marks ms", "started",
        "cancelled", "exit ms");
    std::fflush(stdout);
    const auto child = [&](const char* what, int childFlips) {
        int pipeFd[2];
        if (pipe(pipeFd) != 0)
            return false;
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeFd[0]);
            const Figures f = run(paths, childFlips, gapMs);
            const bool ok = write(pipeFd[1], &f, sizeof f) == ssize_t(sizeof f);
            _exit(ok ? 0 : 1);
        }
        close(pipeFd[1]);
        Figures f;
        const bool got = read(pipeFd[0], &f, sizeof f) == ssize_t(sizeof f);
        close(pipeFd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        const double exitMs = nowMs() - f.closedAt;
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%-44s failed\n", what);
            return false;
        }
        std::printf("%-44s %9.0f %7.1f %9.0f %8d %10d %10.0f\n", what, f.peakMiB, f.cpuS, f.marksMs,
            f.started, f.cancelled, exitMs);
        std::fflush(stdout);
        return true;
    };
    const QByteArray flipping = QStringLiteral("flip %1 times, close at the last (goal)").arg(flips).toUtf8();
    if (!child("one page until its marks, then close", 0) || !child(flipping.constData(), flips))
        return 1;
    std::printf("goal: the flipping process peaks no higher than the one-page process, and ends within\n"
                "1000 ms of its window closing\n");
    return 0;
}
