// SPDX-License-Identifier: MIT
// The command protocol between the computer and the clock, its one home: the bytes of each
// command and reply and how they are framed (docs/protocol.md, for clock builders). The window
// and the companion send the commands and read the replies with these; the simulated clock reads
// the commands and writes the replies with the same. The time reply's reading and writing is in
// timereply.h; the log line of each reply in messages.h.
//
// Room clock/: pure functions on bytes, Qt Core only.
#pragma once

#include <QByteArray>
#include <QDate>

// The read command's single byte. The clock answers with a time reply.
inline constexpr char ReadCommandByte = 'b';
// The read command: ReadCommandByte alone.
extern const QByteArray ReadCommand;

// The sync command's framing: SyncCommandStart, the time text, SyncCommandSeparator, the date
// text, SyncCommandEnd. The clock answers with the acknowledgement.
inline constexpr char SyncCommandStart = 'x';
inline constexpr char SyncCommandSeparator = ',';
inline constexpr char SyncCommandEnd = 'y';
// The framing's bytes around the two texts: a sync command's length is theirs plus this.
inline constexpr qsizetype SyncCommandFraming = 3;

// The sync command: "x", timeText, ",", dateText, "y", with nothing added or escaped (no line
// end, no terminating zero). The texts may hold any bytes, spaces and markers included.
QByteArray MakeSyncCommand(const QByteArray& timeText, const QByteArray& dateText);

// The first byte of each reply, which alone says what the reply is (exact, case sensitive): the
// time reply's is the read command's own byte; the date reply and the acknowledgement have theirs.
inline constexpr char TimeReplyTag = ReadCommandByte;
inline constexpr char DateReplyTag = 'c';
inline constexpr char AcknowledgementTag = 'k';

// The acknowledgement as the clock sends it: its tag alone.
QByteArray MakeAcknowledgement();

// The date reply for `date`: the tag and DDMMYY, the year's last two digits.
QByteArray MakeDateReply(QDate date);
