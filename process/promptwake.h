// SPDX-License-Identifier: MIT
// Being woken promptly when a sleep ends or bytes arrive, as far as an ordinary user may ask:
// for glowtick-sync, which must hand its command over at a planned moment, and the simulated
// clock, which must read its time when the bytes come, as hardware does.
//
// Room process/, the services the three programs share: calls the system alone (prctl and
// sched_setattr, promptwake_posix.cpp; the thread's priority, promptwake_windows.cpp).
#pragma once

namespace process
{

// Asks, for the calling thread, for a timer slack of 1 ns instead of the default 50 us, and
// (Linux 6.12 and later) a short time slice, which lets the woken thread take a CPU from a busy
// process at once rather than at the end of that process's slice. Neither needs privileges; a
// kernel without them simply wakes it a little later. A thread with a real-time policy keeps it
// (and needs no slice).
void WakePromptly();

} // namespace process
