// SPDX-License-Identifier: MIT
// The clock's offset to the millisecond, from time replies that carry whole seconds. A clock
// reads its time when the read command's last byte reaches it, so an ask whose "b" was on the
// line at the computer's moment r, answered with the second S, says S <= r + offset < S + 1 (in
// local wall time). Each ask is such a window one second wide; asks at chosen moments make
// their intersection, the bracket, narrow: first asks one after the other until the clock's
// second is seen to turn over between two of them, then one ask a second at the moment that
// splits the bracket in two.
//
// Room sync/: plain reckoning on moments passed in (nanoseconds since 1970 on CLOCK_REALTIME),
// no I/O, so every path can be tested on made-up replies.
#pragma once

#include "sync/moments.h"

#include <QByteArray>

#include <chrono>
#include <vector>

namespace companion
{

// One answered ask: between `sentFrom` and `sentTo` the read command's last byte was on the
// line (the write's start and end plus the line time), and the clock answered `secondOfDay`.
struct Ask {
    Nanoseconds sentFrom{};
    Nanoseconds sentTo{};
    int secondOfDay = 0; // 0..86399, from the reply's HHMMSS
};

// An ask with the moment its reply was complete (seen by the companion).
struct AnsweredAsk {
    Ask ask;
    Nanoseconds replyComplete{};
};

// The asks as the bracket should take them. A clock reads its time before it starts its reply,
// so no later than the reply's completion less its line time `replyLineTime` and less the
// latency that every ask shows (the adapter's, the least over `asks`). An ask whose reply came
// more than `tolerance` later than that latency says the clock may have read its time late
// (a busy clock, or a line that held the "b"): its window is widened to that latest reading
// moment, so that it can't narrow the bracket wrongly.
std::vector<Ask> Widened(const std::vector<AnsweredAsk>& asks, Nanoseconds replyLineTime,
                         Nanoseconds tolerance);

class OffsetSearch
{
public:
    // `utcOffset`: the computer's local time minus UTC while the asks are made.
    explicit OffsetSearch(Nanoseconds utcOffset) : m_utcOffset(utcOffset) {}

    // Narrows the bracket by `ask`; false (and the bracket as it was) when the ask contradicts
    // the earlier ones: the clock or the computer's clock was set meanwhile.
    bool Add(const Ask& ask);

    bool Started() const { return m_started; }
    // The offset's bracket: the clock's time minus the computer's local time is at least Low()
    // and below High().
    Nanoseconds Low() const { return m_low; }
    Nanoseconds High() const { return m_high; }
    Nanoseconds Width() const { return m_high - m_low; }
    Nanoseconds Middle() const { return m_low + Width() / 2; }
    // When the asks that set Low() and High() were made: a clock that drifts is measured
    // between them.
    Nanoseconds LowAt() const { return m_lowAt; }
    Nanoseconds HighAt() const { return m_highAt; }

    // The first moment at or after `earliest` at which an ask's "b" on the line splits the
    // bracket in two: when the offset is Middle(), the clock's second turns over then.
    Nanoseconds SplittingMoment(Nanoseconds earliest) const;

private:
    Nanoseconds m_utcOffset;
    bool m_started = false;
    Nanoseconds m_low{};
    Nanoseconds m_high{};
    Nanoseconds m_lowAt{};
    Nanoseconds m_highAt{};
};

// A measured offset, for the line a read prints.
struct MeasuredOffset {
    Nanoseconds offset{};      // the clock's time minus the computer's local time
    Nanoseconds uncertainty{}; // half the bracket: the truth is within offset +- uncertainty
    Nanoseconds at{};          // the computer's moment it holds for: between the asks that
                               // bound it
};

// The offset the bracket of `search` gives: its middle, half its width, between its asks.
MeasuredOffset OffsetOf(const OffsetSearch& search);

// "clock 10:12:07.688, computer 10:17:24.000: 316.312 s slow (±1.5 ms)": the clock's time at
// the computer's whole second nearest `measured.at`, and the offset to the millisecond ("fast",
// or "on time" when it rounds to 0). The ± is UTF-8.
QByteArray OffsetLine(const MeasuredOffset& measured);

} // namespace companion
