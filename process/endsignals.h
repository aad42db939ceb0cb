// SPDX-License-Identifier: MIT
// Ending on request: SIGINT, SIGTERM and SIGHUP turned into a descriptor that becomes readable
// (the signal's handler writes into a pipe), so that a program notices the request in its poll
// or its event loop and ends through its own clean-up (the port closed and its lock file
// removed, a link taken away) instead of being killed in the middle of it. The window, the
// companion and the simulated clock all end this way.
//
// Room process/, the services the three programs share: calls the system alone (signals and a
// pipe, endsignals_posix.cpp; the console's control handler, endsignals_windows.cpp).
#pragma once

namespace process
{

// Catches SIGINT, SIGTERM and SIGHUP from now on and returns the pipe's read end, readable from
// the first of them on (it is never drained). Once for the process: a later call returns the
// same descriptor. -1 when no pipe can be made; the signals then keep their default action.
// Interrupted system calls are restarted, except those that never are (poll, sleeps).
int EndOnSignals();

// The first of those signals that came since EndOnSignals; 0 while none did.
int EndSignal();

} // namespace process
