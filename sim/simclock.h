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

// The clock's own time: the computer's time shifted by a whole number of seconds.
class SimClock
{
public:
    explicit SimClock(qint64 offsetSeconds) : m_offsetSeconds(offsetSeconds) {}

    QDateTime Now(const QDateTime& systemNow) const { return systemNow.addSecs(m_offsetSeconds); }
    // From now on the clock shows `date` `time` at `systemNow`, ticking in step with the
    // computer's seconds.
    void Set(QDate date, QTime time, const QDateTime& systemNow);
    qint64 OffsetSeconds() const { return m_offsetSeconds; }

private:
    qint64 m_offsetSeconds;
};

struct Behaviour {
    bool dateReply = false; // answer "b" with the date reply "c" + ddMMyy instead
    bool silent = false;    // answer nothing
};

// What the clock does with received bytes.
class SimDevice
{
public:
    SimDevice(qint64 offsetSeconds, Behaviour behaviour, DateOrder order = DateOrder::Auto)
        : m_parser(order), m_clock(offsetSeconds), m_behaviour(behaviour)
    {
    }

    struct Result {
        std::vector<Command> commands;
        std::vector<QByteArray> replies; // one per answered command, in order
    };
    // `systemNow` is when the bytes were read. A sync command's last byte counts as arrived one
    // line time later (comm/linetime.h, rounded up to the millisecond): a
    // pseudo-terminal hands over at once what a real line would still be carrying, and a
    // command sent to land on a second must set the clock to that second.
    Result Receive(QByteArrayView bytes, const QDateTime& systemNow);

    const SimClock& Clock() const { return m_clock; }

    static QByteArray TimeReply(const QDateTime& clockNow); // "b" + HHmmss
    static QByteArray DateReply(const QDateTime& clockNow); // "c" + ddMMyy

private:
    CommandParser m_parser;
    SimClock m_clock;
    Behaviour m_behaviour;
};

} // namespace sim
