// SPDX-License-Identifier: MIT
// The simulated clock's behaviour without any I/O: the command parser, the clock that the
// commands set and read, and the replies. The program in main.cpp only moves bytes between a
// pseudo-terminal and SimDevice, so everything here can be tested (and fuzzed) on plain bytes.
//
// What arrives is a stream without framing: "b" asks for the time, "x<time>,<date>y" sets the
// clock, anything else between commands is ignored. A sync command may arrive in pieces.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <chrono>
#include <optional>
#include <vector>

namespace sim
{

// How the numbers of a date text are ordered; Auto guesses from the values (a four-digit or
// larger-than-31 first number is a year, a first number above 12 is a day, a second one above
// 12 is a day, otherwise day first).
enum class DateOrder { Auto, DayMonthYear, MonthDayYear, YearMonthDay };

// A time text as the computer writes it by any regional settings: hours of one or two digits,
// minutes and seconds of two, each separator any one character, optionally a morning or
// afternoon marker (am/pm, a.m./p.m., any case) before or after, separated by spaces. An
// unknown marker leaves the hour as written.
std::optional<QTime> ParseTimeText(QByteArrayView text);

// A date text: three numbers, or two numbers and an English month name, between any
// separators; two-digit years are 20yy.
std::optional<QDate> ParseDateText(QByteArrayView text, DateOrder order = DateOrder::Auto);

struct Command {
    enum class Kind { Read, Sync, BadSync };

    Kind kind = Kind::Read;
    QByteArray text; // Sync and BadSync: the bytes between "x" and "y" (or where it was cut)
    QTime time;      // Sync only
    QDate date;      // Sync only
};

class CommandParser
{
public:
    // A sync command longer than this is not one: it is dropped as BadSync.
    static constexpr qsizetype MaxSyncLength = 64;

    explicit CommandParser(DateOrder order = DateOrder::Auto) : m_order(order) {}

    // The commands completed by `bytes`; a command cut off at the end waits for the next call.
    std::vector<Command> Feed(QByteArrayView bytes);

private:
    std::optional<Command> ParseSync() const;
    // A "y" inside a month name ("May") does not end the command.
    bool ContinuesPastY() const;

    DateOrder m_order;
    bool m_inSync = false;
    QByteArray m_sync;
};

// Parses `bytes` as one whole stream.
std::vector<Command> ParseCommands(QByteArrayView bytes, DateOrder order = DateOrder::Auto);

using Micros = std::chrono::microseconds;

// How long `bytes` bytes take on the clock's line (comm/linetime.h), to the microsecond below:
// 1 byte 1041 us, 21 bytes 21875 us.
Micros LineTimeOf(qsizetype bytes);

// The clock's own time, kept as a real clock keeps it: its own oscillator, a little fast or
// slow, counting from the moment it was last set. Moments of the computer are microseconds since
// 1970 (UTC); the clock's time is a local wall time, held as microseconds since 1970 of that
// wall reading, since the clock knows no time zone.
class SimClock
{
public:
    // At the computer's moment `start` the clock shows the computer's local time plus
    // `offset`; from then on it runs `driftPpm` millionths fast (below 0: slow).
    SimClock(Micros offset, double driftPpm, Micros start);
    explicit SimClock(qint64 offsetSeconds) : SimClock(std::chrono::seconds(offsetSeconds), 0, {})
    {
    }

    // The clock's wall time at the computer's moment `at`.
    Micros WallAt(Micros at) const;
    QDateTime Now(Micros at) const;
    QDateTime Now(const QDateTime& systemNow) const;
    // From the computer's moment `at` on, the clock shows `date` `time` and counts from there:
    // its fraction of a second starts at 0 then, as an RTC's does when its seconds are written.
    void Set(QDate date, QTime time, Micros at);
    // The clock's time minus the computer's local time at `at`.
    Micros OffsetAt(Micros at) const;
    // OffsetAt `at` in whole seconds, rounded towards 0, for messages.
    qint64 OffsetSeconds(Micros at) const;

private:
    Micros m_setAt;    // the computer's moment of the last setting (or of the start)
    Micros m_wallSet;  // the clock's wall time at that moment
    double m_driftPpm; // its rate: millionths fast
};

// The computer's local wall time at its moment `at`, as SimClock holds wall times.
Micros LocalWall(Micros at);
Micros MicrosOf(const QDateTime& moment);

struct Behaviour {
    bool dateReply = false; // answer "b" with the date reply "c" + ddMMyy instead
    bool silent = false;    // answer nothing
};

// The clock's settings, as glowtick-sim's options give them.
struct ClockSettings {
    Micros offset{};     // the clock's time minus the computer's at the start
    double driftPpm = 0; // millionths fast (below 0: slow)
    Micros replyDelay{}; // between the read command's last byte and the clock's reading
    Micros start{};      // the computer's moment of the start
};

// What the clock does with received bytes.
class SimDevice
{
public:
    SimDevice(qint64 offsetSeconds, Behaviour behaviour, DateOrder order = DateOrder::Auto)
        : m_parser(order), m_clock(offsetSeconds), m_behaviour(behaviour)
    {
    }
    SimDevice(const ClockSettings& settings, Behaviour behaviour, DateOrder order)
        : m_parser(order), m_clock(settings.offset, settings.driftPpm, settings.start),
          m_behaviour(behaviour), m_replyDelay(settings.replyDelay)
    {
    }

    struct Result {
        std::vector<Command> commands;
        std::vector<QByteArray> replies; // one per answered command, in order
        std::vector<Micros> replyAt;     // when each reply may start on the line
    };
    // `at` is when the bytes were read (the computer's moment). A pseudo-terminal hands over at
    // once what a real line would still be carrying, so a command's last byte counts as arrived
    // one line time of the command later: a sync command sets the clock then (a command sent to
    // land on a second sets it to that second, its fraction at 0), and a read command is read
    // then plus the reply delay, when its reply starts.
    Result Receive(QByteArrayView bytes, Micros at);
    Result Receive(QByteArrayView bytes, const QDateTime& systemNow)
    {
        return Receive(bytes, MicrosOf(systemNow));
    }

    const SimClock& Clock() const { return m_clock; }

    static QByteArray TimeReply(const QDateTime& clockNow); // "b" + HHmmss
    static QByteArray DateReply(const QDateTime& clockNow); // "c" + ddMMyy

private:
    CommandParser m_parser;
    SimClock m_clock;
    Behaviour m_behaviour;
    Micros m_replyDelay{};
};

} // namespace sim
