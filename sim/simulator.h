// SPDX-License-Identifier: MIT
// The simulator of glowtick-sim: the simulated clock (simclock.h) on a pseudo-terminal, linked as
// COMn in the device folder (comm/devices.h), its replies paced as an adapter hands them over
// (adapter.h), with the misbehaviour its options ask for: noise, a flood, split replies, not
// reading, hanging up and coming back. What it receives can be recorded byte for byte, and the
// moment each command arrived. With --gps it is a clock with a GPS input instead (gpsclock.h):
// it takes the time from the NMEA sentences it receives, tells what it shows, and can record when
// each sentence's last byte arrived.
//
// Room sim/: POSIX, comm/ for the device folder and the line, process/ for the descriptors and
// the request to end. It takes its settings from options.h and reads no command line itself.
#pragma once

#include "process/uniquefd_posix.h"
#include "sim/gpsclock.h"
#include "sim/options.h"
#include "sim/simclock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <time.h>

#include <chrono>
#include <deque>
#include <optional>
#include <random>

namespace sim
{

class Simulator
{
public:
    // Makes the device folder if need be and opens the record files; a failure ends the program
    // (Fail).
    explicit Simulator(Options options);
    // Removes the link, if it is still this simulator's.
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Links the clock and answers until a request to end (process/endsignals.h, which the
    // caller has set up) or a hang-up with no coming back.
    void Run();

private:
    using Clock = std::chrono::steady_clock;

    // One pseudo-terminal. The simulator keeps its own descriptor of the far end open, so that
    // the master never sees a hang-up between the program's openings.
    struct Pty {
        process::UniqueFd master;
        process::UniqueFd slave;
        QString slavePath;
    };

    struct Piece {
        Clock::time_point due;
        QByteArray bytes;
    };

    static Pty OpenPty();
    void Connect();
    void HangUp();
    void Unlink();
    QByteArray Noise(int count);
    // Pieces leave in the order they were queued, none before the one ahead of it.
    void Queue(QByteArray bytes, Clock::time_point due);
    static Micros MicrosOf(Clock::time_point t);
    // Queues `bytes` as the clock sends them from `start` and the adapter hands them over.
    void Pace(QByteArrayView bytes, Micros start);
    // A reply starts on the line once what the clock sent before it has left.
    void Reply(QByteArrayView bytes, Clock::time_point from);
    void Receive(Clock::time_point now);
    void Send(Clock::time_point now);
    // The last byte of every command completed by one read came with that read.
    void RecordArrival(const Command& command, const timespec& arrived) const;
    // What the GPS clock made of a sentence: a line on standard output, and the moment its last
    // byte arrived in the arrivals file.
    void TakeSentence(const GpsClock::Sentence& sentence) const;
    void Tell(const QString& what) const;

    Options m_options;
    SimDevice m_device;
    std::optional<GpsClock> m_gps;
    std::mt19937 m_random;
    QString m_link;
    QString m_lastLinked;
    process::UniqueFd m_record;
    process::UniqueFd m_arrivals;
    Pty m_pty;
    std::deque<Piece> m_out;
    int m_answered = 0;
    Clock::time_point m_lastSent{};
    Micros m_lineFreeAt{};
};

} // namespace sim
