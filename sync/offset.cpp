// SPDX-License-Identifier: MIT
#include "sync/offset.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace companion
{

namespace
{

constexpr qint64 kSecond = std::chrono::nanoseconds(std::chrono::seconds(1)).count();

qint64 AroundZero(qint64 value)
{
    return AroundTheClock(Nanoseconds(value)).count();
}

} // namespace

std::vector<Ask> Widened(const std::vector<AnsweredAsk>& asks, Nanoseconds replyLineTime)
{
    const auto latency = [&](const AnsweredAsk& a) {
        return a.replyComplete - replyLineTime - a.ask.sentTo;
    };
    std::vector<Ask> widened;
    widened.reserve(asks.size());
    for (const AnsweredAsk& a : asks) {
        Ask ask = a.ask;
        ask.sentTo += std::max(latency(a), Nanoseconds(0));
        widened.push_back(ask);
    }
    return widened;
}

bool OffsetSearch::Add(const Ask& ask)
{
    // The clock's second S, read at the wall moment w, says S <= w + offset < S + 1 (modulo a
    // day); w lies between the two ends of the sending.
    const qint64 shown = qint64(ask.secondOfDay) * kSecond;
    const qint64 wallFrom = (ask.sentFrom + m_utcOffset).count();
    const qint64 wallTo = (ask.sentTo + m_utcOffset).count();
    qint64 low = AroundZero(shown - wallTo);
    qint64 high = low + (wallTo - wallFrom) + kSecond;
    if (!m_started) {
        m_low = Nanoseconds(low);
        m_high = Nanoseconds(high);
        m_lowAt = m_highAt = ask.sentTo;
        m_started = true;
        return true;
    }
    // The same day as the bracket (the clock knows no date; an offset near half a day could
    // otherwise flip sides).
    const qint64 shift = AroundZero(m_low.count() - low) - (m_low.count() - low);
    low -= shift;
    high -= shift;
    const qint64 newLow = std::max<qint64>(low, m_low.count());
    const qint64 newHigh = std::min<qint64>(high, m_high.count());
    if (newLow >= newHigh)
        return false;
    if (newLow > m_low.count())
        m_lowAt = ask.sentTo;
    if (newHigh < m_high.count())
        m_highAt = ask.sentTo;
    m_low = Nanoseconds(newLow);
    m_high = Nanoseconds(newHigh);
    return true;
}

Nanoseconds OffsetSearch::SplittingMoment(Nanoseconds earliest) const
{
    // The wall moment w with w + Middle() a whole second: w = k - Middle() for a whole k.
    const qint64 middle = Middle().count();
    const qint64 wallEarliest = (earliest + m_utcOffset).count();
    qint64 k = SecondOf(Nanoseconds(wallEarliest + middle));
    qint64 wall = k * kSecond - middle;
    if (wall < wallEarliest)
        wall += kSecond;
    return Nanoseconds(wall) - m_utcOffset;
}

MeasuredOffset OffsetOf(const OffsetSearch& search)
{
    return {search.Middle(), search.Width() / 2,
            search.LowAt() + (search.HighAt() - search.LowAt()) / 2};
}

PrintedOffset Printed(const MeasuredOffset& measured)
{
    using std::chrono::microseconds;
    const microseconds tenth(100);
    PrintedOffset printed;
    printed.decimals = measured.uncertainty < std::chrono::milliseconds(10) ? 4 : 3;
    const Nanoseconds step = printed.decimals == 4 ? Nanoseconds(tenth) : Nanoseconds(10 * tenth);
    printed.offset = step * std::llround(double(measured.offset.count()) / double(step.count()));
    const Nanoseconds bound =
        measured.uncertainty + std::chrono::abs(printed.offset - measured.offset);
    // Rounded up: a bound rounded down would no longer be one.
    printed.bound = tenth * ((bound.count() + 99'999) / 100'000);
    return printed;
}

std::optional<Nanoseconds> TrueTimeBound(Nanoseconds bound, const ClockState& computer)
{
    if (!computer.Synchronized() || !computer.maxError)
        return std::nullopt;
    return bound + *computer.maxError;
}

namespace
{

QByteArray Milliseconds(Nanoseconds span)
{
    return QByteArray::number(Seconds(span) * 1000, 'f', 1) + " ms";
}

} // namespace

QByteArray BoundsText(Nanoseconds bound, const ClockState& computer)
{
    QByteArray text = "\xc2\xb1" + Milliseconds(bound) + "; against true time ";
    if (const auto trueBound = TrueTimeBound(bound, computer))
        return text + "\xc2\xb1" + Milliseconds(*trueBound);
    if (computer.sync == ClockState::Sync::Unsynchronized)
        return text + "unknown: the computer's clock is unsynchronized";
    // A time service that keeps the clock but gives only its estimate (the Windows Time service):
    // the estimate, said as one, never as a bound.
    if (computer.Synchronized() && computer.estError)
        return text + "\xc2\xb1" + Milliseconds(bound + *computer.estError) +
               " estimated, not a bound";
    if (!computer.unknownWhy.isEmpty())
        return text + "unknown: " + computer.unknownWhy.toUtf8();
    return text + "unknown";
}

QByteArray OffsetLine(const MeasuredOffset& measured, const ClockState& computer)
{
    using std::chrono::milliseconds;
    const PrintedOffset printed = Printed(measured);
    const qint64 offsetMs = std::chrono::round<milliseconds>(measured.offset).count();
    const QDateTime computerAt = LocalAt(std::chrono::round<std::chrono::seconds>(measured.at));
    const QTime clock = computerAt.time().addMSecs(
        int((milliseconds(offsetMs) % std::chrono::duration_cast<milliseconds>(Day(1))).count()));
    QByteArray verdict;
    const QByteArray amount =
        QByteArray::number(std::abs(Seconds(printed.offset)), 'f', printed.decimals);
    if (printed.offset < Nanoseconds(0))
        verdict = amount + " s slow";
    else if (printed.offset > Nanoseconds(0))
        verdict = amount + " s fast";
    else
        verdict = "on time";
    return "clock " + clock.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + ", computer " +
           computerAt.time().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + ": " + verdict +
           " (" + BoundsText(printed.bound, computer) + ")";
}

} // namespace companion
