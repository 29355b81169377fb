/*
 * Shuts off core dumps through two separate kernel settings.
 */
#include "core/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool CoreDumps::turnOff()
{
    const bool notDumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const rlimit none { 0, 0 };
    // Attempted even when prctl failed; neither step depends on the other.
    const bool noCoreFile = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return notDumpable && noCoreFile;
}
