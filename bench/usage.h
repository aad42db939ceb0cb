// SPDX-License-Identifier: MIT
// What the benchmarks read from the system: this process's CPU time and wake-ups (getrusage),
// its memory (/proc/self/status), a thread's CPU time and another process's CPU time
// (/proc/<pid>/stat). Nothing here knows of the window or the serial line.
#pragma once

#include <sys/types.h>

namespace bench
{

// User plus system CPU seconds of this process, all threads, since it started.
double OwnCpuSeconds();

// How often this process has gone to sleep and been woken since it started: its voluntary
// context switches, all threads. A loop that spins without sleeping shows high CPU with few of
// these; one woken for nothing shows many.
long OwnWakeUps();

// User plus system CPU seconds of process `pid` (from /proc/<pid>/stat); negative when gone.
double ProcessCpuSeconds(pid_t pid);

// This process's memory in KiB: resident now (VmRSS) and the resident high-water mark (VmHWM).
struct Memory {
    long rssKib = -1;
    long hwmKib = -1;
};
Memory OwnMemory();

// CPU milliseconds the calling thread has run.
double ThreadCpuMs();

} // namespace bench
