// SPDX-License-Identifier: MIT
// What the companion's benchmarks share: busy processes that load the CPUs while they run, and
// real-time priority for the simulated clock, whose side of the line stands for a clock's
// hardware: it should not wait for a CPU behind the hogs.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace bench
{

// Child processes that spin until they are ended, each owned by its process id.
class Hogs
{
public:
    explicit Hogs(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spins = 0;
                for (;;)
                    spins = spins + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~Hogs()
    {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Hogs(const Hogs&) = delete;
    Hogs& operator=(const Hogs&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// Gives the process `pid` SCHED_FIFO at `priority` (0: leaves it as it is); false when the
// system refuses (no privilege, no RLIMIT_RTPRIO).
inline bool Realtime(pid_t pid, int priority)
{
    if (priority <= 0)
        return false;
    sched_param parameter{};
    parameter.sched_priority = priority;
    return ::sched_setscheduler(pid, SCHED_FIFO, &parameter) == 0;
}

} // namespace bench
