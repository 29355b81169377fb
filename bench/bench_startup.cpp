// Start-up of the program to its first painted frame, against a plain Qt window of the same chrome
// that does only what its first frame needs, the same window reading one keyring password and
// setting up OpenSSL first, and an empty window as the floor: whole processes, medians of runs
// taking turns, offscreen and on an Xvfb server of its own.
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

// Result of one process run; runOnce fills it only once the child has been reaped, so a failed
// spawn leaves both fields at zero.
struct Sample
{
    // Runs from just before the spawn until the child is reaped, so the process's exit is counted
    // along with its start-up.
    double wallMs = 0;
    // Linux reports ru_maxrss in KiB, so the value is stored unconverted.
    long peakKiB = 0;
};

// One column of the report. main keeps const copies with no samples and takes fresh ones for each
// platform, so offscreen figures never mix with those from the X server.
struct Program
{
    const char* label;
    QString path;
    std::vector<Sample> samples;
};

// Monotonic time, so setting the system clock during a run cannot distort a difference. 12 s and
// 500,000,000 ns give 12500 ms.
double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One whole run; wait4 gives this child's own peak RSS, not the maximum over all children.
bool runOnce(const QString& path, const QByteArrayList& env, Sample& sample, bool quiet)
{
    const QByteArray file = QFile::encodeName(path);
    // Holds borrowed pointers into env's byte arrays, so env must stay alive and unchanged until
    // the spawn; the closing null marks the end of the array.
    std::vector<char*> envp;
    for (const QByteArray& entry : env)
        envp.push_back(const_cast<char*>(entry.constData()));
    envp.push_back(nullptr);
    char* argv[] = { const_cast<char*>(file.constData()), nullptr };

    // Measured runs keep quiet so the table stays readable; the warm-up shows what the programs say.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Redirects descriptor 2 only; the child's standard output is still inherited.
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // Read after the arguments and file actions are built, so that their preparation is not timed.
    const double start = nowMs();
    pid_t pid;
    // posix_spawn returns the error number itself, so zero is the only success.
    const int spawned = posix_spawn(&pid, file.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage {};
    // Waits without a time limit: each measured program has to end by itself, or the benchmark
    // stays here.
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    sample.wallMs = nowMs() - start;
    sample.peakKiB = usage.ru_maxrss;
    // A crash or a non-zero exit fails the run even though the sample is already filled; measure
    // then drops that sample.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes a copy, so the caller's order survives the sort. An even count yields the upper of the two
// middle values: 1, 2, 3, 4 gives index 2, which is 3. The list must not be empty; main ensures at
// least one run.
template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts Xvfb on a free display and returns its name (":N"), or an empty string.
QString startXvfb(QProcess& server)
{
    // With -displayfd 1 the server picks a free display itself and writes its number and a newline
    // to standard output, where the loop below reads it.
    server.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x1024x24"), QStringLiteral("-dpi"), QStringLiteral("96"),
            QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!server.waitForStarted(5000))
        return {};
    QByteArray number;
    // The number can arrive in pieces, so reading goes on to the newline; each wait lasts at most
    // 5 seconds. "7\n" becomes ":7".
    while (!number.endsWith('\n') && server.waitForReadyRead(5000))
        number += server.readAllStandardOutput();
    number = number.trimmed();
    return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
}

// Appends one sample per program and round to the caller's objects. The first failure ends it with
// the samples so far left in place, so the caller must not report after false.
bool measure(std::vector<Program*> programs, const QByteArrayList& envList, int runs)
{
    // Warm the page cache first, then alternate so drift hits all alike.
    Sample warm;
    for (Program* program : programs) {
        if (!runOnce(program->path, envList, warm, false)) {
            std::fprintf(stderr, "%s failed to start or did not exit 0\n", program->label);
            return false;
        }
    }
    for (int i = 0; i < runs; ++i) {
        for (Program* program : programs) {
            Sample sample;
            if (!runOnce(program->path, envList, sample, true)) {
                std::fprintf(stderr, "%s run %d failed\n", program->label, i + 1);
                return false;
            }
            program->samples.push_back(sample);
        }
    }
    return true;
}

// Wall time and peak memory get their medians separately, so the two figures shown for a program
// may come from different runs.
double medianWall(const Program& p)
{
    std::vector<double> v;
    for (const Sample& s : p.samples)
        v.push_back(s.wallMs);
    return median(v);
}

long medianPeak(const Program& p)
{
    std::vector<long> v;
    for (const Sample& s : p.samples)
        v.push_back(s.peakKiB);
    return median(v);
}

// The goal is the program against the same-chrome reference on an X server; offscreen is shown beside it.
void report(const char* platform, int runs, const std::vector<Program*>& programs, bool goals)
{
    // The order of the list matters: program, same-chrome reference, then the keyring variant.
    // Later entries only get a column, with no ratio.
    const Program& nibora = *programs[0];
    const Program& reference = *programs[1];
    const Program& keyring = *programs[2];
    std::printf("\nstart-up to the first painted frame, %s, median of %d runs\n", platform, runs);
    std::printf("%-13s", "");
    for (const Program* p : programs)
        std::printf(" %16s", p->label);
    std::printf(" | %9s %9s\n", "vs chrome", "vs +kr/ssl");
    const double wallRatio = medianWall(nibora) / medianWall(reference);
    // Both medians are whole numbers; without the cast 115000 / 100000 would give 1 instead of
    // 1.15.
    const double peakRatio = double(medianPeak(nibora)) / medianPeak(reference);
    std::printf("%-13s", "wall ms");
    for (const Program* p : programs)
        std::printf(" %16.1f", medianWall(*p));
    std::printf(" | %8.2fx %9.2fx\n", wallRatio, medianWall(nibora) / medianWall(keyring));
    std::printf("%-13s", "peak RSS KiB");
    for (const Program* p : programs)
        std::printf(" %16ld", medianPeak(*p));
    std::printf(" | %8.2fx %9.2fx\n", peakRatio, double(medianPeak(nibora)) / medianPeak(keyring));
    if (goals) {
        const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
        // The verdict tests the unrounded ratio, so 1.104 prints as 1.10x and still counts as
        // missed.
        std::printf("goal: at most 1.10x the same-chrome reference's wall time: %.2fx, %s\n", wallRatio,
            verdict(wallRatio <= 1.10));
        std::printf("goal: at most 1.15x the same-chrome reference's peak memory: %.2fx, %s\n", peakRatio,
            verdict(peakRatio <= 1.15));
    }
    // Into a pipe or file, stdout is block-buffered; flushing puts this table out before programs
    // started later write to the same output.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: bench_startup [RUNS]\n"
                   "Start-up to the first painted frame against a plain Qt window of the program's chrome,\n"
                   "the same window also reading one keyring password and setting up OpenSSL, and an\n"
                   "empty window; offscreen and on an Xvfb of its own, medians of RUNS runs (21). Run it\n"
                   "on a session bus with a Secret Service (scripts/with-keyring).\n",
            stdout);
        return 0;
    }
    // Text that is not a number reads as 0 and is raised to one run, which keeps the medians from
    // meeting an empty list.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    const QDir dir(root.path());
    for (const char* sub : { "bin", "run", "home", "config", "cache", "tmp" })
        dir.mkpath(QString::fromLatin1(sub));
    // The XDG runtime directory is expected to be accessible to its owner alone.
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const Program nibora { "nibora", dir.filePath("bin/nibora_startup_bench"), {} };
    const Program reference { "same chrome", dir.filePath("bin/bench_reference_window"), {} };
    const Program keyring { "chrome+kr+ssl", dir.filePath("bin/bench_reference_keyring"), {} };
    const Program floor { "empty Qt", dir.filePath("bin/bench_minimal_qt"), {} };
    // QFile::copy carries the permissions over, so the copies stay executable. The program's copy
    // shares its directory and base name with the INI file written next.
    if (!QFile::copy(QStringLiteral(NIBORA_BENCH_EXE), nibora.path)
        || !QFile::copy(QStringLiteral(REFERENCE_EXE), reference.path)
        || !QFile::copy(QStringLiteral(REFERENCE_KEYRING_EXE), keyring.path)
        || !QFile::copy(QStringLiteral(MINIMAL_QT_EXE), floor.path)) {
        std::fprintf(stderr, "cannot copy the programs into %s\n", qPrintable(root.path()));
        return 1;
    }
    QFile settings(dir.filePath("bin/nibora_startup_bench.INI"));
    // The address is on the loopback host, so a connection to it would stay on this machine.
    if (!settings.open(QIODevice::WriteOnly)
        || settings.write("[URL]\r\nHP=http://127.0.0.1:9/\r\n[User]\r\nName=bench\r\n") < 0) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return 1;
    }
    // QFile buffers writes, so the file is closed before any program can read it.
    settings.close();

    // Everything not replaced below is inherited, including the session bus address, while home,
    // configuration, cache and temporary files go to the throwaway directory.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    env.insert("TMPDIR", dir.filePath("tmp"));
    std::printf("nibora         the program to its main window's first paint (settings file given, no page)\n"
                "same chrome    menu bar, two tool bars, status bar, a Japanese label in IPAGothic; no\n"
                "               keyring read, no OpenSSL: what the program's first frame needs\n"
                "chrome+kr+ssl  the same, after reading one keyring password and an OpenSSL client context\n"
                "empty Qt       an empty QMainWindow: the floor\n");
    std::printf("D-Bus session: %s\n",
        env.contains("DBUS_SESSION_BUS_ADDRESS") ? qPrintable(env.value("DBUS_SESSION_BUS_ADDRESS"))
                                                 : "none");

    // Produces the NAME=value entries that runOnce passes on as the child's environment.
    const auto listOf = [](const QProcessEnvironment& e) {
        QByteArrayList list;
        for (const QString& entry : e.toStringList())
            list << entry.toLocal8Bit();
        return list;
    };

    {
        Program n = nibora, r = reference, k = keyring, f = floor;
        QProcessEnvironment offscreen = env;
        offscreen.insert("QT_QPA_PLATFORM", "offscreen");
        if (!measure({ &n, &r, &k, &f }, listOf(offscreen), runs))
            return 1;
        report("offscreen", runs, { &n, &r, &k, &f }, false);
    }

    // Declared in main so that the server outlives the measurement; destroying a QProcess kills a
    // process that is still running.
    QProcess server;
    const QString display = startXvfb(server);
    if (display.isEmpty()) {
        std::fprintf(stderr, "\nXvfb did not start; no figures on an X server\n");
        return 1;
    }
    Program n = nibora, r = reference, k = keyring, f = floor;
    QProcessEnvironment x11 = env;
    // Selects Qt's X11 platform, and DISPLAY replaces any inherited one, so the windows open on
    // the private server.
    x11.insert("QT_QPA_PLATFORM", "xcb");
    x11.insert("DISPLAY", display);
    // The result is held back so that the server is stopped on failure as well as on success.
    const bool measured = measure({ &n, &r, &k, &f }, listOf(x11), runs);
    server.terminate();
    server.waitForFinished(3000);
    if (!measured)
        return 1;
    // A missed goal is only printed; the exit status is still 0.
    report(qPrintable(QStringLiteral("Xvfb ") + display), runs, { &n, &r, &k, &f }, true);
    return 0;
}
