// SPDX-License-Identifier: MIT
// How good the computer's own clock is, as its time service last told the system: synchronized
// or not, the bound on its error against true time and the estimate of it, a leap second
// announced for the end of the day, and where the figures came from. Part of the companion's
// time seam (timebase.h): each system's Timebase reads its own (the kernel's clock state on
// Linux, the Windows Time service on Windows), the tests' simulated computer says what a row
// sets.
//
// Room sync/: plain values, no I/O.
#pragma once

#include "sync/moments.h"

#include <QString>

#include <optional>

namespace companion
{

struct ClockState {
    enum class Sync {
        Synchronized,   // a time service keeps the clock, within `maxError` of true time
        Unsynchronized, // nothing keeps it, or not yet: its time may be anything
        Unknown,        // the system does not say
    };
    Sync sync = Sync::Unknown;
    // The bound on the clock's error against true time, and the time service's estimate of
    // it, where the system gives them (never a made-up bound).
    std::optional<Nanoseconds> maxError;
    std::optional<Nanoseconds> estError;
    // A leap second announced for the end of this UTC day: +1 inserted (23:59:60), -1 deleted.
    int leap = 0;
    // Where the figures came from, for messages: "the kernel's clock state", "the Windows Time
    // service", ...
    QString source;
    // With Sync::Unknown, why the source can't tell, for messages ("the Windows Time service is
    // stopped"); empty when it gives no reason.
    QString unknownWhy;
    // The time service a user starts or fixes, for the refusal's advice; empty: the usual ones on
    // Linux (chrony, systemd-timesyncd, ntpd).
    QString service;

    bool Synchronized() const { return sync == Sync::Synchronized; }
};

// The kernel's (and systemd's timedated's) rule: a clock whose error bound has grown to 16 s
// or more is no longer synchronized, whatever its status flags say.
inline constexpr Nanoseconds kUnsynchronizedBound = std::chrono::seconds(16);

} // namespace companion
