// Start-up of the program against an empty Qt main window: whole processes, offscreen, median of runs.
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

struct Sample
{
    double wallMs = 0;
    long peakKiB = 0;
};

struct Program
{
    const char* label;
    QString path;
    std::vector<Sample> samples;
};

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
    std::vector<char*> envp;
    for (const QByteArray& entry : env)
        envp.push_back(const_cast<char*>(entry.constData()));
    envp.push_back(nullptr);
    char* argv[] = { const_cast<char*>(file.constData()), nullptr };

    // Measured runs keep quiet so the table stays readable; the warm-up shows what the programs say.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const double start = nowMs();
    pid_t pid;
    const int spawned = posix_spawn(&pid, file.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    sample.wallMs = nowMs() - start;
    sample.peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    const QDir dir(root.path());
    for (const char* sub : { "bin", "run", "home", "config", "cache", "tmp" })
        dir.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Program nibora { "nibora", dir.filePath("bin/nibora_startup_bench"), {} };
    Program minimal { "minimal Qt", dir.filePath("bin/bench_minimal_qt"), {} };
    if (!QFile::copy(QStringLiteral(NIBORA_BENCH_EXE), nibora.path)
        || !QFile::copy(QStringLiteral(MINIMAL_QT_EXE), minimal.path)) {
        std::fprintf(stderr, "cannot copy the programs into %s\n", qPrintable(root.path()));
        return 1;
    }
    QFile settings(dir.filePath("bin/nibora_startup_bench.INI"));
    if (!settings.open(QIODevice::WriteOnly)
        || settings.write("[Nibora]\r\nUser=bench\r\nBaseUrl=http://127.0.0.1:9/\r\n") < 0) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return 1;
    }
    settings.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    env.insert("TMPDIR", dir.filePath("tmp"));
    QByteArrayList envList;
    for (const QString& entry : env.toStringList())
        envList << entry.toLocal8Bit();

    // Warm the page cache first, then alternate so drift hits both alike.
    std::fflush(stdout);
    Sample warm;
    for (Program* program : { &nibora, &minimal }) {
        if (!runOnce(program->path, envList, warm, false)) {
            std::fprintf(stderr, "%s failed to start or did not exit 0\n", program->label);
            return 1;
        }
    }
    for (int i = 0; i < runs; ++i) {
        for (Program* program : { &nibora, &minimal }) {
            Sample sample;
            if (!runOnce(program->path, envList, sample, true)) {
                std::fprintf(stderr, "%s run %d failed\n", program->label, i + 1);
                return 1;
            }
            program->samples.push_back(sample);
        }
    }

    auto wall = [](const Program& p) {
        std::vector<double> v;
        for (const Sample& s : p.samples)
            v.push_back(s.wallMs);
        return median(v);
    };
    auto peak = [](const Program& p) {
        std::vector<long> v;
        for (const Sample& s : p.samples)
            v.push_back(s.peakKiB);
        return median(v);
    };
    std::fflush(stderr);
    const double wallN = wall(nibora), wallM = wall(minimal);
    const long peakN = peak(nibora), peakM = peak(minimal);
    std::printf("start-up to shown and idle, offscreen, median of %d runs; D-Bus session: %s\n", runs,
        env.contains("DBUS_SESSION_BUS_ADDRESS") ? qPrintable(env.value("DBUS_SESSION_BUS_ADDRESS"))
                                                 : "none");
    std::printf("%-16s %12s %12s %8s %6s\n", "", "nibora", "minimal Qt", "ratio", "goal");
    std::printf("%-16s %12.1f %12.1f %8.2f %6s\n", "wall ms", wallN, wallM, wallN / wallM, "1.30");
    std::printf("%-16s %12ld %12ld %8.2f %6s\n", "peak RSS KiB", peakN, peakM, double(peakN) / peakM, "1.30");
    return 0;
}
