// SPDX-License-Identifier: MIT
// Figures the soak benchmark reads from the system and the sums it makes of them: the process's
// CPU time and wake-ups (getrusage), its memory (/proc/self/status), a thread's CPU time,
// another process's CPU time (/proc/<pid>/stat), and the spread of a list of event-loop gaps.
// Nothing here knows of the window or the serial line.
#pragma once

#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <vector>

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

// The spread of event-loop gaps, in milliseconds.
struct GapSpread {
    std::size_t count = 0;
    double maxMs = 0;
    double p99Ms = 0;
    double p999Ms = 0;
    double meanMs = 0;
    std::size_t over16Ms = 0;
    std::size_t over100Ms = 0;
    std::size_t over1000Ms = 0;
};
GapSpread Spread(std::vector<double> gapsMs);

// The value at fraction `q` (0..1) of ascending `sorted`, nearest rank; 0 for an empty list.
double Quantile(const std::vector<double>& sorted, double q);

} // namespace bench
