// SPDX-License-Identifier: MIT
// Fixtures for the command-line companion, shared by its tests and its landing benchmark:
// glowtick-sync run to its end, how far a recorded sync command landed from its planned
// moment, and the offset a read printed.
#pragma once

#include "comm/linetime.h"
#include "sim/simclock.h"

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace testing
{

struct SyncRun {
    int exitCode = -1; // -1: it crashed or did not end in time
    QByteArray out;
    QByteArray err;
};

// Runs glowtick-sync `program` with `arguments` to its end.
inline SyncRun RunSync(const QString& program, const QStringList& arguments, int ms = 20000)
{
    QProcess process;
    process.start(program, arguments);
    SyncRun run;
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// One line of the simulated clock's --arrivals record: "<seconds since 1970> <command>".
struct Arrival {
    double at = 0; // seconds since 1970, when the command's last byte arrived
    QByteArray command;
};

inline std::optional<Arrival> ParseArrival(const QByteArray& line)
{
    const qsizetype space = line.indexOf(' ');
    bool ok = false;
    Arrival arrival;
    arrival.at = line.left(space).toDouble(&ok);
    if (space < 0 || !ok)
        return std::nullopt;
    arrival.command = line.mid(space + 1);
    return arrival;
}

// How many milliseconds after its planned moment a sync command arrived: planned is the whole
// second the command names (read back with the simulated clock's own parsers, in local time)
// minus the command's line time (comm::LineTime). A pseudo-terminal takes no line time, so a
// perfect send arrives at 0. None when the command names no time.
inline std::optional<double> LandingErrorMs(const Arrival& arrival)
{
    const QByteArray& command = arrival.command;
    const qsizetype comma = command.indexOf(',');
    if (!command.startsWith('x') || !command.endsWith('y') || comma < 0)
        return std::nullopt;
    const auto time = sim::ParseTimeText(command.mid(1, comma - 1));
    const auto date = sim::ParseDateText(command.mid(comma + 1, command.size() - comma - 2));
    if (!time || !date)
        return std::nullopt;
    const double second = double(QDateTime(*date, *time).toSecsSinceEpoch());
    const double planned =
        second - std::chrono::duration<double>(comm::LineTime(command.size())).count();
    return (arrival.at - planned) * 1000.0;
}

// The offset and its uncertainty from a read's line, "clock 10:12:07.688, computer
// 10:17:24.000: 316.312 s slow (±1.5 ms)", in milliseconds.
struct ReadOffset {
    double ms = 0;
    double uncertaintyMs = 0;
};

inline std::optional<ReadOffset> ParseOffsetLine(const QByteArray& out)
{
    // The offset to 0.1 ms or 1 ms, the ± against the computer, then the figure against true
    // time, as the computer's state allows.
    static const QRegularExpression line(QStringLiteral(
        "^clock \\d\\d:\\d\\d:\\d\\d\\.\\d{3}, computer \\d\\d:\\d\\d:\\d\\d\\.000: "
        "(?:on time|(\\d+\\.\\d{3,4}) s (slow|fast)) \\(\u00b1(\\d+\\.\\d) ms; against true time "
        "(?:\u00b1\\d+\\.\\d ms|unknown|unknown: the computer's clock is unsynchronized)\\)\n$"));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(out));
    if (!match.hasMatch())
        return std::nullopt;
    ReadOffset offset;
    offset.ms = match.captured(1).toDouble() * 1000.0;
    if (match.captured(2) == QLatin1String("slow"))
        offset.ms = -offset.ms;
    offset.uncertaintyMs = match.captured(3).toDouble();
    return offset;
}

} // namespace testing
