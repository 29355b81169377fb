// Page view of a large page against `sed | iconv`, both timed from spawn to exit, offscreen, medians
// of runs. Without arguments it generates 1 MB, 10 MB and 50 MB pages and drives both sides; with
// "--load FILE shown|ready|scroll" it is the child that loads one page into a TMemoOrvex.
#include "bench/BenchMemo.h"
#include "core/CachedPage.h"
#include "ui/controls/MemoOrvex.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to each spawned program, so the QT_QPA_PLATFORM that main sets reaches the view
// processes.
extern char** environ;

namespace {

// Resident memory now, in MiB.
double residentMiB()
{
    // The second number in statm is the resident size in pages: 25600 pages of 4096 bytes are 100
    // MiB.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Parent and child both use this clock, which is what lets main subtract its own spawn time from a
// time the child printed.
double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A race card table: full-width names, half-width katakana and digits, as the member pages hold.
QByteArray generatePage(int blockLines)
{
    // The bounds given to next() below are the lengths of these tables: 8 horses, 6 jockeys and 6
    // marks. Shortening a table without lowering its bound would read past the end.
    static const char16_t* horses[] = { u"キタサンブラック", u"ドウデュース", u"ｲｸｲﾉｯｸｽ",
        u"リバティアイランド", u"ｼﾞｬｽﾃｨﾝﾐﾗﾉ", u"タスティエーラ", u"ソールオリエンス", u"ﾍﾞﾗｼﾞｵｵﾍﾟﾗ" };
    static const char16_t* jockeys[]
        = { u"武豊", u"川田将雅", u"ﾙﾒｰﾙ", u"戸崎圭太", u"横山武史", u"松山弘平" };
    static const char16_t* marks[] = { u"◎", u"○", u"▲", u"△", u"×", u"　" };
    // The same encoding that iconv is told to read as CP932. Plain ASCII pieces, such as the tags
    // and line ends, have the same bytes in it and are appended without the encoder.
    QStringEncoder encoder("windows-31j");
    QByteArray page = encoder.encode(u"<html><head><title>直前情報</title></head><body>\r\n");
    for (int i = 0; i < 12; ++i)
        page += encoder.encode(u"<p>お知らせ：本日の開催は予定どおり行います。</p>\r\n");
    // This tag and its closing one are what the sed range looks for, so their spelling must match
    // the pattern in main.
    page += "<PRE>\r\n";
    // A fixed seed makes the page depend on blockLines alone, so separate invocations time the
    // same bytes.
    quint32 seed = 12345;
    const auto next = [&seed](quint32 n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the upper 16 are used.
        // With n = 8 the result is 0 to 7.
        return (seed >> 16) % n;
    };
    for (int i = 0; i < blockLines; ++i) {
        // One row: a number from 1 to 18, the padded horse name, a mark, the padded jockey name, a
        // weight from 54.0 to 58.0, a time from 1:32.0 to 1:35.9 and odds from 0.0 to 29.9. A
        // negative field width pads on the right.
        const QString line = QStringLiteral("%1 %2 %3 %4 %5.0 %6 %7")
                                 .arg(i % 18 + 1, 2)
                                 .arg(QString::fromUtf16(horses[next(8)]), -9, QChar(u'　'))
                                 .arg(QString::fromUtf16(marks[next(6)]))
                                 .arg(QString::fromUtf16(jockeys[next(6)]), -5)
                                 .arg(54 + next(5))
                                 .arg(QStringLiteral("1:%1.%2").arg(32 + next(4)).arg(next(10)))
                                 .arg(next(300) / 10.0, 4, 'f', 1);
        page += encoder.encode(line);
        page += "\r\n";
    }
    page += "</PRE>\r\n</body></html>\r\n";
    return page;
}

// The child: one page into one view, then report the phases on stdout.
int loadChild(int argc, char* argv[])
{
    // Taken once main is running, so the "startup" figure leaves out the launch of the process;
    // the parent's wall time includes it.
    const double start = nowMs();
    QApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    // "shown" stops after the layout, while "ready" and "scroll" both go on to the end of the
    // page.
    const bool untilReady = qstrcmp(argv[3], "shown") != 0;

    TMemoOrvex memo;
    showBenchMemo(app, memo);
    // Start-up ends with the empty window drawn, so that its backing store counts as start-up.
    memo.viewport()->repaint();
    const double shown = nowMs();
    // The baseline for both memory figures, taken before the page is read, so that Qt's own
    // start-up memory is not charged to the page.
    const double startMiB = residentMiB();

    CachedPage::Block block = CachedPage::loadBlock(path);
    const double read = nowMs();
    const qsizetype lineCount = block.size();
    // Fetched before the block is moved into the memo; the check after Ctrl+End needs it.
    const QByteArray lastLine = lineCount ? block.line(lineCount - 1).toByteArray() : QByteArray();
    memo.setBlock(std::move(block));
    const double set = nowMs();
    // Painted at once, as the event loop would next; the rest of the layout comes after it.
    memo.viewport()->repaint();
    const double painted = nowMs();
    app.processEvents();
    const double laidOut = nowMs();
    if (!untilReady) {
        // ru_maxrss is the peak of the whole process in KiB on Linux. Dividing by 1024 and taking
        // off startMiB gives the peak above start-up.
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        // The monotonic clock is the system's, so the parent can tell when the screen was painted.
        std::printf("paintedAt %.3f ", painted);
        // Continues the line begun with paintedAt as name and value pairs. The parent reads
        // paintedAt by its position and finds the rest by the word "startup", so that order and
        // that name must stay.
        std::printf("startup %.1f read+cut %.1f setBlock %.1f firstPaint %.1f restLaidOut %.1f heldMiB %.1f "
                    "peakAboveStartMiB %.1f\n",
            shown - start, read - shown, set - read, painted - set, laidOut - painted,
            residentMiB() - startMiB, usage.ru_maxrss / 1024.0 - startMiB);
        return 0;
    }

    // Ready means the scroll range is final: Ctrl+End lands on the last line and paints it.
    QKeyEvent toEnd(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    // sendEvent returns only after the key has been handled; the processEvents after it runs
    // whatever the key press left queued.
    QApplication::sendEvent(&memo, &toEnd);
    app.processEvents();
    memo.viewport()->repaint();
    const double ready = nowMs();
    QScrollBar* bar = memo.verticalScrollBar();
    // A time counts only if the view really reached the end: the bar at its maximum and the last
    // displayed line equal to the last line of the block. An empty block fails as well, and the
    // exit code 1 ends the parent's benchmark.
    if (lineCount == 0 || bar->value() != bar->maximum()
        || memo.displayLine(memo.displayLineCount() - 1) != lastLine)
        return 1;
    if (qstrcmp(argv[3], "scroll") != 0) {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("endShown %.1f peakMiB %.0f\n", ready - painted, usage.ru_maxrss / 1024.0);
        return 0;
    }
    // Ctrl+End left the bar at the bottom, so paging has to begin from the top again.
    bar->setValue(0);

    // Page down with the scroll bar as a reader does, then jump about as a dragged thumb does.
    const auto timed = [&](int steps, auto nextValue) {
        double worst = 0;
        const double begin = nowMs();
        for (int i = 0; i < steps; ++i) {
            const double t = nowMs();
            bar->setValue(nextValue(i));
            // repaint draws before it returns, so each step's time contains its painting; update
            // would only queue it and merge several steps.
            memo.viewport()->repaint();
            worst = std::max(worst, nowMs() - t);
        }
        // The mean shows the usual cost of a step, and the worst shows a single stall that the
        // mean would hide.
        return std::pair { (nowMs() - begin) / steps, worst };
    };
    // A scroll bar limits its value to the maximum, so on a page shorter than 2000 screens the
    // remaining steps stay at the bottom.
    const auto [pageMean, pageWorst] = timed(2000, [&](int) { return bar->value() + bar->pageStep(); });
    quint32 seed = 7;
    const auto [jumpMean, jumpWorst] = timed(200, [&](int) {
        seed = seed * 1103515245u + 12345u;
        // The + 1 lets the maximum itself be hit: with a maximum of 199 the positions are 0 to
        // 199. The fixed seed repeats the same jumps for the same range.
        return int((seed >> 8) % quint32(bar->maximum() + 1));
    });
    std::printf("pageDown %.2f pageDownWorst %.2f jump %.2f jumpWorst %.2f\n", pageMean, pageWorst, jumpMean,
        jumpWorst);
    return 0;
}

// The result of one spawn or spawnPipeline. Only spawn fills the output, since the pipeline's goes
// to /dev/null; main reuses one object, so values must be taken out before the next call.
struct Run
{
    double startMs = 0;
    double wallMs = 0;
    QByteArray output;
};

// The pointers lead into the arrays of args, which must therefore outlive the result and stay
// unchanged. The closing null is how the spawn calls find the end of the list.
std::vector<char*> argvOf(const std::vector<QByteArray>& args)
{
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    return argv;
}

// Runs one program to its end and collects its stdout. It returns true only for a normal exit with
// code 0; a signal, another code or a failed start gives false.
bool spawn(const std::vector<QByteArray>& args, Run& run)
{
    std::vector<char*> argv = argvOf(args);
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child in the order they were added: the pipe's write end becomes
    // stdout, then the unused read end is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    const double start = nowMs();
    run.startMs = start;
    pid_t pid;
    // posix_spawn takes args[0] as a path and does not search PATH, unlike the posix_spawnp used
    // for sed and iconv.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end before reading, or the loop below would never see the
    // end of the output.
    close(pipeFd[1]);
    if (rc != 0) {
        close(pipeFd[0]);
        return false;
    }
    run.output.clear();
    char buf[512];
    // Read to the end before waiting: a child that filled the pipe would block in its write while
    // the parent blocked in waitpid.
    for (ssize_t n; (n = read(pipeFd[0], buf, sizeof buf)) > 0;)
        run.output.append(buf, n);
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.wallMs = nowMs() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `first | second > /dev/null` without a shell: from the first spawn until both are reaped.
bool spawnPipeline(const std::vector<QByteArray>& first, const std::vector<QByteArray>& second, Run& run)
{
    std::vector<char*> argv1 = argvOf(first);
    std::vector<char*> argv2 = argvOf(second);
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return false;
    posix_spawn_file_actions_t one, two;
    posix_spawn_file_actions_init(&one);
    posix_spawn_file_actions_adddup2(&one, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&one, pipeFd[0]);
    posix_spawn_file_actions_addclose(&one, pipeFd[1]);
    posix_spawn_file_actions_init(&two);
    posix_spawn_file_actions_adddup2(&two, pipeFd[0], 0);
    posix_spawn_file_actions_addclose(&two, pipeFd[0]);
    // The second program closes its copy of the write end too; if it kept it, its own stdin would
    // never end.
    posix_spawn_file_actions_addclose(&two, pipeFd[1]);
    posix_spawn_file_actions_addopen(&two, 1, "/dev/null", O_WRONLY, 0);
    const double start = nowMs();
    run.startMs = start;
    pid_t pid1 = 0, pid2 = 0;
    const int rc1 = posix_spawnp(&pid1, argv1[0], &one, nullptr, argv1.data(), environ);
    const int rc2 = posix_spawnp(&pid2, argv2[0], &two, nullptr, argv2.data(), environ);
    // The parent's copies go before the waits. An open write end would keep the second program
    // waiting for input, and an open read end would leave the first one stuck on a full pipe if
    // the second had not started.
    close(pipeFd[0]);
    close(pipeFd[1]);
    posix_spawn_file_actions_destroy(&one);
    posix_spawn_file_actions_destroy(&two);
    int status1 = 0, status2 = 0;
    // Only a program that started has a valid pid to wait for; the other's stays 0.
    if (rc1 == 0)
        waitpid(pid1, &status1, 0);
    if (rc2 == 0)
        waitpid(pid2, &status2, 0);
    run.wallMs = nowMs() - start;
    return rc1 == 0 && rc2 == 0 && WIFEXITED(status1) && WEXITSTATUS(status1) == 0 && WIFEXITED(status2)
        && WEXITSTATUS(status2) == 0;
}

// Takes a copy to sort. Eleven values give the sixth, an even count the upper of the middle two,
// and an empty vector 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Medians of the "name value" pairs that the child printed.
std::map<QByteArray, double> medianFields(const std::vector<QByteArray>& outputs)
{
    std::map<QByteArray, std::vector<double>> all;
    for (const QByteArray& out : outputs) {
        // simplified turns line ends and runs of spaces into single spaces, so that names and
        // values strictly alternate after the split.
        const QList<QByteArray> words = out.simplified().split(' ');
        for (qsizetype i = 0; i + 1 < words.size(); i += 2)
            all[words.at(i)].push_back(words.at(i + 1).toDouble());
    }
    std::map<QByteArray, double> result;
    // The map is ordered by name, so the report lists the phases alphabetically and not in the
    // order they ran.
    for (auto& [name, values] : all)
        result[name] = median(values);
    return result;
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char* argv[])
{
    // Checked before anything else, because the benchmark starts this same program again as its
    // child.
    if (argc == 4 && qstrcmp(argv[1], "--load") == 0)
        return loadChild(argc, argv);

    if (argc > 1 && (qstrcmp(argv[1], "--help") == 0 || qstrcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: bench_pageview [RUNS]\n"
                   "The page view of 1, 10 and 50 MB pages against sed | iconv, offscreen, as whole\n"
                   "processes timed from spawn to exit; medians of RUNS runs (11).\n",
            stdout);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    // Set in the parent, which creates no QApplication itself, so that the children inherit it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QByteArray self = QFile::encodeName(QString::fromLocal8Bit(argv[0]));
    std::printf("sed | iconv   sed -n '/<PRE>/,/<\\/PRE>/p' PAGE | iconv -f CP932 -t UTF-8 > /dev/null: two\n"
                "              processes on a pipe, no shell; the block cut out and all of it decoded\n"
                "view          a TMemoOrvex in an 800 x 600 window: Qt start-up, the page read and its\n"
                "              block cut, set, the first screen painted, the rest laid out, exit\n"
                "first screen  the same runs, from spawn until the page's first screen is painted\n"
                "ready         a run of its own that also goes to the end (Ctrl+End) and paints it\n\n");

    // One page size and its medians, kept past the loop for the growth lines at the end.
    struct Size
    {
        const char* label;
        int lines;
        double pipeline = 0, shown = 0, ready = 0, peak = 0;
        qsizetype bytes = 0;
    };
    // The labels are nominal; the actual size follows from the line count and is stored in bytes.
    std::vector<Size> sizes { { "1 MB", 20000 }, { "10 MB", 200000 }, { "50 MB", 1000000 } };
    for (Size& size : sizes) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("t_w_%1.html").arg(size.lines));
        const QByteArray page = generatePage(size.lines);
        size.bytes = page.size();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size())
            return 1;
        // Closing writes out what QFile still buffers, so the children find the complete page.
        file.close();
        const QByteArray filePath = QFile::encodeName(path);
        const std::vector<QByteArray> sed { "sed", "-n", "/<PRE>/,/<\\/PRE>/p", filePath };
        const std::vector<QByteArray> iconv { "iconv", "-f", "CP932", "-t", "UTF-8" };

        std::vector<double> pipeMs, shownMs, paintedMs, readyMs;
        std::vector<QByteArray> shownOut, readyOut, scrollOut;
        Run run;
        // One warm-up of each, so that font and page caches are as in daily use.
        spawnPipeline(sed, iconv, run);
        // The results of the warm-up are not looked at; the first counted run overwrites them.
        spawn({ self, "--load", filePath, "ready" }, run);
        for (int i = 0; i < runs; ++i) {
            // The pipeline and the view take turns within each round, so a slow spell of the
            // machine falls on both sides and not on one alone.
            if (!spawnPipeline(sed, iconv, run))
                return 1;
            pipeMs.push_back(run.wallMs);
            if (!spawn({ self, "--load", filePath, "shown" }, run))
                return 1;
            shownMs.push_back(run.wallMs);
            const QList<QByteArray> words = run.output.simplified().split(' ');
            // Word 0 is paintedAt and word 1 its clock time: painted at 5300.5 after a spawn at
            // 5100.0 gives 200.5 ms.
            paintedMs.push_back(words.value(1).toDouble() - run.startMs);
            // Drops the paintedAt pair, since a median of absolute clock times would say nothing.
            shownOut.push_back(run.output.mid(run.output.indexOf("startup")));
            if (!spawn({ self, "--load", filePath, "ready" }, run))
                return 1;
            readyMs.push_back(run.wallMs);
            readyOut.push_back(run.output);
            // Scrolling is measured in the first three rounds at most, and a failed scroll run is
            // left out instead of ending the benchmark.
            if (i < 3 && spawn({ self, "--load", filePath, "scroll" }, run))
                scrollOut.push_back(run.output);
        }
        size.pipeline = median(pipeMs);
        size.shown = median(shownMs);
        const double firstScreen = median(paintedMs);
        size.ready = median(readyMs);

        std::printf("%s page (%lld bytes, %d block lines), medians of %d runs, from spawn:\n", size.label,
            static_cast<long long>(page.size()), size.lines, runs);
        const std::map<QByteArray, double> shownFields = medianFields(shownOut);
        // at() throws if the name is missing, so it must match the name that loadChild prints.
        // There is at least one output, as runs is 1 or more.
        size.peak = shownFields.at("peakAboveStartMiB");
        const double pageMiB = page.size() / (1024.0 * 1024.0);
        const double ratio = size.shown / size.pipeline;
        std::printf("  sed | iconv, to exit             %8.1f ms\n", size.pipeline);
        std::printf("  view, to exit                    %8.1f ms  (%.2fx the pipeline", size.shown, ratio);
        // The speed goal is judged for the 10 MB and 50 MB pages only; the 1 MB page shows its
        // ratio without a verdict.
        if (size.lines >= 200000)
            std::printf("; goal <= 0.70x: %s", verdict(ratio <= 0.7));
        std::printf(")\n");
        std::printf("  view, first screen painted       %8.1f ms  (%.2fx the pipeline)\n", firstScreen,
            firstScreen / size.pipeline);
        std::printf("  view, ready at the end, to exit  %8.1f ms\n", size.ready);
        // A peak of 14 MiB for a 10 MiB page is 1.40x and meets the goal, while 16 MiB is 1.60x
        // and misses it.
        std::printf(
            "  peak above start-up              %8.1f MiB (%.2fx the page's %.1f MiB; goal <= 1.5x: %s)\n",
            size.peak, size.peak / pageMiB, pageMiB, verdict(size.peak / pageMiB <= 1.5));
        std::printf("  inside the view process (ms):");
        for (const auto& [name, value] : shownFields)
            std::printf(" %s %.1f", name.constData(), value);
        for (const auto& [name, value] : medianFields(readyOut))
            std::printf(" %s %.1f", name.constData(), value);
        std::printf("\n  scrolling once ready (ms per step, median of 3):");
        for (const auto& [name, value] : medianFields(scrollOut))
            std::printf(" %s %.2f", name.constData(), value);
        std::printf("\n");
    }
    // Starts at 1 because each size is compared with the one before it. If the view goes from 100
    // to 400 ms while the page grows tenfold, its factor is x4.0 beside the page's x10.0.
    for (size_t i = 1; i < sizes.size(); ++i) {
        const Size& small = sizes[i - 1];
        const Size& large = sizes[i];
        std::printf("growth %s -> %s (page x%.1f): sed | iconv x%.1f, view x%.1f, ready x%.1f, peak x%.1f\n",
            small.label, large.label, double(large.bytes) / small.bytes, large.pipeline / small.pipeline,
            large.shown / small.shown, large.ready / small.ready, large.peak / small.peak);
    }
    return 0;
}
