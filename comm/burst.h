// SPDX-License-Identifier: MIT
// The burst rule: when the bytes the serial component has gathered are notified, and how the
// line is read meanwhile. Pure: no device, no timer, no clock of its own; every moment is passed
// in, so it is tested on plain numbers (tests/tst_burst.cpp) and the component only carries out
// what it says.
//
// A reply comes in bursts (1.04 ms a byte at 9600 bit/s; USB adapters pass bytes on every 1 to
// 16 ms). A burst is notified once the line has been quiet QuietGapMs since its last piece, at
// the latest GatherCapMs after its first byte, or at once when the buffer is full. No framing by
// content. A burst that comes in more than StreamPieces pieces is a stream, not a reply (a reply
// has seven bytes at most, so seven pieces even through an adapter that passes each byte on
// alone): from then on it is read every PollMs on the timer instead of piece by piece, also after
// its notification has been read, until a poll finds the line quiet, so that a line at full speed
// wakes the program some forty times a second rather than once a byte. Its quiet gap is then
// checked to within PollMs, never shorter than QuietGapMs.
#pragma once

#include <QtGlobal>

#include <chrono>

namespace comm
{

class BurstRule
{
public:
    // A moment on a steady clock (its zero does not matter), to the nanosecond.
    using Moment = std::chrono::nanoseconds;

    static constexpr int QuietGapMs = 25; // above an FTDI adapter's 16 ms latency timer, with
                                          // room for USB framing and scheduling
    static constexpr int GatherCapMs = 250;
    static constexpr int StreamPieces = 12;
    static constexpr int PollMs = 25;

    enum class State {
        Quiet,          // nothing gathered, nothing unread: the line is watched for bytes
        Burst,          // a burst is gathered piece by piece, as the pieces come
        Stream,         // a stream is read on the timer every PollMs
        Notified,       // a burst was notified and has not been read: the line is not read
        StreamNotified, // the same for a stream; once read, the stream is polled on
    };

    // What the component does after bytes came.
    enum class Next {
        Wait,   // wait for more, or for the timer at WakeAt
        Notify, // notify now (the buffer is full, or the cap has passed)
        Poll,   // the burst has just become a stream: stop watching, poll on the timer
    };

    State state() const { return m_state; }
    // Read on the timer rather than when the line has bytes.
    bool Polling() const { return m_state == State::Stream; }
    // A notification went out and nobody has read since.
    bool Unread() const { return m_state == State::Notified || m_state == State::StreamNotified; }

    // `got` bytes were read at `now`; `held` bytes are gathered with them, of room for
    // `capacity`. When `got` is all that is held, they begin a new burst.
    Next Arrived(Moment now, qsizetype got, qsizetype held, qsizetype capacity);
    // Whether what is gathered is due at `now`: the line quiet since the last piece, or the cap
    // passed.
    bool Due(Moment now) const;
    // When, seen from `now`, the timer must fire next: the quiet gap's end or the cap, whichever
    // comes first, and while polling no later than the next poll.
    Moment WakeAt(Moment now) const;

    // What was gathered was notified (also the bytes the device holds, after a failed read).
    void Notified();
    // The notified bytes were read. True when the line is read on the timer from now on (a
    // stream goes on being polled); false when it is watched for bytes again.
    bool Read();
    // Polling stops for a failure: what was gathered is notified when due, as for a burst.
    void StopPolling();
    // The line is watched again after a rest although nothing was read: an unread notification
    // no longer holds the line, and more bytes make it a burst again.
    void Resumed();
    // Nothing gathered, nothing unread: the port closed, or a polled stream fell silent.
    void Reset() { m_state = State::Quiet; }

private:
    State m_state = State::Quiet;
    Moment m_cap{};     // when the burst must be notified at the latest
    Moment m_quietAt{}; // when the line counts as quiet, if nothing more comes
    int m_pieces = 0;   // reads that brought bytes in this burst
};

} // namespace comm
