// SPDX-License-Identifier: MIT
// The clock's time reply read and written as a time of day: its tag (protocol.h, the read
// command's own byte) and six digits, hour, minute and second. The window shows the six
// characters as they came (messages.h); the companion and the simulated clock read and write
// them here.
//
// Room clock/: pure functions on bytes, Qt Core only.
#pragma once

#include "clock/protocol.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// A whole time reply: the tag and HHMMSS.
inline constexpr qsizetype TimeReplySize = 7;

// The time reply for the second `secondOfDay` of the day (0..86399): "b" and HHMMSS.
QByteArray MakeTimeReply(int secondOfDay);

// The second of the day that the first TimeReplySize bytes of `reply` name; none when they are
// fewer, do not begin with the tag, hold anything but digits, or name no time of day (hour over
// 23, minute or second over 59).
std::optional<int> TimeReplySecondOfDay(QByteArrayView reply);
