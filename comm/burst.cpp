// SPDX-License-Identifier: MIT
#include "comm/burst.h"

#include <algorithm>

namespace comm
{

namespace
{

using std::chrono::milliseconds;

} // namespace

BurstRule::Next BurstRule::Arrived(Moment now, qsizetype got, qsizetype held, qsizetype capacity)
{
    // A stream being polled stays a stream; an unread one starts over as a burst.
    if (m_state == State::Quiet || Unread())
        m_state = State::Burst;
    // The cap is set only here, so later pieces can push back the quiet moment but never the cap.
    if (got == held) {
        // A stream read on the timer may have brought its first byte up to a poll ago.
        m_cap = now + milliseconds(GatherCapMs - (Polling() ? PollMs : 0));
        m_pieces = 0;
    }
    if (held >= capacity || now >= m_cap)
        return Next::Notify;
    m_quietAt = now + milliseconds(QuietGapMs);
    // The thirteenth piece makes the stream; from then on the state test stops the counting, so
    // Poll is returned once per change.
    if (m_state == State::Burst && ++m_pieces > StreamPieces) {
        m_state = State::Stream;
        return Next::Poll;
    }
    return Next::Wait;
}

bool BurstRule::Due(Moment now) const
{
    return now >= m_quietAt || now >= m_cap;
}

BurstRule::Moment BurstRule::WakeAt(Moment now) const
{
    const Moment at = std::min(m_quietAt, m_cap);
    return Polling() ? std::min(at, now + milliseconds(PollMs)) : at;
}

void BurstRule::Notified()
{
    // Remembering that it was a stream lets Read resume polling.
    m_state = m_state == State::Stream ? State::StreamNotified : State::Notified;
}

bool BurstRule::Read()
{
    const bool polling = m_state == State::StreamNotified;
    m_state = polling ? State::Stream : State::Quiet;
    return polling;
}

void BurstRule::StopPolling()
{
    if (m_state == State::Stream)
        m_state = State::Burst;
}

void BurstRule::Resumed()
{
    // A burst or stream still being gathered keeps its state.
    if (Unread())
        m_state = State::Burst;
}

} // namespace comm
