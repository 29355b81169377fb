// One headless fetch run of the five pages, driven by FetchRun as the fetch command drives it, for
// timing as a whole process. Usage: bench_fetch BASEURL OUTDIR [USER PASSWORD]
// Prints on stdout, in CLOCK_MONOTONIC microseconds: entry to main, QCoreApplication ready,
// run started, run ended (every page on disk and in place); the driver splits the process's wall
// time with them.

#include "core/CacheDir.h"
#include "core/Error.h"
#include "core/FetchRun.h"
#include "core/PageTable.h"
#include "core/http/HttpCli.h"

#include <QCoreApplication>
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

// The window's part without a window: the password at once, a failed page ends the run.
class HeadlessHost : public FetchRunHost
{
public:
    FetchRun* run = nullptr;
    QByteArray password;
    QString failure;

    void setStatusText(int, const QString&) override { }
    void setFetchEnabled(bool, bool) override { }
    void readPassword() override { run->passwordRead(password); }
    void askError(const QString& text) override
    {
        failure = text;
        run->errorAnswered(ErrorAnswer::Abort);
    }
    void closeErrorBox() override { }
    void showFirstEnabledPage() override { }
    void clickCancelButton() override { run->cancel(); }
    void reportError(const std::exception& error) override
    {
        const auto* own = dynamic_cast<const EError*>(&error);
        failure = own ? own->message() : QString::fromLocal8Bit(error.what());
    }
};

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

    THttpCli client;
    PageTable pages;
    HeadlessHost host;
    host.password = argc == 5 ? QByteArray(argv[4]) : QByteArray("demo");
    FetchRun run(client, pages, host);
    host.run = &run;
    run.setCacheDir(CacheDir(QDir(QString::fromLocal8Bit(argv[2])).absolutePath()));
    run.setBaseUrl(argv[1]);
    run.setUserName(argc == 5 ? QByteArray(argv[3]) : QByteArray("demo"));
    QObject::connect(&run, &FetchRun::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    const long long started = monotonicUs();
    run.execute();
    app.exec();
    const long long ended = monotonicUs();
    if (!host.failure.isEmpty()) {
        std::fprintf(stderr, "bench_fetch: %s\n", qPrintable(host.failure));
        return 1;
    }
    std::printf("%lld %lld %lld %lld\n", entered, appReady, started, ended);
    return 0;
}
