// SPDX-License-Identifier: MIT
// How a log line's bytes become the text the log box shows, all of it: the window only calls
// ShownLogLine and appends what it gives.
//
// Room clock/: pure functions on bytes, Qt Core only (on Windows the system's own decoding). The
// line holds two kinds of bytes: the computer's own texts (time and date in the regional
// settings, which this system writes in the system's 8-bit character set) and whatever the clock
// sent, byte for byte. Both are shown as the system itself shows such bytes.
#pragma once

#include <QByteArray>
#include <QString>

// `line` decoded for showing. On Linux, where the locale's texts are UTF-8: every valid UTF-8
// sequence (shortest form, no surrogates, at most U+10FFFF) as its character, every other byte
// as its own Latin-1 character (E9 as é, 80 as U+0080, FF as ÿ), so no two different bytes look
// alike; nothing is added, dropped or replaced (logtext.cpp). On Windows through the system's
// ANSI code page, as the system's own controls show the same bytes: 80 is € under 1252, E0 is א
// under 1255, a Big5 pair one character under 950, and a byte the code page has no character for
// is what the system makes of it (logtext_windows.cpp). Zero bytes stay U+0000 on both.
QString LogText(const QByteArray& line);

// `line` as one line of the log box: decoded by LogText; the CR that ends the text of time and
// date lines left out (it has no visible form in a line); any other CR or LF, which came from
// the clock inside the line, shown as an arrow that the window's font has (it lacks Unicode's
// control pictures): CR as U+21B5 (↵), LF as U+2193 (↓). So one line stays one line of the box
// and shows what arrived.
QString ShownLogLine(const QByteArray& line);
