// SPDX-License-Identifier: MIT
// The companion's reckoning and texts, without any I/O: when a sync command must leave so that
// its last byte is on the line at the whole second it names, the command for that second, the
// comparison of the clock's time reply with the computer's time, the command line, and the
// lines it prints.
//
// Room sync/: calls clock/ for the commands, the time reply and the time and date texts (so a
// sync says the same bytes as the window's button), comm/linetime.h for the line's timing, and
// Qt Core; no ports, no files, no clock of its own. Every moment is passed in as nanoseconds
// since 1970 on the computer's clock (CLOCK_REALTIME; sync/moments.h).
#pragma once

#include "clock/regional.h"
#include "comm/linetime.h"
#include "sync/moments.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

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

// `bytes` for a terminal: printable ASCII as it is, a backslash as "\\", anything else as \xNN,
// so what the clock sends can't drive the terminal.
QByteArray Printable(const QByteArray& bytes);

// A time reply held beside the computer's time at its arrival.
struct ClockReading {
    QByteArray clockText;            // "09:30:15" from the reply's characters 2..7, printable
    QByteArray computerText;         // "09:35:32", the computer's local time at arrival
    std::optional<int> secondsAhead; // clock minus computer, round the clock (-43200..43199);
                                     // none when the reply is not a time of day
};

// Judges `reply` (a "b" and six digits HHMMSS, as the clock sends them) against the computer's
// local time `arrival`, both to the whole second. A missing character shows as
// MissingReplyChar.
ClockReading CompareTimeReply(const QByteArray& reply, const QDateTime& arrival);

// "clock 09:30:15, computer 09:35:32: 317 s slow" ("N s fast", "on time", or "not a time of
// day" when the reply holds no valid time).
QByteArray ReadingLine(const ClockReading& reading);

// "12:34:56.789", the computer's local time of `moment`.
QByteArray TimeOfDayMs(Nanoseconds moment);

// The one line a sync prints: what was sent, when its last byte left, and the acknowledgement,
// e.g. "sent x09:30:16,16 Dec 2026y, last byte left at 09:30:16.000, acknowledged: k". A
// command that left late (the machine could not wake on time) says how late after the moment:
// "..., last byte left at 09:30:16.043, 43.2 ms late, acknowledged: k". Without an
// acknowledgement: "..., no acknowledgement within 3 s" (when the wait was cut short, by a
// hang-up or a request to end, "..., no acknowledgement"), followed by ", received: <bytes>"
// when other bytes came.
QByteArray SyncLine(const QByteArray& command, Nanoseconds lastByteLeft,
                    std::optional<Nanoseconds> late,
                    const std::optional<QByteArray>& acknowledgement,
                    std::optional<double> timeoutSeconds, const QByteArray& otherBytes);

// Who may use a device, as its group and mode tell (the system's file calls find them;
// sync/system_posix.cpp).
struct DeviceAccess {
    QString group;            // the group's name (its number when it has none)
    bool groupIsRoot = false; // root's own group (gid 0)
    int mode = 0;             // the permission bits, 0660 for a serial port
};

// The line after the CantOpen failure with error 13 (Permission denied): the group
// whose members may use the device and how to join it ("dialout" when nothing is known of the
// device); for a device whose group is root's or may not read and write it, that joining a group
// does not help.
QString PermissionHint(const std::optional<DeviceAccess>& access);

// The command line: [--port COMn | --device PATH] [--read [--quick] | --drift | --verify]
// [--no-wait] [--strict] [--timeout SECONDS], --schedule COMn, --unschedule COMn, --help,
// --version.
struct Options {
    int portNum = -1;    // --port COMn: n (0 and up); -1 when a device path is given
    QString devicePath;  // --device PATH
    bool read = false;   // --read: measure the clock's offset instead of setting it
    bool quick = false;  // --quick (with --read): one ask, whole seconds
    bool drift = false;  // --drift: the rate from the history; the port is not opened
    bool verify = false; // --verify: measure after the sync, and sync once more when off
    bool noWait = false; // --no-wait: send at once, as the window's button does
    bool strict = false; // --strict: never send late; after the late wake-ups, status 3
    double timeoutSeconds = 3;
    int schedulePort = -1;   // --schedule or --unschedule COMn: n; the port is not opened
    bool unschedule = false; // --unschedule: remove the nightly sync rather than register it
    bool help = false;
    bool version = false;
};

struct ParsedArguments {
    Options options;
    QString error;    // a usage error for the user, empty when the arguments are fine
    QString helpText; // what --help prints
};

// Parses `arguments` (the program name first, as QCoreApplication::arguments gives them).
ParsedArguments ParseArguments(const QStringList& arguments);

} // namespace companion
