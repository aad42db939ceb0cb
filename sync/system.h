// SPDX-License-Identifier: MIT
// What the companion takes from the system it runs on, besides the serial port: its time and
// waits (timebase.h) and the advice after a refused opening. One file per system, chosen by the
// build (sync/CMakeLists.txt): system_posix.cpp, system_windows.cpp.
#pragma once

#include "sync/timebase.h"

#include <QString>

#include <memory>

namespace companion
{

// The computer's clock and waits. Made once, at the start: it asks for prompt wake-ups
// (process/promptwake.h) and starts catching the requests to end (process/endsignals.h).
std::unique_ptr<Timebase> SystemTimebase();

// The line after the failure text `message` for the device at `devicePath` (empty when it is
// not known): after a refused opening on Unix, who may use the device (PermissionHint); else
// none. On Windows no group gives a port.
QString OpeningHint(const QString& message, const QString& devicePath);

} // namespace companion
