// SPDX-License-Identifier: MIT
// One run of glowtick-sync, its policies: when the sync command leaves (on the second, a later
// second after a late wake-up, and how late when the machine can't wake on time), --verify and
// its second round, the read's asks and their bracket (offset.h), what is printed and what goes
// into the clock's history (history.h), and the exit status.
//
// Room sync/: built on a Link (the port, link.h) and a Timebase (the computer's time and waits,
// timebase.h) and nothing else of the system: no #ifdef, no clock of its own, so every policy
// can be run on a simulated line and clock in no time. main.cpp wires the real ones.
#pragma once

#include "sync/commandline.h"
#include "sync/history.h"
#include "sync/link.h"
#include "sync/offset.h"
#include "sync/timebase.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace companion
{

// The exit statuses, as the help and the manual page give them.
namespace status
{
inline constexpr int Answered = 0;   // acknowledged; with --read a time reply
inline constexpr int LineFailed = 1; // the port can't be opened or written, or went away
inline constexpr int NoAnswer = 2;   // no acknowledgement, no time reply (--drift: too few)
inline constexpr int Late = 3;       // --strict: woke too late to send on the second, again
inline constexpr int StillOff = 4;   // still off after --verify set it twice
inline constexpr int Stopped = 5;    // the clock's seconds did not move during a read
// The computer's clock is not synchronized (sync/clockstate.h) and stayed so through
// --wait-sync: nothing was sent (--force sets the clock anyway).
inline constexpr int Unsynchronized = 6;
inline constexpr int Usage = 64;    // EX_USAGE of sysexits.h: 1 and 2 already say something else
inline constexpr int EndedBy = 128; // plus the signal, as a shell reports a process it ended
} // namespace status

// The session's settings: the policies' numbers, fixed for the program, adjustable by tests.
struct Policy {
    // Time to get from planning into the sleep; a send moment nearer than this waits a second.
    Nanoseconds lead = std::chrono::milliseconds(2);
    // A wake-up later than this after the send moment sends for the next second instead...
    Nanoseconds lateLimit = std::chrono::milliseconds(1);
    // ... this many times at most; then the command leaves as soon as it can (or, --strict,
    // not at all).
    int lateTries = 4;
    // The sleep ends this long before a planned moment, the rest is waited out on the clock...
    Nanoseconds wakeEarly = std::chrono::milliseconds(2);
    // ... or, after late wake-ups, up to this long.
    Nanoseconds wakeEarliest = std::chrono::milliseconds(16);
    // --verify sets the clock once more when it is further off than this.
    Nanoseconds verifyLimit = std::chrono::milliseconds(5);
    // A read measures for at most this long (the last ask's answer included)...
    Nanoseconds readBudget = std::chrono::milliseconds(5600);
    // ... allowing this long for an answer after an ask once the clock has answered one (the
    // reply's 7.3 ms on the line and an adapter's latency, with room), or three times the
    // longest it took, when that is more; never more than --timeout.
    Nanoseconds answerTime = std::chrono::milliseconds(150);
    // A bracket this narrow has seen the clock's second turn over between two asks: from then
    // on one ask a second splits it...
    Nanoseconds coarseEnough = std::chrono::milliseconds(200);
    // ... until it is this narrow.
    Nanoseconds fineEnough = std::chrono::milliseconds(2);
    // A clock that shows one second to asks this far apart (at the least) has stopped: a second
    // shown twice (a clock set back by one) lasts less than this.
    Nanoseconds stoppedAfter = std::chrono::seconds(2);
    // How often a read may find its asks contradicting each other (the clock or the computer's
    // clock set meanwhile) and start again.
    int contradictionsAllowed = 2;
    // While --wait-sync waits for the computer's clock to be synchronized, it looks this often.
    Nanoseconds syncLook = std::chrono::seconds(1);
};

// What a session reaches besides the line and the time: where its lines go, the clock's
// history, and the words a failure gets.
struct Surroundings {
    std::function<void(const QByteArray&)> out; // a line for standard output
    std::function<void(const QByteArray&)> err; // a line for standard error
    // Adds a record to the history of the clock named `clockName` (a history that can't be
    // written is worth a warning there, never a failure of the run).
    std::function<void(const QString& clockName, const Record&)> record;
    // That history, read back (for --drift).
    std::function<History(const QString& clockName)> history;
    // The system's line after a failure's text, for the user who can do something about it
    // (after a refused opening of the device at `devicePath`, who may use serial ports); empty
    // for none.
    std::function<QString(const comm::Failure& failure, const QString& devicePath)> failureHint;
};

class Session
{
public:
    Session(Link& link, Timebase& time, const Options& options, Surroundings surroundings,
            Policy policy = {});

    // Opens, talks, prints, records; the exit status. Failures of the port end here with their
    // message, a request to end with 128 + its signal.
    int Run();

private:
    struct Sent {
        Nanoseconds at;   // the last byte left the computer then: handed over plus line time
        Nanoseconds upTo; // ... at the latest (the write's end, plus line time)
    };
    struct Answer {
        Sent sent{};
        QByteArray reply; // from the tag on, at least TimeReplySize bytes when complete
        QByteArray other; // bytes before the reply
        bool complete = false;
        Nanoseconds completeAt{}; // when the reply's last byte arrived
    };
    struct Measurement {
        enum class Is { Measured, NoReply, Contradicted, Stopped } is = Is::NoReply;
        MeasuredOffset offset{}; // when Is::Measured
        int asked = 0;
        int answered = 0;
    };

    QString CommandLineText(const comm::Failure& failure) const;
    void Record(Nanoseconds at, Nanoseconds offset, Nanoseconds uncertainty,
                const QByteArray& action);
    // Before anything is sent to set the clock: waits up to --wait-sync for the computer's clock
    // to be synchronized; 0 to go on (synchronized, its state unknown, or --force), else the
    // refusal's status, said and recorded.
    int AwaitSynchronized();
    int Drift();

    Sent Send(const QByteArray& command);
    void DropUnread();
    bool Receive(Nanoseconds deadline, const std::function<bool(const Link::Received&)>& take);
    bool ArriveAt(Nanoseconds moment, Nanoseconds early);

    Answer AskAt(std::optional<Nanoseconds> handAt, Nanoseconds wait);
    QByteArray NoReplyLine(const Answer& answer) const;
    Measurement Measure();
    int Report(const Measurement& measurement, const QByteArray& prefix, const QByteArray& action);
    int Read();
    int QuickRead();

    int Sync();
    int SyncAndVerify();

    Nanoseconds Timeout() const;
    QByteArray TimeoutText() const;

    Link& m_link;
    Timebase& m_time;
    const Options& m_options;
    Surroundings m_surroundings;
    Policy m_policy;
    ClockState m_computer; // how good the computer's clock is, as last looked at
};

} // namespace companion
