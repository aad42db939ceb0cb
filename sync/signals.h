// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP for the companion: the handler only writes the signal's number
// into a pipe, and every wait of the companion (the sleep to the send moment, the wait for an
// answer) watches the pipe's read end, so that a signal ends the wait at once and the run
// unwinds as after a failure: the port closed, its lock file removed, nothing said about the
// clock, and the exit status 128 + the signal.
#pragma once

namespace companion
{

// Thrown out of a wait when a signal came.
struct Interrupted {
    int signal;
};

// Installs the handlers (once); false when the pipe can't be made (signals then end the
// program as by default).
bool CatchEndingSignals();

// The pipe's read end to poll for POLLIN; -1 before CatchEndingSignals.
int SignalFd();

// Throws Interrupted when a signal has come.
void ThrowIfSignalled();

} // namespace companion
