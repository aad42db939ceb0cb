// SPDX-License-Identifier: MIT
// How a log line's bytes become the text the log box shows.
//
// Room clock/: a pure function on bytes, Qt Core only. The line holds two kinds of bytes: the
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
