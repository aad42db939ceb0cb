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

constexpr qint64 kSecond = 1'000'000'000;
constexpr qint64 kDay = 86400 * kSecond;

// `value` moved by whole days into [-half a day, half a day).
qint64 AroundZero(qint64 value)
{
    qint64 wrapped = value % kDay;
    if (wrapped >= kDay / 2)
        wrapped -= kDay;
    if (wrapped < -kDay / 2)
        wrapped += kDay;
    return wrapped;
}

qint64 FloorDiv(qint64 value, qint64 by)
{
    qint64 q = value / by;
    if (value % by != 0 && (value < 0) != (by < 0))
        --q;
    return q;
}

} // namespace

std::optional<int> ReplySecondOfDay(const QByteArray& reply)
{
    if (reply.size() < 7 || reply[0] != 'b')
        return std::nullopt;
    int digits[6];
    for (int i = 0; i < 6; ++i) {
        const char c = reply[i + 1];
        if (c < '0' || c > '9')
            return std::nullopt;
        digits[i] = c - '0';
    }
    const int hour = digits[0] * 10 + digits[1];
    const int minute = digits[2] * 10 + digits[3];
    const int second = digits[4] * 10 + digits[5];
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return hour * 3600 + minute * 60 + second;
}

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
    qint64 k = FloorDiv(wallEarliest + middle, kSecond);
    qint64 wall = k * kSecond - middle;
    if (wall < wallEarliest)
        wall += kSecond;
    return Nanoseconds(wall) - m_utcOffset;
}

MeasuredOffset Measured(const OffsetSearch& search)
{
    return {search.Middle(), search.Width() / 2,
            search.LowAt() + (search.HighAt() - search.LowAt()) / 2};
}

QByteArray OffsetLine(const MeasuredOffset& measured)
{
    const qint64 offsetMs = std::llround(double(measured.offset.count()) / 1e6);
    const qint64 atMs = std::llround(double(measured.at.count()) / 1e9) * 1000;
    const QDateTime computer = QDateTime::fromMSecsSinceEpoch(atMs);
    const QTime clock = computer.time().addMSecs(int(offsetMs % (86400 * 1000)));
    QByteArray verdict;
    const QByteArray amount = QByteArray::number(double(std::abs(offsetMs)) / 1000.0, 'f', 3);
    if (offsetMs < 0)
        verdict = amount + " s slow";
    else if (offsetMs > 0)
        verdict = amount + " s fast";
    else
        verdict = "on time";
    const double uncertaintyMs = double(measured.uncertainty.count()) / 1e6;
    return "clock " + clock.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + ", computer " +
           computer.time().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + ": " + verdict +
           " (\xc2\xb1" + QByteArray::number(uncertaintyMs, 'f', 1) + " ms)";
}

} // namespace companion
