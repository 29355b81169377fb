#include "core/CoreDumps.h"

#include <QTest>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the child found, as its exit code.
enum Finding { Off = 0, AlreadyOff, Refused, StillDumpable, CoreLimitLeft, NotRun };

Finding turnOffAndReadBack()
{
    // Core files allowed as far as the hard limit lets, so that "off" is the function's doing.
    rlimit limit {};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0)
        return NotRun;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_CORE, &limit) != 0 || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1)
        return AlreadyOff;
    if (!CoreDumps::turnOff())
        return Refused;
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
        return StillDumpable;
    if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0)
        return CoreLimitLeft;
    return Off;
}

} // namespace

class TestCoreDumps : public QObject
{
    Q_OBJECT
private slots:
    void turnedOff();
};

void TestCoreDumps::turnedOff()
{
    // In a child, so that this test process itself stays dumpable for a debugger.
    const pid_t child = fork();
    if (child == 0)
        _exit(turnOffAndReadBack());
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    const char* const findings[] = { "off", "dumpable or limited before the call", "refused",
        "still dumpable", "core limit left", "not run" };
    const int found = WEXITSTATUS(status);
    QCOMPARE(QByteArray(found <= NotRun ? findings[found] : "unknown"), QByteArray(findings[Off]));
}

QTEST_GUILESS_MAIN(TestCoreDumps)
#include "test_coredumps.moc"
