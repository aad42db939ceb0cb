// SPDX-License-Identifier: MIT
// The companion's time and its waits, the seam between the session's policies (session.h) and
// the system: the computer's clock, a sleep to an absolute moment, a wait that lets the port's
// events in, the request to end, and real-time priority for the last wait before a send.
//
// Each system has its own implementation, in files whose names say the system, and the build
// takes the one for its system (sync/CMakeLists.txt), as the serial line's (comm/line.h):
//   system_posix.cpp    CLOCK_REALTIME, timerfd, ppoll on the end-on-signal pipe, the Qt event
//                       loop for the port's notifiers; RealtimeKit over D-Bus or SCHED_FIFO
//   system_windows.cpp  the precise system time, high-resolution waitable timers; the multimedia
//                       timer resolution and a time-critical thread
// The tests put a simulated clock behind it (tests/support/simline.h), so that every policy
// runs on a virtual time that its sleeps advance, instantly and the same way every time.
#pragma once

#include "sync/clockstate.h"
#include "sync/moments.h"

#include <memory>

namespace companion
{

// A request to end came (SIGINT, SIGTERM, SIGHUP; Ctrl+C on Windows): thrown out of the waits,
// so that the run unwinds as after a failure, its port closed and lock file removed.
struct Ended {
    int signal = 0;
};

class Timebase
{
public:
    Timebase() = default;
    Timebase(const Timebase&) = delete;
    Timebase& operator=(const Timebase&) = delete;
    virtual ~Timebase() = default;

    // The computer's clock: nanoseconds since 1970 (UTC, CLOCK_REALTIME).
    virtual Nanoseconds Now() = 0;
    // How good that clock is, as its time service last said (clockstate.h): one look at the
    // system's state, no wait.
    virtual ClockState ComputerClock() = 0;
    // Sleeps until `moment` of the computer's clock, without spinning, as precisely as the
    // system's timers allow. False when the computer's clock was set meanwhile (a time server
    // stepping it): the moment is then no longer the one that was planned. Throws Ended.
    virtual bool SleepUntil(Nanoseconds moment) = 0;
    // Waits until `until`, or less: until the port has news (bytes came, the line hung up).
    // Throws Ended.
    virtual void AwaitEvents(Nanoseconds until) = 0;
    // Throws Ended when a request to end has come.
    virtual void EndIfAsked() = 0;
    // Real-time priority for the calling thread, as far as the system grants it, until Relax:
    // for a final wait and the send behind it, so that a busy machine wakes it on time. Never
    // required: without it the waits only land less precisely.
    virtual void Hurry() = 0;
    virtual void Relax() = 0;
};

// Hurry for as long as it lives.
class Hurried
{
public:
    explicit Hurried(Timebase& time) : m_time(time) { m_time.Hurry(); }
    ~Hurried() { m_time.Relax(); }
    Hurried(const Hurried&) = delete;
    Hurried& operator=(const Hurried&) = delete;

private:
    Timebase& m_time;
};

} // namespace companion
