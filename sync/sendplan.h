// SPDX-License-Identifier: MIT
// When a sync command must leave so that its last byte is on the line at the whole second it
// names, and the command for that second: plain reckoning, without any I/O.
//
// Room sync/: calls clock/ for the commands and the time and date texts (so a sync says the same
// bytes as the window's button), comm/linetime.h for the line's timing, and Qt Core. Every moment
// is passed in as nanoseconds since 1970 on the computer's clock (CLOCK_REALTIME; sync/moments.h).
#pragma once

#include "clock/regional.h"
#include "sync/moments.h"

#include <QByteArray>

#include <functional>

namespace companion
{

// The sync command for the computer's local time `second` (seconds since 1970): the time text
// and the date text of that second by `settings`, joined by MakeSyncCommand.
QByteArray SyncCommandAt(const RegionalSettings& settings, qint64 second);

struct SyncPlan {
    qint64 second = 0;    // the whole second the command names (seconds since 1970)
    QByteArray command;   // its sync command
    Nanoseconds sendAt{}; // when to hand it to the device: the second minus its line time
                          // (comm::LineTime)
};

// The first whole second after `now` whose command can still land on it: handed to the device
// at the second minus the command's line time, its last byte leaves at the second. That moment
// must be at least `lead` after `now` (time to get ready), and not before the `queued` bytes
// that wait ahead at `now` have left (they drain at line speed meanwhile; until then ours could
// not start). `commandAt` makes the command for a second; its length may differ from second to
// second (9:59:59 and 10:00:00), so each candidate is measured on its own.
SyncPlan PlanSync(Nanoseconds now, qsizetype queued, Nanoseconds lead,
                  const std::function<QByteArray(qint64)>& commandAt);

// For a machine that can't wake on time: the second whose command, handed to the device at
// `now` behind the `queued` bytes, lands least late (its last byte leaves at most a second
// after the second it names, and never before it).
SyncPlan LatePlan(Nanoseconds now, qsizetype queued,
                  const std::function<QByteArray(qint64)>& commandAt);

} // namespace companion
