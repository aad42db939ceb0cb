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

std::vector<Ask> Widened(const std::vector<AnsweredAsk>& asks, Nanoseconds replyLineTime,
                         Nanoseconds tolerance)
{
    const auto latency = [&](const AnsweredAsk& a) {
        return a.replyComplete - replyLineTime - a.ask.sentTo;
    };
    Nanoseconds least = Nanoseconds::max();
    for (const AnsweredAsk& a : asks)
        least = std::min(least, latency(a));
    std::vector<Ask> widened;
    widened.reserve(asks.size());
    for (const AnsweredAsk& a : asks) {
        Ask ask = a.ask;
        if (latency(a) - least > tolerance)
            ask.sentTo = a.replyComplete - replyLineTime - least;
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

QByteArray OffsetLine(const MeasuredOffset& measured)
{
    using std::chrono::milliseconds;
    const qint64 offsetMs = std::chrono::round<milliseconds>(measured.offset).count();
    const QDateTime computer = LocalAt(std::chrono::round<std::chrono::seconds>(measured.at));
    const QTime clock = computer.time().addMSecs(
        int((milliseconds(offsetMs) % std::chrono::duration_cast<milliseconds>(Day(1))).count()));
    QByteArray verdict;
    const QByteArray amount = QByteArray::number(double(std::abs(offsetMs)) / 1000.0, 'f', 3);
    if (offsetMs < 0)
        verdict = amount + " s slow";
    else if (offsetMs > 0)
        verdict = amount + " s fast";
    else
        verdict = "on time";
    const double uncertaintyMs = Seconds(measured.uncertainty) * 1000;
    return "clock " + clock.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + ", computer " +
           computer.time().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + ": " + verdict +
           " (\xc2\xb1" + QByteArray::number(uncertaintyMs, 'f', 1) + " ms)";
}

} // namespace companion
