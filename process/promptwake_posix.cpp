// SPDX-License-Identifier: MIT
#include "process/promptwake.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace process
{

void WakePromptly()
{
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    // A thread that runs real-time already (started by chrt, or given the policy by whoever
    // launched it) keeps it: the short slice is a request for SCHED_OTHER, and asking for it
    // would hand the thread back to the ordinary scheduler, behind every busy process.
    const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        return;
    // The kernel's struct sched_attr (its first version); glibc has neither it nor a wrapper.
    struct {
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime; // for SCHED_OTHER: the slice wanted, in ns
        std::uint64_t deadline;
        std::uint64_t period;
    } attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    attributes.runtime = 100'000; // the shortest slice the kernel accepts
    ::syscall(SYS_sched_setattr, 0, &attributes, 0U);
}

} // namespace process
