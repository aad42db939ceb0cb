// SPDX-License-Identifier: MIT
// The nightly sync in one step: --schedule COMn hands the clock on COMn to the system's own
// scheduler (daily at 03:30, at log-on or start-up, a missed 03:30 made up as soon as the
// computer can), --unschedule COMn takes it back. On Linux that is the systemd user timer that
// installs with the companion, glowtick-sync@COMn.timer, enabled or disabled through
// `systemctl --user` (schedule_posix.cpp); on Windows a task of the user's own, "Glowtick COMn",
// registered through the Task Scheduler's COM interface (schedule_windows.cpp). Neither needs
// an administrator: a user's timers and a user's own tasks are the user's to make.
//
// Room sync/: calls the system's scheduler and Qt Core; no port, no clock.
#pragma once

#include <QByteArray>

#include <functional>

namespace companion
{

// What the scheduling says: each line, without its line end.
using ScheduleOutput = std::function<void(const QByteArray&)>;

// Registers (`on`) or removes the nightly sync of the clock on COM`portNum`. Prints on `out` what
// it did and how to undo it; on `err` why it could not, in the scheduler's own words. Returns the
// exit status: 0 done (also when there was nothing to remove), 1 not done.
int Schedule(int portNum, bool on, const ScheduleOutput& out, const ScheduleOutput& err);

} // namespace companion
