// SPDX-License-Identifier: MIT
#include "sync/session.h"

#include "clock/messages.h"
#include "clock/protocol.h"
#include "clock/regional.h"
#include "clock/timereply.h"
#include "comm/failure.h"
#include "comm/linetime.h"
#include "sync/sendplan.h"
#include "sync/texts.h"

#include <algorithm>
#include <cmath>

namespace companion
{

Session::Session(Link& link, Timebase& time, const Options& options, Surroundings surroundings,
                 Policy policy)
    : m_link(link), m_time(time), m_options(options), m_surroundings(std::move(surroundings)),
      m_policy(policy)
{
}

int Session::Run()
{
    try {
        try {
            if (m_options.drift) {
                m_link.Locate();
                return Drift();
            }
            m_computer = m_time.ComputerClock();
            if (!m_options.read) {
                if (const int refused = AwaitSynchronized(); refused != status::Answered)
                    return refused;
            }
            m_link.Open();
            m_time.EndIfAsked();
            if (!m_options.read)
                return m_options.verify ? SyncAndVerify() : Sync();
            return m_options.quick ? QuickRead() : Read();
        } catch (const comm::Failure& failure) {
            // A failure that a request to end caused is the request's.
            m_time.EndIfAsked();
            m_surroundings.err(CommandLineText(failure).toLocal8Bit());
            return status::LineFailed;
        }
    } catch (const Ended& ended) {
        return status::EndedBy + ended.signal;
    }
}

// The window's failure texts, as a command-line user needs them: a hang-up says the device went
// away (the window's words are about its button); an opening that found no device adds why,
// where the text leaves it out, and a refused one who may use the port.
QString Session::CommandLineText(const comm::Failure& failure) const
{
    const comm::PortTarget& target = m_link.Target();
    if (failure.kind() == comm::FailureKind::HangUp)
        return QStringLiteral("%1 went away: the device hung up or was unplugged.")
            .arg(target.name);
    QString text = comm::FailureText(failure.message());
    for (const QString& hint :
         {target.Hint(), m_surroundings.failureHint(failure, target.target.devicePath)}) {
        if (!hint.isEmpty())
            text += u'\n' + hint;
    }
    return text;
}

void Session::Record(Nanoseconds at, Nanoseconds offset, Nanoseconds uncertainty,
                     const QByteArray& action)
{
    companion::Record record;
    record.utc = LocalAt(at).toUTC();
    record.offset = Seconds(offset);
    // The file keeps 0.1 ms: rounded up, so that it stays a bound.
    record.uncertainty = std::ceil(Seconds(uncertainty) * 1e4 - 1e-6) / 1e4;
    record.action = action;
    if (m_computer.Synchronized() && m_computer.maxError)
        record.computerBound = std::ceil(Seconds(*m_computer.maxError) * 1e4 - 1e-6) / 1e4;
    m_surroundings.record(m_link.Target().lastingName, record);
}

namespace
{

QByteArray SecondsText(Nanoseconds span)
{
    return QByteArray::number(Seconds(span), 'f', 1) + " s";
}

// "the kernel's clock state: maximum error 16.0 s", what the computer's clock says of itself.
QByteArray StateText(const ClockState& computer)
{
    QByteArray text = computer.source.toUtf8();
    if (computer.maxError)
        text += ": maximum error " + SecondsText(*computer.maxError);
    return text;
}

} // namespace

int Session::AwaitSynchronized()
{
    // Unknown is not unsynchronized: a system that tells nothing (Windows with its time service's
    // state unreadable) is set as the window's button sets it, its reads saying that the error
    // against true time is unknown. Refusing there would refuse forever on such machines.
    if (m_computer.sync != ClockState::Sync::Unsynchronized || m_options.force)
        return status::Answered;
    Nanoseconds left(std::llround(m_options.waitSyncSeconds * 1e9));
    if (left > Nanoseconds(0))
        m_surroundings.err("glowtick-sync: the computer's clock is not synchronized (" +
                           StateText(m_computer) + "); waiting up to " + SecondsText(left) +
                           " for its time service");
    // Counted in sleeps rather than against the clock: a time service's first contact steps it.
    while (left > Nanoseconds(0)) {
        const Nanoseconds step = std::min(left, m_policy.syncLook);
        m_time.SleepUntil(m_time.Now() + step);
        left -= step;
        m_computer = m_time.ComputerClock();
        if (m_computer.sync != ClockState::Sync::Unsynchronized)
            return status::Answered;
    }
    m_link.Locate();
    Record(m_time.Now(), {}, {}, "refused");
    m_surroundings.err("glowtick-sync: the computer's clock is not synchronized (" +
                       StateText(m_computer) +
                       "), so the clock was not set from it: start or fix " +
                       (m_computer.service.isEmpty()
                            ? QByteArray("the computer's time service (chrony, systemd-timesyncd, "
                                         "ntpd)")
                            : m_computer.service.toUtf8()) +
                       ", or give --force to set the clock from this computer's time anyway");
    return status::Unsynchronized;
}

int Session::Drift()
{
    const QString name = m_link.Target().lastingName;
    const History history = m_surroundings.history(name);
    for (const QString& warning : history.warnings)
        m_surroundings.err("glowtick-sync: " + warning.toLocal8Bit());
    if (!history.error.isEmpty()) {
        m_surroundings.err("glowtick-sync: can't read the history " + history.error.toLocal8Bit());
        return status::LineFailed;
    }
    const QDateTime now = LocalAt(m_time.Now()).toUTC();
    const auto drift = FitDrift(history.records, now);
    if (!drift) {
        m_surroundings.out(name.toUtf8() + ": too few readings since the last sync to tell the "
                                           "drift (two at different times are needed; --read "
                                           "adds one)");
        return status::NoAnswer;
    }
    m_surroundings.out(DriftLine(name, *drift, now));
    return status::Answered;
}

// --- Sending and receiving ---------------------------------------------------------------------

// Hands `command` to the device: its last byte leaves the computer on a 9600 bit/s line behind
// what waits ahead of it. The moment is the one read just before the write, which is when the
// waits aimed: a write that wakes the clock's side may let it run before the reading after it.
Session::Sent Session::Send(const QByteArray& command)
{
    const Nanoseconds line = comm::LineTime(m_link.Queued() + command.size());
    const Nanoseconds before = m_time.Now();
    m_link.Write(command);
    const Nanoseconds after = m_time.Now();
    return {before + line, after + line};
}

// What waited unread from before: it can't be the answer to what is sent next.
void Session::DropUnread()
{
    m_link.ReadBy(Nanoseconds::min());
}

// Hands what arrives to `take` until it says the answer is complete (true) or `deadline` has
// passed (false). An answer is recognised by its bytes, without waiting for the line to fall
// quiet. A hang-up is thrown, a request to end too.
bool Session::Receive(Nanoseconds deadline, const std::function<bool(const Link::Received&)>& take)
{
    for (;;) {
        const Link::Received received = m_link.ReadBy(deadline);
        if (received.bytes.isEmpty())
            return false;
        if (take(received))
            return true;
    }
}

// Sleeps until `early` before `moment`, then waits out the rest looking at the clock, so that a
// wake-up that comes late by less than `early` still leaves on time. False as SleepUntil.
bool Session::ArriveAt(Nanoseconds moment, Nanoseconds early)
{
    if (!m_time.SleepUntil(moment - early))
        return false;
    while (m_time.Now() < moment)
        m_time.EndIfAsked();
    return true;
}

// --- Reading the clock -------------------------------------------------------------------------

// Asks once, handing "b" over at `handAt` (at once when it is none), and waits up to `wait` for
// the time reply.
Session::Answer Session::AskAt(std::optional<Nanoseconds> handAt, Nanoseconds wait)
{
    DropUnread();
    if (handAt)
        while (!ArriveAt(*handAt, m_policy.wakeEarly)) {
        }
    Answer answer;
    answer.sent = Send(ReadCommand);
    answer.complete = Receive(answer.sent.upTo + wait, [&](const Link::Received& received) {
        QByteArray rest = received.bytes;
        if (answer.reply.isEmpty()) {
            const qsizetype tag = rest.indexOf(TimeReplyTag);
            answer.other += rest.left(tag < 0 ? rest.size() : tag);
            if (tag < 0)
                return false;
            rest = rest.mid(tag);
        }
        answer.reply += rest;
        answer.completeAt = received.at;
        return answer.reply.size() >= TimeReplySize;
    });
    return answer;
}

// The line for an ask that brought no time reply; with a reply that is no time of day, the
// reply beside the computer's time.
QByteArray Session::NoReplyLine(const Answer& answer) const
{
    if (answer.complete)
        return ReadingLine(CompareTimeReply(answer.reply, LocalAt(answer.sent.upTo)));
    QByteArray line = "no time reply within " + TimeoutText() + " s";
    if (!answer.other.isEmpty() || !answer.reply.isEmpty())
        line += ", received: " + Printable(answer.other + answer.reply);
    return line;
}

namespace
{

// The least time between the clock's readings for two asks: the later one's "b" was on the
// line no earlier than its sending began, the earlier one was read before its reply came.
Nanoseconds LeastApart(const AnsweredAsk& earlier, const AnsweredAsk& later,
                       Nanoseconds replyLineTime)
{
    return later.ask.sentFrom - (earlier.replyComplete - replyLineTime);
}

} // namespace

// Measures the offset to the millisecond within the read's budget. The first ask waits up to
// --timeout; once the clock has answered, an ask that brings no time reply is passed over, and
// the answers there are give the offset as well as they can (a single one to the second).
Session::Measurement Session::Measure()
{
    const Nanoseconds start = m_time.Now();
    const Nanoseconds utcOffset = UtcOffsetAt(start);
    const Nanoseconds replyLine = comm::LineTime(TimeReplySize);
    // The asks' final waits and their replies' arrivals are what the read is made of.
    const Hurried hurried(m_time);
    Measurement measurement;
    OffsetSearch search(utcOffset);
    std::vector<AnsweredAsk> asks; // since the read last started again
    std::vector<AnsweredAsk> all;  // every answer of the read
    Nanoseconds longest{};         // the longest an answer took
    // The bracket of `asks`, each taken as companion::Widened says.
    const auto bracket = [&] {
        OffsetSearch fresh(utcOffset);
        for (const Ask& ask : Widened(asks, replyLine)) {
            if (!fresh.Add(ask))
                return false;
        }
        search = fresh;
        return true;
    };
    // Whether every answer named one second over asks so far apart that it stood still.
    const auto stood = [&] {
        return std::all_of(all.begin(), all.end(),
                           [&](const AnsweredAsk& a) {
                               return a.ask.secondOfDay == all.front().ask.secondOfDay;
                           }) &&
               LeastApart(all.front(), all.back(), replyLine) >= m_policy.stoppedAfter;
    };
    int contradictions = 0;
    bool checked = false; // the bracket has been checked away from its turnover
    for (;;) {
        std::optional<Nanoseconds> handAt;
        bool checking = false;
        if (search.Started() && search.Width() <= m_policy.coarseEnough) {
            const Nanoseconds line = comm::LineTime(m_link.Queued() + 1);
            const Nanoseconds earliest = m_time.Now() + m_policy.lead + line;
            const auto inBudget = [&](Nanoseconds at) {
                return at + m_policy.answerTime - start <= m_policy.readBudget;
            };
            if (search.Width() > m_policy.fineEnough) {
                if (const Nanoseconds splitAt = search.SplittingMoment(earliest); inBudget(splitAt))
                    handAt = splitAt - line;
            }
            if (!handAt) {
                if (checked)
                    break;
                // Asks at the turnover can't tell a clock that skipped a second (or was set back
                // one) from one that turned over then: one ask half a second away from the
                // turnover, where the bracket leaves no doubt of the second, shows it.
                const std::chrono::milliseconds half(500);
                const Nanoseconds checkAt = search.SplittingMoment(earliest + half) - half;
                if (!inBudget(checkAt))
                    break;
                handAt = checkAt - line;
                checking = true;
            }
        } else if (measurement.answered > 0 &&
                   m_time.Now() + m_policy.answerTime - start > m_policy.readBudget) {
            break;
        }
        const Nanoseconds wait =
            measurement.answered == 0
                ? Timeout()
                : std::min(Timeout(), std::max(m_policy.answerTime, 3 * longest));
        const Answer answer = AskAt(handAt, wait);
        ++measurement.asked;
        const std::optional<int> second = TimeReplySecondOfDay(answer.reply);
        if (!answer.complete || !second) {
            if (measurement.answered == 0) {
                m_surroundings.out(NoReplyLine(answer));
                measurement.is = Measurement::Is::NoReply;
                return measurement;
            }
            continue; // lost on the way, or garbled: the answers so far still hold
        }
        ++measurement.answered;
        longest = std::max(longest, answer.completeAt - answer.sent.upTo);
        const AnsweredAsk answered{{answer.sent.at, answer.sent.upTo, *second}, answer.completeAt};
        asks.push_back(answered);
        all.push_back(answered);
        if (stood()) {
            measurement.is = Measurement::Is::Stopped;
            const QByteArray shown = CompareTimeReply(answer.reply, {}).clockText;
            const Nanoseconds still = answer.sent.at - all.front().ask.sentTo;
            m_surroundings.out("clock " + shown + " for " +
                               QByteArray::number(Seconds(still), 'f', 1) +
                               " s: its seconds did not move during the read; the clock is "
                               "stopped");
            return measurement;
        }
        if (!bracket()) {
            // The clock or the computer's clock was set meanwhile: start again from this ask.
            if (++contradictions > m_policy.contradictionsAllowed) {
                m_surroundings.out("the clock's replies contradict each other: is its time being "
                                   "set meanwhile?");
                measurement.is = Measurement::Is::Contradicted;
                return measurement;
            }
            asks.erase(asks.begin(), asks.end() - 1);
            bracket();
            checked = false;
        } else if (checking) {
            checked = true;
        }
    }
    measurement.is = Measurement::Is::Measured;
    measurement.offset = OffsetOf(search);
    if (measurement.answered < measurement.asked)
        m_surroundings.err("glowtick-sync: the clock answered " +
                           QByteArray::number(measurement.answered) + " of " +
                           QByteArray::number(measurement.asked) + " asks");
    return measurement;
}

// The status a measurement ends with; a measured offset printed (after `prefix`) and recorded.
int Session::Report(const Measurement& measurement, const QByteArray& prefix,
                    const QByteArray& action)
{
    switch (measurement.is) {
    case Measurement::Is::Measured:
        break;
    case Measurement::Is::Stopped:
        return status::Stopped;
    case Measurement::Is::NoReply:
    case Measurement::Is::Contradicted:
        return status::NoAnswer;
    }
    const MeasuredOffset& offset = measurement.offset;
    m_surroundings.out(prefix + OffsetLine(offset, m_computer));
    Record(offset.at, offset.offset, Printed(offset).bound, action);
    return status::Answered;
}

int Session::Read()
{
    return Report(Measure(), {}, "read");
}

// One ask, as the window's button asks: the offset in whole seconds.
int Session::QuickRead()
{
    const Answer answer = AskAt(std::nullopt, Timeout());
    if (!answer.complete) {
        m_surroundings.out(NoReplyLine(answer));
        return status::NoAnswer;
    }
    const ClockReading reading = CompareTimeReply(answer.reply, LocalAt(answer.sent.upTo));
    m_surroundings.out(ReadingLine(reading));
    if (!reading.secondsAhead)
        return status::NoAnswer;
    Record(answer.sent.upTo, std::chrono::seconds(*reading.secondsAhead), std::chrono::seconds(1),
           "quick");
    return status::Answered;
}

// --- Setting the clock -------------------------------------------------------------------------

// Sends the sync command on the second (or at once with --no-wait) and waits for the
// acknowledgement; prints its line and records it, whatever comes after the command was
// written. A wake-up more than lateLimit after the send moment plans the next second instead;
// after lateTries of them the machine can't wake on time, and the command leaves as soon as it
// can, saying how late (with --strict: nothing is sent).
int Session::Sync()
{
    DropUnread();
    const auto commandAt = [](qint64 s) { return SyncCommandAt(CurrentRegionalSettings(), s); };
    SyncPlan plan;
    std::optional<Nanoseconds> lateBy; // the command leaves late, after the late wake-ups
    Sent sent{};
    if (m_options.noWait) {
        const Nanoseconds now = m_time.Now();
        plan.second = SecondOf(now);
        plan.command = commandAt(plan.second);
        sent = Send(plan.command);
    } else {
        // Real-time priority from the plan to the send, where the system grants it.
        const Hurried hurried(m_time);
        Nanoseconds late{};
        // How much earlier than the moment to wake: doubled after each late wake-up, for a
        // machine whose timers are coarse (a virtual one) or busy.
        Nanoseconds early = m_policy.wakeEarly;
        for (int tries = 0;;) {
            plan = PlanSync(m_time.Now(), m_link.Queued(), m_policy.lead + early, commandAt);
            if (!ArriveAt(plan.sendAt, early))
                continue; // the computer's clock was set: plan afresh
            late = m_time.Now() - plan.sendAt;
            if (late <= m_policy.lateLimit)
                break;
            if (++tries == m_policy.lateTries) {
                if (m_options.strict) {
                    m_surroundings.err("glowtick-sync: woke up too late to send on the second " +
                                       QByteArray::number(m_policy.lateTries) + " times (last " +
                                       QByteArray::number(Seconds(late) * 1000, 'f', 1) +
                                       " ms late); the clock was not set");
                    return status::Late;
                }
                plan = LatePlan(m_time.Now(), m_link.Queued(), commandAt);
                lateBy = Nanoseconds(0);
                break;
            }
            early = std::min(early * 2, m_policy.wakeEarliest);
        }
        sent = Send(plan.command);
    }
    // The clock shows the named second from the last byte on: slow by the command's lateness.
    const Nanoseconds lateness = sent.at - std::chrono::seconds(plan.second);
    if (lateBy)
        lateBy = lateness;

    std::optional<QByteArray> acknowledgement;
    QByteArray other;
    // Said and recorded once the command is written, whatever follows: a clock that may have
    // been set is part of its history.
    const auto tell = [&](std::optional<double> waited) {
        QByteArray line = SyncLine(plan.command, sent.at, lateBy, acknowledgement, waited, other);
        // Only --force gets here with an unsynchronized computer.
        if (m_computer.sync == ClockState::Sync::Unsynchronized)
            line += acknowledgement ? "; set from an unsynchronized computer"
                                    : "; sent from an unsynchronized computer";
        m_surroundings.out(line);
        Record(sent.at, -lateness, sent.upTo - sent.at, acknowledgement ? "sync" : "unanswered");
    };
    try {
        Receive(sent.upTo + Timeout(), [&](const Link::Received& received) {
            const qsizetype k = received.bytes.indexOf(AcknowledgementTag);
            if (k >= 0) {
                other += received.bytes.left(k);
                acknowledgement = received.bytes.mid(k);
                return true;
            }
            other += received.bytes;
            return false;
        });
    } catch (...) {
        tell(std::nullopt); // the wait was cut short
        throw;
    }
    tell(m_options.timeoutSeconds);
    return acknowledgement ? status::Answered : status::NoAnswer;
}

// Sets the clock, measures it, and sets it once more when it is more than verifyLimit off.
int Session::SyncAndVerify()
{
    for (int round = 1;; ++round) {
        if (const int synced = Sync(); synced != status::Answered)
            return synced;
        const Measurement measurement = Measure();
        if (const int measured = Report(measurement, "verified: ", "verify");
            measured != status::Answered)
            return measured;
        // Judged by the bound: off only when even the nearest end of the bracket is over the
        // limit. A bracket wider than the limit can't tell, and setting again would not help it.
        const PrintedOffset printed = Printed(measurement.offset);
        const qint64 limitMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_policy.verifyLimit).count();
        if (std::chrono::abs(printed.offset) - printed.bound <= m_policy.verifyLimit) {
            if (printed.bound > m_policy.verifyLimit)
                m_surroundings.err("glowtick-sync: measured, but not to " +
                                   QByteArray::number(limitMs) +
                                   " ms: the read's \xc2\xb1 is wider");
            return status::Answered;
        }
        if (round == 2) {
            m_surroundings.err("glowtick-sync: the clock is still more than " +
                               QByteArray::number(limitMs) + " ms off after setting it twice");
            return status::StillOff;
        }
    }
}

Nanoseconds Session::Timeout() const
{
    return Nanoseconds(std::llround(m_options.timeoutSeconds * 1e9));
}

QByteArray Session::TimeoutText() const
{
    return QByteArray::number(m_options.timeoutSeconds, 'g', 6);
}

} // namespace companion
