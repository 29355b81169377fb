// The line diff against the goal of staying linear: a race card of 50, 75 and 150 MB against its
// previous copy (every 997th row's weight changed, every 4999th row gone), each size in a process
// of its own; time per MB of the current page and the comparison's peak memory beside the pages'.
#include "bench/RaceCard.h"
#include "core/CachedPage.h"
#include "core/LineDiff.h"

#include <QList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double MiB = 1024.0 * 1024.0;

// CLOCK_MONOTONIC is not moved when the system time is set, so the difference of two calls is a
// true duration. For example, 2 s and 500000000 ns give 2500 ms.
double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char* field)
{
    // The file is opened anew on each call, because the kernel writes out the current figures when
    // it is read.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        // Keys in this file end in a colon, which the comparison leaves off: of "VmRSS:" the first
        // five characters are held against "VmRSS". The whole key must match, not just its
        // beginning.
        if (key.size() > 1 && key.compare(0, key.size() - 1, field) == 0) {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        // Drops the rest of the line, so that the next word read is a key again and not a value or
        // unit.
        status.ignore(1 << 16, '\n');
    }
    // Reached when the field is absent or the file could not be read.
    return -1;
}

// The peak resident size starts again from what is resident now.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The flush sends the byte to the kernel here, so a refused write shows in the result instead
    // of being lost in the destructor.
    return bool(clear.flush());
}

// Sorts its own copy, so the caller's order stays. Three values give the middle one, four give the
// upper of the middle two; the vector must not be empty, which main ensures by keeping runs at 1
// or more.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Travels from child to parent as raw bytes through a pipe, so it must stay trivially copyable: a
// string, list or pointer in it would mean nothing in the other process.
struct Figures
{
    double pageMiB = 0;
    double bothMiB = 0;
    qsizetype lines = 0;
    int changed = 0;
    double ms = 0;
    double peakMiB = 0;
};

// Runs in a child: both pages cut as the program holds them, then the comparison timed.
Figures measure(int sizeMB, int runs)
{
    const int lines = raceCardLinesFor(qsizetype(sizeMB * MiB));
    QByteArray previousPage = generateRaceCard(lines, 2);
    QByteArray currentPage = generateRaceCard(lines, 0);
    Figures f;
    // The sizes are taken before the pages are moved into cutBlock, after which the arrays can no
    // longer be relied on to hold them.
    f.pageMiB = currentPage.size() / MiB;
    f.bothMiB = (previousPage.size() + currentPage.size()) / MiB;
    const CachedPage::Block previous = CachedPage::cutBlock(std::move(previousPage));
    const CachedPage::Block current = CachedPage::cutBlock(std::move(currentPage));
    f.lines = current.size();
    std::vector<double> times;
    double peak = 0;
    for (int i = 0; i < runs; ++i) {
        // Both blocks are resident by now, so this baseline leaves only what the comparison adds:
        // 400 MiB before and a peak of 520 give 120.
        const double before = statusMiB("VmRSS");
        if (!resetPeak())
            std::fprintf(stderr, "cannot reset the peak resident size\n");
        const double start = nowMs();
        const LineChanges changes = LineDiff::compare(previous, current);
        times.push_back(nowMs() - start);
        // The largest peak of all runs is kept, whereas the time is reported as a median.
        peak = std::max(peak, statusMiB("VmHWM") - before);
        f.changed = changes.changedCount;
    }
    f.ms = median(times);
    f.peakMiB = peak;
    return f;
}

} // namespace

int main(int argc, char* argv[])
{
    int runs = 3;
    QList<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("usage: bench_linediff [--runs N] [MB ...]\n"
                        "Compares a race card of each size (default 50 75 150 MB) with its previous copy\n"
                        "and prints ms per MB of the page and the comparison's peak memory.\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            sizes << std::max(1, std::atoi(argv[i]));
    }
    if (sizes.isEmpty())
        sizes = { 50, 75, 150 };
    std::printf("LineDiff::compare on two cut blocks in memory (as the view holds them), median of %d runs;\n"
                "peak = highest resident size during the comparison minus the size before it\n",
        runs);
    std::printf("%8s %9s %10s %8s %9s %9s %12s %12s\n", "page MB", "lines", "changed", "ms", "ms/MB",
        "(goal)", "peak MiB", "(goal 2x both)");
    std::fflush(stdout);
    for (int size : sizes) {
        int pipeFd[2];
        if (pipe(pipeFd) != 0)
            return 1;
        // The pages are built only in the child, so memory left over from one size cannot blur the
        // figures of the next.
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFd[0]);
            const Figures f = measure(size, runs);
            const bool ok = write(pipeFd[1], &f, sizeof f) == ssize_t(sizeof f);
            // _exit skips the stdio flush and the exit handlers that the child inherited from the
            // parent.
            _exit(ok ? 0 : 1);
        }
        // With the parent's write end closed, a child that dies before writing makes the read
        // return 0 rather than block for good.
        close(pipeFd[1]);
        Figures f;
        const bool got = read(pipeFd[0], &f, sizeof f) == ssize_t(sizeof f);
        close(pipeFd[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%8d  failed\n", size);
            return 1;
        }
        // The memory goal is twice both pages together: two pages of 50 MiB allow 200 MiB.
        std::printf("%8.1f %9lld %10d %8.0f %9.2f %9s %12.0f %12.0f\n", f.pageMiB, (long long)f.lines,
            f.changed, f.ms, f.ms / f.pageMiB, "<= 10", f.peakMiB, 2 * f.bothMiB);
        std::fflush(stdout);
    }
    return 0;
}
