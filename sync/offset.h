// SPDX-License-Identifier: MIT
// The clock's offset to the millisecond, from time replies that carry whole seconds. A clock
// reads its time once the read command's last byte has reached it, so an ask read at the
// computer's moment r (between that byte's arrival and the reply's start), answered with the
// second S, says S <= r + offset < S + 1 (in local wall time). Each ask is such a window a
// second wide and a little more; asks at chosen moments make
// their intersection, the bracket, narrow: first asks one after the other until the clock's
// second is seen to turn over between two of them, then one ask a second at the moment that
// splits the bracket in two.
//
// Room sync/: plain reckoning on moments passed in (nanoseconds since 1970 on CLOCK_REALTIME),
// no I/O, so every path can be tested on made-up replies.
#pragma once

#include "sync/clockstate.h"
#include "sync/moments.h"

#include <QByteArray>

#include <chrono>
#include <optional>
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

// The asks as the bracket should take them. A clock reads its time at the earliest when the read
// command's last byte has reached it, and at the latest when it starts its reply: no later than
// the reply's completion less its line time `replyLineTime`. Where between the two it read, and
// how the latency splits between the way there and the way back, the companion can't see, so
// each ask's window reaches to that latest moment. (Taking the asks' least latency as all on the
// way back, and lateness under a millisecond as none, put late readings, a clock's own wake-up
// or a line that held the "b", on one side of the bracket, outside its ±.)
std::vector<Ask> Widened(const std::vector<AnsweredAsk>& asks, Nanoseconds replyLineTime);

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

// How a measured offset is printed: to 0.1 ms when its uncertainty is under 10 ms, else to the
// millisecond; and the ± that bounds the printed figure (the uncertainty, plus half the printed
// resolution, rounded up to 0.1 ms), so that the truth is always within the printed offset and
// its printed ±.
struct PrintedOffset {
    Nanoseconds offset{};
    Nanoseconds bound{};
    int decimals = 3; // of the offset in seconds: 4 or 3
};
PrintedOffset Printed(const MeasuredOffset& measured);

// The clock against true time: the bound against the computer plus the computer's own bound,
// when its time service gives one (sync/clockstate.h); none otherwise.
std::optional<Nanoseconds> TrueTimeBound(Nanoseconds bound, const ClockState& computer);

// The figures' words in a read's line: "±1.5 ms; against true time ±12.5 ms" (the computer's
// bound added), "±1.5 ms; against true time unknown: the computer's clock is unsynchronized",
// "±1.5 ms; against true time ±4.7 ms estimated, not a bound" (a time service that gives only
// its estimate), or "±1.5 ms; against true time unknown" (its state unknown, with the reason
// after a colon when the source gives one). The ± is UTF-8.
QByteArray BoundsText(Nanoseconds bound, const ClockState& computer);

// "clock 10:12:07.688, computer 10:17:24.000: 316.3124 s slow (±1.5 ms; against true time
// ±12.5 ms)": the clock's time at the computer's whole second nearest `measured.at`, the offset
// as Printed says ("fast", or "on time" when it prints as 0), and BoundsText.
QByteArray OffsetLine(const MeasuredOffset& measured, const ClockState& computer);

} // namespace companion
