// SPDX-License-Identifier: MIT
// What the companion takes from the system it runs on, besides the serial port: its time and
// waits (timebase.h) and the advice after a refused opening. One file per system, chosen by the
// build (sync/CMakeLists.txt): system_posix.cpp, system_windows.cpp.
#pragma once

#include "comm/failure.h"
#include "process/endsignals.h"
#include "sync/timebase.h"

#include <QString>

#include <memory>

namespace companion
{

// The computer's clock and waits. Made once, at the start: it asks for prompt wake-ups
// (process/promptwake.h) and starts catching the requests to end (process/endsignals.h).
std::unique_ptr<Timebase> SystemTimebase();

// The line after the text of `failure` for the device at `devicePath` (empty when it is not
// known): after an opening refused with EACCES on Unix, who may use the device
// (PermissionHint); else none. On Windows no group gives a port.
QString OpeningHint(const comm::Failure& failure, const QString& devicePath);

// The request to end as both systems' Timebase::EndIfAsked tells it: Ended with the signal that
// came (process/endsignals.h), else nothing.
inline void ThrowIfEndRequested()
{
    if (const int signal = process::EndSignal(); signal != 0)
        throw Ended{signal};
}

} // namespace companion
