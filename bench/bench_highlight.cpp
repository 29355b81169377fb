// The page view of a 10 MB page with change highlighting on against off, in one process,
// offscreen, medians of runs; the previous copy differs in a few hundred lines.
#include "bench/BenchMemo.h"
#include "bench/RaceCard.h"
#include "core/CachedPage.h"
#include "core/LineDiff.h"
#include "core/PrevCopy.h"
#include "ui/ChangeMarker.h"
#include "ui/controls/MemoOrvex.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    // Read before any display is needed, so that the usage shows without one.
    int runs = 9;
    if (argc > 1) {
        char* end = nullptr;
        const long n = std::strtol(argv[1], &end, 10);
        const bool help = !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h");
        if (help || argc > 2 || *end != '\0' || n < 1) {
            std::fprintf(help ? stdout : stderr,
                "usage: bench_highlight [RUNS]\n"
                "Shows a 10 MB page with change highlighting off and on, RUNS times each (default 9),\n"
                "and prints the medians; needs a display or QT_QPA_PLATFORM=offscreen.\n");
            return help ? 0 : 2;
        }
        runs = int(std::min(n, 1000L));
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t_w.html");
    int lines = 1000;
    QByteArray current;
    // Grown until the page is 10 MB, as the largest pages the view is held to.
    for (;;) {
        current = generateRaceCard(lines, 0);
        if (current.size() >= 10 * 1024 * 1024)
            break;
        lines = int(lines * (10.0 * 1024 * 1024 / current.size()) + 100);
    }
    QDir().mkpath(dir.path() + QStringLiteral("/prev"));
    for (const auto& [file, bytes] :
        { std::pair { path, current }, std::pair { PrevCopy::pathFor(path), generateRaceCard(lines, 2) } }) {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }

    TMemoOrvex memo;
    showBenchMemo(app, memo);

    // As the main window shows a page: read and cut, into the view, first paint; with highlighting
    // on the comparison starts before the paint and the marks follow when it is done.
    ChangeMarker marker(&memo);
    int changed = 0;
    QObject::connect(&marker, &ChangeMarker::compared, [&](int count, bool) { changed = count; });
    double marked = 0;
    const auto view = [&](bool highlight) {
        QElapsedTimer t;
        t.start();
        memo.setBlock(CachedPage::loadBlock(path));
        if (highlight)
            marker.compare(path);
        else
            marker.clear();
        memo.viewport()->repaint();
        const double shown = t.nsecsElapsed() / 1e6;
        while (marker.pending())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        memo.viewport()->repaint();
        marked = t.nsecsElapsed() / 1e6;
        return shown;
    };
    view(false); // warm the caches of both files and the glyph tables
    view(true);
    std::vector<double> off, on, onMarked;
    for (int i = 0; i < runs; ++i) {
        off.push_back(view(false));
        on.push_back(view(true));
        onMarked.push_back(marked);
    }
    const double a = median(off), b = median(on), c = median(onMarked);
    std::printf("page %.1f MB, %d block lines, %d lines changed, %d runs\n", current.size() / 1048576.0,
        lines, changed, runs);
    std::printf("page shown    off %.1f ms  on %.1f ms  ratio %.2f (goal <= 1.20)\n", a, b, b / a);
    std::printf("marks shown   on %.1f ms after the page view started (ratio to off %.2f)\n", c, c / a);
    return 0;
}
