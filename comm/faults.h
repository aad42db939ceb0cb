// SPDX-License-Identifier: MIT
// Test seam for the failures a pseudo-terminal never produces by itself: a device that fails
// while it is being set up, or whose driver refuses a query while the line is watched. The
// serial layer asks Injected() before each such step; production code never sets a fault, so
// every step then runs for real.
#pragma once

namespace comm::faults
{

enum class Step {
    LineSettings, // applying speed, framing, flow control and the modem lines
    Buffers,      // querying the device's queues
    Timeouts,     // applying the read timing
    EventMask,    // starting to watch the line
    Statistics,   // counting the waiting bytes
    Read,         // reading the waiting bytes
};

// From now on `step` fails with the error number `error` (0 lifts the fault).
void Set(Step step, int error);
void ClearAll();
// The error number `step` must fail with, or 0.
int Injected(Step step);

} // namespace comm::faults
