// SPDX-License-Identifier: MIT
#include "tests/support/simline.h"

#include "clock/messages.h"
#include "clock/timereply.h"
#include "comm/failure.h"
#include "comm/linetime.h"
#include "sim/simclock.h"

#include <QDateTime>

#include <algorithm>

namespace testing
{

namespace
{

using Micros = std::chrono::microseconds;

// An index past the end takes the last value: with two values, i = 5 gives the second. An empty
// list gives `otherwise`, which is zero for a duration.
template <class T> T Nth(const std::vector<T>& values, int i, T otherwise = {})
{
    if (values.empty())
        return otherwise;
    return values[std::size_t(std::min<int>(i, int(values.size()) - 1))];
}

} // namespace

// The moments are taken from m_computer, since the parameter has been moved from by then. This
// relies on m_computer being declared before them.
SimLine::SimLine(SimComputer computer, SimClockSetup clock)
    : m_target{QStringLiteral("COM1"),
               {comm::ComTarget::Kind::Device, QStringLiteral("/dev/sim"),
                QStringLiteral("simulated"), QString(), 0},
               QStringLiteral("COM1")},
      m_computer(std::move(computer)), m_clock(std::move(clock)), m_now(m_computer.start),
      m_lineFreeAt(m_computer.start + comm::LineTime(m_computer.queuedAhead)),
      m_setAt(m_computer.start)
{
}

Nanoseconds SimLine::WallAt(Nanoseconds at) const
{
    // Drift counts from the last setting: at 100 ppm, 10 s after it the clock has gained 1 ms.
    const Nanoseconds gained(qint64(double((at - m_setAt).count()) * m_clock.driftPpm / 1e6));
    return at + m_clock.offset + gained + (at >= m_clock.jumpAt ? m_clock.jumpBy : Nanoseconds(0));
}

Nanoseconds SimLine::ClockOffset() const
{
    return WallAt(m_now) - m_now;
}

void SimLine::Advance(Nanoseconds to)
{
    // Time stops at endAt even when the caller wanted to go further, so whoever catches Ended
    // finds the clock at the request's own moment.
    if (to >= m_computer.endAt) {
        m_now = std::max(m_now, m_computer.endAt);
        throw companion::Ended{m_computer.endSignal};
    }
    m_now = std::max(m_now, to);
}

Nanoseconds SimLine::Now()
{
    // Moves the time without Advance, so a look never throws Ended; the next Advance or EndIfAsked
    // does.
    m_now += m_computer.look;
    return m_now;
}

companion::ClockState SimLine::ComputerClock()
{
    if (m_now >= m_computer.unsynchronizedUntil)
        return m_computer.clockState;
    return {companion::ClockState::Sync::Unsynchronized,
            std::chrono::seconds(16),
            std::chrono::seconds(16),
            0,
            m_computer.clockState.source,
            {},
            m_computer.clockState.service};
}

bool SimLine::SleepUntil(Nanoseconds moment)
{
    Advance(moment + Nth(m_computer.wakeLate, m_sleeps++));
    return true;
}

void SimLine::AwaitEvents(Nanoseconds until)
{
    EndIfAsked();
    // The hang-up is an event like an arrival: it ends the wait and uses up an entry of seenLate.
    Nanoseconds next = m_hangUpAt;
    for (const Delivery& delivery : m_pending)
        next = std::min(next, delivery.at);
    // A delivery already due counts from now, not from its own moment. The lateness may carry the
    // time past `until`.
    if (next <= until)
        Advance(std::max(m_now, next) + Nth(m_computer.seenLate, m_arrivalWaits++));
    else
        Advance(until);
}

void SimLine::EndIfAsked()
{
    if (m_now >= m_computer.endAt)
        throw companion::Ended{m_computer.endSignal};
}

void SimLine::Hurry()
{
    ++m_hurries;
    m_hurried = true;
}

void SimLine::Relax()
{
    // A Relax without a Hurry before it isn't counted.
    if (m_hurried)
        ++m_relaxes;
    m_hurried = false;
}

void SimLine::Write(const QByteArray& bytes)
{
    if (m_now >= m_hangUpAt)
        throw comm::failures::HangUp(m_target.name);
    // Bytes queue behind those still on the line, so a write during a transmission reaches the
    // clock later.
    const Nanoseconds start = std::max(m_now, m_lineFreeAt);
    // The clock handles each byte here, at a moment still to come: replies and a hang-up are
    // settled within Write, and take effect once m_now gets there.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        Received(bytes[i], start + comm::LineTime(i + 1));
    m_lineFreeAt = start + comm::LineTime(bytes.size());
}

qsizetype SimLine::Queued() const
{
    const Nanoseconds left = m_lineFreeAt - m_now;
    if (left <= Nanoseconds(0))
        return 0;
    // Rounded up, so a byte partly sent still counts: one and a half byte times left give 2.
    return qsizetype((left.count() + comm::ByteTime.count() - 1) / comm::ByteTime.count());
}

// The clock's side: one byte of a command arrives at `at`.
void SimLine::Received(char byte, Nanoseconds at)
{
    // Counts reads and syncs alike, dropped reads included. The count is at least 1 when compared,
    // so a hangUpAfter of -1 never matches.
    const auto command = [&] {
        if (++m_commands == m_clock.hangUpAfter)
            m_hangUpAt = at;
    };
    if (!m_inSync) {
        if (byte == 'x') {
            m_inSync = true;
            m_sync.clear();
        } else if (byte == ReadCommand.at(0)) {
            // Dropped reads take a number too, so `dropped` and lateReads speak of the same read.
            const int read = m_reads++;
            const Nanoseconds readAt = at + m_clock.reaction + Nth(m_clock.lateReads, read);
            command();
            if (m_clock.dropped.count(read) == 0 && m_hangUpAt == Nanoseconds::max()) {
                // Rounded down and folded into the day, so that times before 1970 work too: -1 s
                // becomes 86399, which is 23:59:59.
                const qint64 wall =
                    std::chrono::floor<std::chrono::seconds>(WallAt(readAt)).count();
                const int second =
                    m_clock.stoppedAt ? *m_clock.stoppedAt : int(((wall % 86400) + 86400) % 86400);
                Deliver(MakeTimeReply(second), readAt);
            }
        }
        return;
    }
    if (byte != 'y') {
        m_sync.append(byte);
        return;
    }
    m_inSync = false;
    const qsizetype comma = m_sync.indexOf(',');
    const auto time = sim::ParseTimeText(m_sync.left(comma));
    const auto date = sim::ParseDateText(m_sync.mid(comma + 1));
    // Recorded even when the text names no valid time. m_hurried is still that of the write, as
    // this runs inside it.
    m_arrivals.push_back({"x" + m_sync + "y", at, m_hurried});
    if (time && date) {
        // Its seconds start afresh at the command's last byte, as an RTC's do when written.
        const Nanoseconds shown =
            std::chrono::milliseconds(QDateTime(*date, *time, Qt::UTC).toMSecsSinceEpoch());
        // With the drift restarted at `at` and the jump cancelled, even one still to come,
        // WallAt(at) is exactly the time the command named.
        m_clock.offset = shown - at;
        m_setAt = at;
        m_clock.jumpAt = Nanoseconds::max();
    }
    command();
    if (m_clock.acknowledges && m_hangUpAt == Nanoseconds::max())
        Deliver("k", at + m_clock.acknowledgeAfter);
}

void SimLine::Deliver(const QByteArray& reply, Nanoseconds from)
{
    const auto paced = [&](const QByteArray& bytes, Nanoseconds start) {
        for (const sim::Write& write :
             sim::Deliveries(m_clock.adapter, bytes, std::chrono::duration_cast<Micros>(start)))
            m_pending.push_back({write.at, write.bytes});
    };
    if (m_clock.splitAt > 0 && reply.size() > m_clock.splitAt) {
        paced(reply.left(m_clock.splitAt), from);
        // The second piece starts when its first byte would have had its turn on the line, plus
        // the pause.
        paced(reply.mid(m_clock.splitAt),
              from + comm::LineTime(m_clock.splitAt) + m_clock.splitPause);
    } else {
        paced(reply, from);
    }
    // ReadBy stops at the first delivery not yet due, so the list must be in order of time; a
    // stable sort keeps pieces due together in sequence.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const Delivery& a, const Delivery& b) { return a.at < b.at; });
}

companion::Link::Received SimLine::ReadBy(Nanoseconds deadline)
{
    for (;;) {
        QByteArray bytes;
        while (!m_pending.empty() && m_pending.front().at <= m_now) {
            bytes += m_pending.front().bytes;
            m_pending.erase(m_pending.begin());
        }
        // Arrived bytes come before the hang-up and the deadline, so neither loses them, even when
        // a late wake-up has passed the deadline.
        if (!bytes.isEmpty())
            return {bytes, m_now};
        if (m_now >= m_hangUpAt)
            throw comm::failures::HangUp(m_target.name);
        if (m_now >= deadline)
            return {};
        AwaitEvents(deadline);
    }
}

} // namespace testing
