// SPDX-License-Identifier: MIT
// The companion's printed texts, without any I/O: what the clock sent made safe for a terminal,
// the comparison of the clock's time reply with the computer's time to the second, the line a
// sync prints, and the advice after a refused opening (who may use serial ports).
//
// Room sync/: calls clock/ for the time reply and the time and date texts, and Qt Core; no
// ports, no files, no clock of its own. Every moment is passed in as nanoseconds since 1970 on
// the computer's clock (CLOCK_REALTIME; sync/moments.h).
#pragma once

#include "sync/moments.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace companion
{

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

} // namespace companion
