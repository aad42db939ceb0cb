// SPDX-License-Identifier: MIT
// The GPS time source's policy: which sentences each second carries (the moment, the fix that an
// honest computer may claim, the leap second), when they leave so that they land on the second
// (or follow a pulse at its top), and what happens when the port goes away (a message, then an
// attempt every 2 s) or the computer's clock is stepped (the next second planned afresh from
// the clock: no second twice in a row, none skipped beyond the step).
//
// Room gps/: runs on the companion's seams, the line (sync/link.h) and the time and its waits
// (sync/timebase.h), with the sentences from clock/nmea.h; the tests put a virtual computer
// behind both. No I/O of its own.
#pragma once

#include "clock/nmea.h"
#include "gps/options.h"
#include "sync/link.h"
#include "sync/timebase.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>

namespace gps
{

using companion::Nanoseconds;

// The broken-down moment that the sentences for whole second `second` (seconds since 1970)
// name: UTC, or with `local` the computer's local time. With `leapSecond` the second is the
// inserted one at the end of the day, 23:59:60 (of the local day with `local`).
nmea::Moment MomentOf(qint64 second, bool local, bool leapSecond);

// One second's sentences, in the order of `options`, joined.
QByteArray Burst(const Options& options, const nmea::Report& report);

// What the source takes from the program around it.
struct Surroundings {
    std::function<void(const QByteArray&)> out; // a line for the user (standard output)
    std::function<void(const QByteArray&)> err; // a line about a failure (standard error)
    // Closes the port, so that the next Open resolves and opens it afresh.
    std::function<void()> close;
    // Raises or lowers the pulse's line: 0, or the system's error number.
    std::function<int(bool raised)> pulse;
    // The system's text for an error number.
    std::function<QString(int error)> errorText;
};

// The numbers of the policy, fixed for the program, adjustable by tests.
struct Policy {
    // From planning to the send: a send moment nearer than this waits for the next second.
    Nanoseconds lead = std::chrono::milliseconds(5);
    // The sleep ends this long before the send; the rest is waited out on the clock. A thread
    // woken on a busy machine (or a busy virtual machine's host) often runs its first
    // instructions a few tenths of a millisecond late: this margin absorbs the common case,
    // and costs its own length in CPU each second on an idle machine (0.05% of a core).
    Nanoseconds wakeEarly = std::chrono::microseconds(500);
    // Woken later than this after the second's start (a suspended machine, a stall): that
    // second is past for the clock, and the next one is planned instead.
    Nanoseconds tooLate = std::chrono::milliseconds(500);
    // How long the pulse stays up.
    Nanoseconds pulseWidth = std::chrono::milliseconds(100);
    // Between attempts to open a port that is not there (or went away).
    Nanoseconds retry = std::chrono::seconds(2);
};

class Source
{
public:
    Source(companion::Link& link, companion::Timebase& time, const Options& options,
           Surroundings surroundings, Policy policy = {});

    // Sends every second until a request to end comes; returns 128 + its signal. The port's
    // failures are told and outlived.
    int Run();

private:
    void Connect();
    void Serve();
    // Tells the fix's state when it changes: the first time, and at each change.
    bool FixNow();
    void SendSecond(qint64 second, bool leapSecond, const QByteArray& burst);
    void Pulse(bool raised);

    companion::Link& m_link;
    companion::Timebase& m_time;
    const Options& m_options;
    Surroundings m_surroundings;
    Policy m_policy;
    QString m_name;                   // the port in messages: "COM3", or the path given
    std::optional<bool> m_fix;        // what the sentences said last: a fix or none
    std::optional<qint64> m_next;     // the least second to name next (none: any)
    std::optional<qint64> m_leapDone; // the second for which 23:59:60 was sent
    bool m_pulseTold = false;
    bool m_opened = false;
};

} // namespace gps
