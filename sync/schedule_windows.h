// SPDX-License-Identifier: MIT
// What the Windows scheduling registers (schedule_windows.cpp), for the tests to read without a
// Task Scheduler that keeps it (Wine's keeps neither triggers nor actions).
#pragma once

#include <QDate>
#include <QString>

namespace companion
{

// The task XML of the nightly sync of `port` ("COM3") for `user` ("COMPUTER\name"), running
// `program` (glowtick-sync.exe's native path) from its folder: the daily trigger at 03:30 from
// `day` on, the log-on trigger of that user 2 minutes late, start when available, --read then
// --verify.
QString TaskXml(const QString& port, const QString& user, const QString& program, const QDate& day);

} // namespace companion
