#pragma once

// The member's password lives in this process's memory: a crash must not write it to disk.
class CoreDumps
{
public:
    // Makes the process non-dumpable (no core file, no ptrace by the same user) and sets both
    // core size limits to 0, so no library can raise them again. False when either step failed.
    static bool turnOff();
};
