// One headless fetch run of the five pages, the way the fetch command does it, for timing as a
// whole process. Usage: bench_fetch BASEURL OUTDIR [USER PASSWORD]
// Prints on stdout, in CLOCK_MONOTONIC microseconds: entry to main, QCoreApplication ready,
// downloads started, downloads ended; the driver splits the process's wall time with them.

#include "core/FetchRun.h"
#include "core/PageTable.h"
#include "core/http/HttpCli.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <chrono>
#include <cstdio>

namespace {

long long monotonicUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    const long long entered = monotonicUs();
    QCoreApplication app(argc, argv);
    const long long appReady = monotonicUs();
    if (argc != 3 && argc != 5) {
        std::fputs("usage: bench_fetch BASEURL OUTDIR [USER PASSWORD]\n", stderr);
        return 2;
    }
    const QByteArray baseUrl = argv[1];
    const QString outDir = QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + QLatin1Char('/');

    THttpCli client;
    client.setUsername(argc == 5 ? QByteArray(argv[3]) : QByteArray("demo"));
    client.setPassword(argc == 5 ? QByteArray(argv[4]) : QByteArray("demo"));
    const PageTable pages;

    const long long started = monotonicUs();
    for (int i = 0; i < PageTable::size(); ++i) {
        const QByteArray url
            = baseUrl + ExpandUrlTemplate(pages[i].UrlTemplate, QDateTime::currentDateTime());
        DownloadResult result;
        try {
            result = FetchRun::downloadPage(client, url, outDir + QString::fromLatin1(pages[i].FileName));
        } catch (const EError& e) {
            std::fprintf(stderr, "bench_fetch: %s\n", qPrintable(e.message()));
            return 1;
        }
        if (result.status != DownloadStatus::Success) {
            std::fprintf(
                stderr, "bench_fetch: %s: %d %s\n", url.constData(), result.code, qPrintable(result.message));
            return 1;
        }
    }
    std::printf("%lld %lld %lld %lld\n", entered, appReady, started, monotonicUs());
    return 0;
}
