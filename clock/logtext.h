// SPDX-License-Identifier: MIT
// How a log line's bytes become the text the log box shows, all of it: the window only calls
// ShownLogLine and appends what it gives.
//
// Room clock/: pure functions on bytes, Qt Core only. The line holds two kinds of bytes: the
// computer's own texts (time and date in the regional settings, which this system writes as
// UTF-8) and whatever the clock sent, byte for byte. Each must stay readable and no two
// different bytes may look alike, so a clock at the wrong speed shows what it really sent.
#pragma once

#include <QByteArray>
#include <QString>

// `line` decoded for showing: every valid UTF-8 sequence (shortest form, no surrogates, at most
// U+10FFFF) as its character, every other byte as its own Latin-1 character (E9 as é, 80 as
// U+0080, FF as ÿ). Zero bytes stay U+0000; nothing is added, dropped or replaced.
QString LogText(const QByteArray& line);

// `line` as one line of the log box: decoded by LogText; the CR that ends the text of time and
// date lines left out (it has no visible form in a line); any other CR or LF, which came from
// the clock inside the line, shown as an arrow that the window's font has (it lacks Unicode's
// control pictures): CR as U+21B5 (↵), LF as U+2193 (↓). So one line stays one line of the box
// and shows what arrived.
QString ShownLogLine(const QByteArray& line);
