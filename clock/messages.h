// SPDX-License-Identifier: MIT
// What the clock's replies become: the judging of received text and the log line of each reply,
// and the computer's own time and date texts shown beside the clock's and sent in the sync
// command. The commands and replies themselves are protocol.h's, included here for the window and
// the companion that send the one and show the other.
//
// Room clock/: pure functions on bytes plus the current regional settings (regional.h). Calls Qt
// Core only; no widgets, no I/O, no state of its own. The window sends the commands and shows
// the lines.
#pragma once

#include "clock/protocol.h"

#include <QByteArray>

#include <functional>

// The computer's local time and date now, by the current regional settings (regional.h). Each
// call reads the clock afresh.
QByteArray CurrentTimeText();
QByteArray CurrentDateText();

// Stands in the log line for each of characters 2 to 7 that a short time or date reply lacks,
// so "b0930" shows as 09:30:?? and never reads past the end of what arrived.
inline constexpr char MissingReplyChar = '?';

// The two log lines that carry no clock data (neither ends with a carriage return).
extern const QByteArray SyncAcknowledgedLine; // 72 bytes
extern const QByteArray InvalidDataLine;      // 65 bytes

// A source of the computer's time or date text, called only when the line needs it.
using TextSource = std::function<QByteArray()>;

// The log line for one piece of received text, judged by its first byte alone (exact, case
// sensitive: the reply tags of protocol.h):
// - "b": "Nixie  Time   <<    " HH ":" MM ":" SS "    >>" " ,    Sys Time:   <<    " time
//   "    >>" CR, where HH MM SS are bytes 2..7 as they came (any byte, zero bytes included) and
//   time is timeText();
// - "c": "Nixie  Date   <<  " DD "." MM ".20" YY "  >>" " ,    Sys Date:   <<  " date "  >>" CR,
//   bytes 2..7 likewise and date is dateText();
// - "k": SyncAcknowledgedLine, whatever follows;
// - anything else, and an empty text: InvalidDataLine.
// Bytes after the seventh are ignored. A position past the end of `received` shows
// MissingReplyChar. timeText is called once for a time reply only, dateText once for a date
// reply only.
QByteArray ReplyLine(const QByteArray& received, const TextSource& timeText,
                     const TextSource& dateText);

// ReplyLine with the computer's current texts: CurrentTimeText and CurrentDateText.
QByteArray ReplyLine(const QByteArray& received);
