// SPDX-License-Identifier: MIT
// The companion's time sums, the one home of them: moments are nanoseconds since 1970 on the
// computer's clock (CLOCK_REALTIME, UTC); the clock knows only its time of day, so differences
// with it are taken round the clock.
//
// Room sync/: std::chrono and Qt Core's date types, header-only.
#pragma once

#include <QDateTime>

#include <chrono>

namespace companion
{

using Nanoseconds = std::chrono::nanoseconds;
using Day = std::chrono::days;

// The whole second (since 1970) that `moment` lies in: rounded down, before 1970 too.
inline qint64 SecondOf(Nanoseconds moment)
{
    return std::chrono::floor<std::chrono::seconds>(moment).count();
}

// `span` moved by whole days into [-half a day, half a day): a clock that knows no date is
// never more than half a day off, the other way round midnight.
template <class Duration> Duration AroundTheClock(Duration span)
{
    constexpr Duration day = std::chrono::duration_cast<Duration>(Day(1));
    Duration wrapped = span % day;
    if (wrapped >= day / 2)
        wrapped -= day;
    if (wrapped < -day / 2)
        wrapped += day;
    return wrapped;
}

// The computer's local time at `moment`, to the millisecond.
inline QDateTime LocalAt(Nanoseconds moment)
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::floor<std::chrono::milliseconds>(moment).count());
}

// The local time's offset from UTC at `moment`.
inline Nanoseconds UtcOffsetAt(Nanoseconds moment)
{
    return std::chrono::seconds(LocalAt(moment).offsetFromUtc());
}

// `span` in seconds, for texts and records.
inline double Seconds(Nanoseconds span)
{
    return std::chrono::duration<double>(span).count();
}

} // namespace companion
