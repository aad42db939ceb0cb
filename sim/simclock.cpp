// SPDX-License-Identifier: MIT
#include "sim/simclock.h"

#include "clock/protocol.h"
#include "clock/timereply.h"
#include "comm/linetime.h"

#include <array>
#include <cmath>

namespace sim
{

namespace
{

// Turns the bytes a clock receives into commands, and the commands into settings of a simulated
// clock and timed replies. SimDevice::Receive feeds the bytes to its CommandParser, which keeps a
// half-received sync command between calls and reads its text with ParseTimeText and
// ParseDateText. Receive then works through the finished commands in order: a sync sets the
// SimClock, a read formats its time. Nothing here asks the system for the current time: callers
// pass each moment in, and only the local time zone comes from the system.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

QByteArrayView Trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Reads `count` digits (or 1..2 when `count` is 0) at `at`, moving `at` past them.
std::optional<int> Digits(QByteArrayView text, qsizetype& at, int count)
{
    const qsizetype start = at;
    // With `count` 0 one or two digits will do, otherwise exactly `count`. A digit beyond that
    // stays unread, and ParseTimeText refuses the text on seeing it: "123:45:00" stops after 12,
    // before the 3.
    const qsizetype most = count == 0 ? 2 : count;
    int value = 0;
    while (at < text.size() && at - start < most && IsDigit(text[at])) {
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    const qsizetype got = at - start;
    if (got == 0 || (count != 0 && got != count))
        return std::nullopt;
    return value;
}

enum class Marker { None, Morning, Afternoon, Unknown };

Marker MarkerOf(QByteArrayView text)
{
    if (text.isEmpty())
        return Marker::None;
    QByteArray letters;
    for (const char c : text) {
        if (c != '.' && c != ' ')
            letters.append(Lower(c));
    }
    if (letters == "am" || letters == "a")
        return Marker::Morning;
    if (letters == "pm" || letters == "p")
        return Marker::Afternoon;
    return Marker::Unknown;
}

std::optional<int> MonthOfName(QByteArrayView word)
{
    static constexpr std::array<const char*, 12> names = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    // Three letters tell the twelve names apart; two don't. At the "y" of "2024 6 May" ParseSync
    // sees "2024 6 Ma", and without this limit "Ma" would match March and end the command there.
    if (word.size() < 3)
        return std::nullopt;
    QByteArray lower;
    for (const char c : word)
        lower.append(Lower(c));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (QByteArrayView(names[i]).startsWith(lower))
            return int(i) + 1;
    }
    return std::nullopt;
}

// The count of digits is kept beside the value because FullYear needs it: "24" is 2024, "0024" the
// year 24.
struct Number {
    int value;
    qsizetype digits;
};

int FullYear(const Number& year)
{
    return year.digits <= 2 ? 2000 + year.value : year.value;
}

} // namespace

std::optional<QTime> ParseTimeText(QByteArrayView text)
{
    text = Trimmed(text);
    qsizetype at = 0;
    while (at < text.size() && !IsDigit(text[at]))
        ++at;
    const QByteArrayView prefix = Trimmed(text.first(at));
    const auto hour = Digits(text, at, 0);
    if (!hour || at >= text.size() || IsDigit(text[at]))
        return std::nullopt;
    ++at;
    const auto minute = Digits(text, at, 2);
    if (!minute || at >= text.size() || IsDigit(text[at]))
        return std::nullopt;
    ++at;
    const auto second = Digits(text, at, 2);
    if (!second || (at < text.size() && IsDigit(text[at])))
        return std::nullopt;
    const QByteArrayView suffix = Trimmed(text.sliced(at));
    if (!prefix.isEmpty() && !suffix.isEmpty())
        return std::nullopt;

    int h = *hour;
    switch (MarkerOf(prefix.isEmpty() ? suffix : prefix)) {
    case Marker::Morning:
        if (h < 1 || h > 12)
            return std::nullopt;
        // 12 counts as 0 on the twelve-hour clock: 12:05 am becomes 0:05, and 12:05 pm, by the
        // same remainder plus 12, stays 12:05.
        h = h % 12;
        break;
    case Marker::Afternoon:
        if (h < 1 || h > 12)
            return std::nullopt;
        h = h % 12 + 12;
        break;
    case Marker::None:
    case Marker::Unknown:
        break;
    }
    if (h > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    return QTime(h, *minute, *second);
}

std::optional<QDate> ParseDateText(QByteArrayView text, DateOrder order)
{
    std::vector<Number> numbers;
    std::optional<int> namedMonth;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype start = at;
        if (IsDigit(text[at])) {
            int value = 0;
            while (at < text.size() && IsDigit(text[at])) {
                // Only six digits are summed, so that a long run of digits can't overflow `value`;
                // a run of more than four is refused just below anyway.
                if (at - start < 6)
                    value = value * 10 + (text[at] - '0');
                ++at;
            }
            if (at - start > 4)
                return std::nullopt;
            numbers.push_back({value, at - start});
        } else if (IsLetter(text[at])) {
            while (at < text.size() && IsLetter(text[at]))
                ++at;
            if (auto month = MonthOfName(text.sliced(start, at - start))) {
                if (namedMonth)
                    return std::nullopt;
                namedMonth = month;
            }
        } else {
            ++at;
        }
    }

    int year = 0;
    int month = 0;
    int day = 0;
    // Says whether the year stands first. In Auto, a number of three or more digits or above 31
    // can't be a day: "2024-05-06" is year first, while "24-05-06" is not and becomes 24 May 2006.
    const bool yearFirst = [&] {
        if (order == DateOrder::YearMonthDay)
            return true;
        if (order != DateOrder::Auto || numbers.empty())
            return false;
        return numbers[0].digits >= 3 || numbers[0].value > 31;
    }();
    if (namedMonth) {
        // Checked before the numbers are indexed. With the month named, the order matters only for
        // the year's place: "6 May 2024" and "May 6 2024" give the same date.
        if (numbers.size() != 2)
            return std::nullopt;
        month = *namedMonth;
        const Number& y = yearFirst ? numbers[0] : numbers[1];
        day = (yearFirst ? numbers[1] : numbers[0]).value;
        year = FullYear(y);
    } else {
        if (numbers.size() != 3)
            return std::nullopt;
        DateOrder use = order;
        if (use == DateOrder::Auto) {
            // 13/05/2024 and 05/13/2024 both become 13 May, while 05/06/2024 fits either way and
            // becomes 5 June.
            if (yearFirst)
                use = DateOrder::YearMonthDay;
            else if (numbers[0].value > 12)
                use = DateOrder::DayMonthYear;
            else if (numbers[1].value > 12)
                use = DateOrder::MonthDayYear;
            else
                use = DateOrder::DayMonthYear;
        }
        switch (use) {
        case DateOrder::YearMonthDay:
            year = FullYear(numbers[0]);
            month = numbers[1].value;
            day = numbers[2].value;
            break;
        case DateOrder::MonthDayYear:
            month = numbers[0].value;
            day = numbers[1].value;
            year = FullYear(numbers[2]);
            break;
        case DateOrder::Auto:
        case DateOrder::DayMonthYear:
            day = numbers[0].value;
            month = numbers[1].value;
            year = FullYear(numbers[2]);
            break;
        }
    }
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<Command> CommandParser::ParseSync() const
{
    // The time separator may itself be a comma, so try every comma as the split.
    for (qsizetype comma = m_sync.indexOf(SyncCommandSeparator); comma >= 0;
         comma = m_sync.indexOf(SyncCommandSeparator, comma + 1)) {
        // For "12,34,56,06.05.2024" the texts before the first two commas, "12" and "12,34", are
        // no times; the third split gives 12:34:56 and a date. The first split with both halves
        // valid wins.
        const auto time = ParseTimeText(QByteArrayView(m_sync).first(comma));
        if (!time)
            continue;
        const auto date = ParseDateText(QByteArrayView(m_sync).sliced(comma + 1), m_order);
        if (!date)
            continue;
        return Command{Command::Kind::Sync, m_sync, *time, *date};
    }
    return std::nullopt;
}

bool CommandParser::ContinuesPastY() const
{
    if (m_sync.isEmpty() || !IsLetter(m_sync.back()))
        return false;
    for (qsizetype comma = m_sync.indexOf(SyncCommandSeparator); comma >= 0;
         comma = m_sync.indexOf(SyncCommandSeparator, comma + 1)) {
        // A word can only go on in the date, so a readable time must stand before some comma;
        // otherwise the "y" ends a bad command.
        if (ParseTimeText(QByteArrayView(m_sync).first(comma)))
            return true;
    }
    return false;
}

std::vector<Command> CommandParser::Feed(QByteArrayView bytes)
{
    std::vector<Command> commands;
    const auto bad = [&] {
        commands.push_back(Command{Command::Kind::BadSync, m_sync, {}, {}});
        m_sync.clear();
        m_inSync = false;
    };
    for (const char c : bytes) {
        if (!m_inSync) {
            // "b" asks for the time only outside a sync command; inside, it is text, as in
            // "February".
            if (c == ReadCommandByte) {
                commands.push_back(Command{});
            } else if (c == SyncCommandStart) {
                m_inSync = true;
                m_sync.clear();
            }
            continue;
        }
        if (c == SyncCommandStart) {
            bad();
            m_inSync = true;
        } else if (c == SyncCommandEnd) {
            if (auto sync = ParseSync()) {
                commands.push_back(std::move(*sync));
                m_sync.clear();
                m_inSync = false;
            } else if (ContinuesPastY() && m_sync.size() < MaxSyncLength) {
                m_sync.append(c);
            } else {
                bad();
            }
        } else {
            m_sync.append(c);
            // The 65th byte ends the attempt. What follows is read as a fresh stream, so a "b" in
            // the rest counts as a read command.
            if (m_sync.size() > MaxSyncLength)
                bad();
        }
    }
    return commands;
}

std::vector<Command> ParseCommands(QByteArrayView bytes, DateOrder order)
{
    CommandParser parser(order);
    return parser.Feed(bytes);
}

Micros LineTimeOf(qsizetype bytes)
{
    return std::chrono::duration_cast<Micros>(comm::LineTime(bytes));
}

Micros MicrosOf(const QDateTime& moment)
{
    return std::chrono::milliseconds(moment.toMSecsSinceEpoch());
}

Micros LocalWall(Micros at)
{
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(at);
    return at + std::chrono::seconds(QDateTime::fromMSecsSinceEpoch(ms.count()).offsetFromUtc());
}

// A start is held just like a later setting: a moment and the wall time shown then. With an offset
// of -317 s at 12:00:00 local time, the clock starts at 11:54:43.
SimClock::SimClock(Micros offset, double driftPpm, Micros start)
    : m_setAt(start), m_wallSet(LocalWall(start) + offset), m_driftPpm(driftPpm)
{
}

Micros SimClock::WallAt(Micros at) const
{
    const double elapsed = double((at - m_setAt).count());
    // Only the time since the last setting is scaled, so the drift starts from zero after each
    // Set: at 100 ppm the clock has gained 1 s after 10000 s.
    return m_wallSet + Micros(std::llround(elapsed * (1.0 + m_driftPpm * 1e-6)));
}

QDateTime SimClock::Now(Micros at) const
{
    // A wall time is the fields of a reading, not a moment: shown as they stand, in UTC.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(WallAt(at));
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
}

QDateTime SimClock::Now(const QDateTime& systemNow) const
{
    return Now(MicrosOf(systemNow));
}

void SimClock::Set(QDate date, QTime time, Micros at)
{
    m_setAt = at;
    m_wallSet = std::chrono::milliseconds(QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch());
}

Micros SimClock::OffsetAt(Micros at) const
{
    // The zone offset is looked up at `at`, so when daylight saving starts or ends the result
    // moves by that change, as the clock itself doesn't follow it.
    return WallAt(at) - LocalWall(at);
}

qint64 SimClock::OffsetSeconds(Micros at) const
{
    return std::chrono::duration_cast<std::chrono::seconds>(OffsetAt(at)).count();
}

QByteArray SimDevice::TimeReply(const QDateTime& clockNow)
{
    // The milliseconds are cut, not rounded: 12:34:56.999 is sent as 123456.
    return MakeTimeReply(clockNow.time().msecsSinceStartOfDay() / 1000);
}

QByteArray SimDevice::DateReply(const QDateTime& clockNow)
{
    return MakeDateReply(clockNow.date());
}

SimDevice::Result SimDevice::Receive(QByteArrayView bytes, Micros at)
{
    Result result;
    result.commands = m_parser.Feed(bytes);
    // Both lists grow together, so one index fits both. A silent device still parses, reports and
    // carries out the commands; it just adds no reply.
    const auto reply = [&](QByteArray text, Micros when) {
        if (m_behaviour.silent)
            return;
        result.replies.push_back(std::move(text));
        result.replyAt.push_back(when);
    };
    for (const Command& command : result.commands) {
        switch (command.kind) {
        case Command::Kind::Read: {
            const Micros readAt = at + LineTimeOf(1) + m_replyDelay;
            const QDateTime now = m_clock.Now(readAt);
            reply(m_behaviour.dateReply ? DateReply(now) : TimeReply(now), readAt);
            break;
        }
        case Command::Kind::Sync: {
            // The text with the framing's start and end around it (its separator is in the text).
            const Micros lastByte = at + LineTimeOf(command.text.size() + 2);
            // For "x12:34:56,06.05.24y" the text has 17 bytes and the command 19, so the clock is
            // set 19791 us after `at`, and its second 56 begins then.
            m_clock.Set(command.date, command.time, lastByte);
            reply(MakeAcknowledgement(), lastByte);
            break;
        }
        // It gets no reply and leaves the clock alone, but stays in result.commands for the
        // caller.
        case Command::Kind::BadSync:
            break;
        }
    }
    return result;
}

} // namespace sim
