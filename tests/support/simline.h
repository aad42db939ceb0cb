// SPDX-License-Identifier: MIT
// A simulated computer and clock for the companion's session (sync/session.h): one virtual
// time behind both of its seams, the Timebase and the Link, that its sleeps and waits advance at
// once, so that every policy runs in no time and the same way every time. The computer wakes
// as late as a row says; the clock on the line reads its time when the read command's last byte
// reaches it (plus its reaction), answers through one of the simulated clock's adapter models
// (sim/adapter.h), and may drop answers, stand still, skip or repeat a second, or hang up.
//
// Moments are nanoseconds since 1970 (UTC), as the companion's. The clock's time is a local
// wall time; the tests run with TZ=UTC, so the two differ by the clock's offset alone.
#pragma once

#include "sim/adapter.h"
#include "sync/link.h"
#include "sync/timebase.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace testing
{

using companion::Nanoseconds;

// The computer as a row sets it up.
struct SimComputer {
    Nanoseconds start{};               // its clock when the session starts
    std::vector<Nanoseconds> wakeLate; // how late sleep i wakes (the last one repeats)
    Nanoseconds look = std::chrono::microseconds(1); // every look at the clock takes this
    // How late the companion gets to bytes that arrived (a loaded machine's wake-up), for the
    // i-th wait that ends on an arrival (the last one repeats).
    std::vector<Nanoseconds> seenLate;
    qsizetype queuedAhead = 0; // bytes the device holds at the start, leaving at line speed
    Nanoseconds endAt = Nanoseconds::max(); // a request to end comes then...
    int endSignal = 15;                     // ... with this signal
    // How good its clock says it is (sync/clockstate.h): synchronized within 1 ms unless a
    // row says otherwise.
    companion::ClockState clockState{companion::ClockState::Sync::Synchronized,
                                     std::chrono::milliseconds(1),
                                     std::chrono::microseconds(100),
                                     0,
                                     QStringLiteral("the simulated computer"),
                                     {},
                                     {}};
    // Until this moment its clock is unsynchronized (maximum error 16 s, as a kernel that no
    // time service has reached says), then as clockState says: a time service's first contact.
    Nanoseconds unsynchronizedUntil = Nanoseconds::min();
};

// The clock on the line as a row sets it up.
struct SimClockSetup {
    Nanoseconds offset{};   // its time minus the computer's
    Nanoseconds reaction{}; // from a read command's arrival to the clock's reading
    double driftPpm = 0;    // millionths fast from the start (or its last setting) on
    sim::Adapter adapter = sim::Adapter::LowLatency;
    std::set<int> dropped;                   // read commands (from 0) it gives no answer
    std::vector<Nanoseconds> lateReads;      // read i read this much later still (the rest: none)
    std::optional<int> stoppedAt;            // a stopped clock: this second of the day, always
    Nanoseconds jumpAt = Nanoseconds::max(); // from this moment of the computer on...
    Nanoseconds jumpBy{};                    // ... its time is this much further (±1 s)
    bool acknowledges = true;
    Nanoseconds acknowledgeAfter = std::chrono::milliseconds(1);
    int hangUpAfter = -1;     // hangs up once this many commands have arrived
    qsizetype splitAt = 0;    // a time reply in two pieces: this many bytes first...
    Nanoseconds splitPause{}; // ... the rest this much later
};

class SimLine final : public companion::Timebase, public companion::Link
{
public:
    SimLine(SimComputer computer, SimClockSetup clock);
    // The computer's clock goes on from `moment` (for sessions one after another).
    void Resume(Nanoseconds moment) { m_now = std::max(m_now, moment); }

    // What the clock received: each command, complete, when its last byte arrived.
    struct Arrival {
        QByteArray command;
        Nanoseconds at{};
        bool hurried = false; // the companion had asked for real-time priority at the write
    };
    const std::vector<Arrival>& Arrivals() const { return m_arrivals; }
    // The clock's time minus the computer's, now (after the syncs it received).
    Nanoseconds ClockOffset() const;
    int Hurries() const { return m_hurries; }
    int Relaxes() const { return m_relaxes; }
    bool HurriedNow() const { return m_hurried; }
    Nanoseconds Clock() const { return m_now; }

    // Timebase
    Nanoseconds Now() override;
    companion::ClockState ComputerClock() override;
    bool SleepUntil(Nanoseconds moment) override;
    void AwaitEvents(Nanoseconds until) override;
    void EndIfAsked() override;
    void Hurry() override;
    void Relax() override;

    // Link
    void Open() override {}
    void Locate() override {}
    // COM1, a device found, its history going by that name.
    const comm::PortTarget& Target() const override { return m_target; }
    void Write(const QByteArray& bytes) override;
    qsizetype Queued() const override;
    Received ReadBy(Nanoseconds deadline) override;

private:
    struct Delivery {
        Nanoseconds at;
        QByteArray bytes;
    };
    // The clock's wall time (local, as nanoseconds since 1970) at the computer's moment `at`.
    Nanoseconds WallAt(Nanoseconds at) const;
    void Advance(Nanoseconds to);
    void Deliver(const QByteArray& reply, Nanoseconds from);
    void Received(char byte, Nanoseconds at);

    comm::PortTarget m_target;
    SimComputer m_computer;
    SimClockSetup m_clock;
    Nanoseconds m_now;
    Nanoseconds m_lineFreeAt; // the line has carried every byte handed over by then
    Nanoseconds m_setAt;      // when the clock was last set (or the start)
    int m_sleeps = 0;
    int m_arrivalWaits = 0;
    int m_reads = 0;
    int m_commands = 0;
    QByteArray m_sync; // a sync command being received
    bool m_inSync = false;
    std::vector<Delivery> m_pending; // bytes on their way to the computer
    std::vector<Arrival> m_arrivals;
    Nanoseconds m_hangUpAt = Nanoseconds::max();
    int m_hurries = 0;
    int m_relaxes = 0;
    bool m_hurried = false;
};

} // namespace testing
