// SPDX-License-Identifier: MIT
#include "gps/source.h"

#include "comm/failure.h"
#include "comm/linetime.h"
#include "sync/moments.h"
#include "sync/session.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QTimeZone>

#include <algorithm>

namespace gps
{

namespace
{

constexpr qint64 kDay = 86400;

qint64 SecondOfDay(qint64 second)
{
    return ((second % kDay) + kDay) % kDay;
}

Nanoseconds At(qint64 second)
{
    return std::chrono::seconds(second);
}

} // namespace

nmea::Moment MomentOf(qint64 second, bool local, bool leapSecond)
{
    // The inserted second is the last one of the day before the new day's first: the day and
    // time of 23:59:59 with a 60 for its seconds.
    const qint64 named = leapSecond ? second - 1 : second;
    const QDateTime when = local ? QDateTime::fromSecsSinceEpoch(named)
                                 : QDateTime::fromSecsSinceEpoch(named, QTimeZone::utc());
    const QDate date = when.date();
    const QTime time = when.time();
    return {date.year(), date.month(),  date.day(),
            time.hour(), time.minute(), leapSecond ? 60 : time.second()};
}

QByteArray Burst(const Options& options, const nmea::Report& report)
{
    QByteArray burst;
    for (const nmea::Sentence sentence : options.sentences)
        burst += nmea::Build(sentence, options.talker, report);
    return burst;
}

Source::Source(companion::Link& link, companion::Timebase& time, const Options& options,
               Surroundings surroundings, Policy policy)
    : m_link(link), m_time(time), m_options(options), m_surroundings(std::move(surroundings)),
      m_policy(policy), m_name(PortName(options))
{
}

int Source::Run()
{
    try {
        // The send of every second is what this program is for: real-time priority, where the
        // system grants it, for as long as it runs (it sleeps nearly all the time).
        const companion::Hurried hurried(m_time);
        for (;;) {
            Connect();
            try {
                Serve();
            } catch (const comm::Failure& failure) {
                // A failure that a request to end caused is the request's.
                m_time.EndIfAsked();
                const QString& name = m_name;
                const QString text =
                    failure.kind() == comm::FailureKind::HangUp
                        ? QStringLiteral("%1 went away: the device hung up or was unplugged.")
                              .arg(name)
                        : comm::FailureText(failure.message());
                m_surroundings.err(
                    (text +
                     QStringLiteral(" Trying again every %1 s.")
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(m_policy.retry)
                                  .count()))
                        .toLocal8Bit());
                m_surroundings.close();
                m_time.SleepUntil(m_time.Now() + m_policy.retry);
            }
        }
    } catch (const companion::Ended& ended) {
        return companion::status::EndedBy + ended.signal;
    }
}

// Opens the port, trying again at the policy's pace until it opens; each new reason is told once.
void Source::Connect()
{
    QString told;
    for (;;) {
        try {
            m_link.Open();
            break;
        } catch (const comm::Failure& failure) {
            m_time.EndIfAsked();
            if (failure.message() != told) {
                told = failure.message();
                m_surroundings.err(
                    (comm::FailureText(told) +
                     QStringLiteral(" Trying again every %1 s.")
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(m_policy.retry)
                                  .count()))
                        .toLocal8Bit());
            }
        }
        m_time.SleepUntil(m_time.Now() + m_policy.retry);
    }
    QByteArray names;
    for (const nmea::Sentence sentence : m_options.sentences)
        names += (names.isEmpty() ? "" : ",") + nmea::TalkerName(m_options.talker) +
                 nmea::SentenceName(sentence);
    const QByteArray timing = m_options.timing == Timing::Receiver
                                  ? QByteArray("after a pulse on ") +
                                        (m_options.pulse == PulseLine::Dtr ? "DTR" : "RTS") +
                                        " at the top of the second"
                                  : QByteArray("the first ending on the second it names");
    m_surroundings.out(m_name.toLocal8Bit() + ": sending " + names + " at " +
                       QByteArray::number(m_options.baud) + " bit/s every second, " + timing +
                       (m_options.local ? ", in the computer's local time" : ", in UTC"));
    m_opened = true;
    m_fix.reset(); // told again for the new connection
}

bool Source::FixNow()
{
    const companion::ClockState state = m_time.ComputerClock();
    const bool fix = m_options.force || state.Synchronized();
    if (m_fix == fix)
        return fix;
    m_fix = fix;
    QByteArray line;
    const auto bound = [&state] {
        return state.maxError
                   ? QByteArray(" (within ") +
                         QByteArray::number(companion::Seconds(*state.maxError), 'f', 3) + " s)"
                   : QByteArray();
    };
    // A state the system does not tell is no fix either, but said as what it is.
    const QByteArray verdict = state.sync == companion::ClockState::Sync::Unknown
                                   ? QByteArray("not known to be synchronized (")
                                   : QByteArray("not synchronized (");
    const QByteArray source =
        (state.unknownWhy.isEmpty() ? state.source : state.unknownWhy).toLocal8Bit();
    if (state.Synchronized())
        line = "the computer's clock is synchronized" + bound() + ": sending a fix";
    else if (m_options.force)
        line = "the computer's clock is " + verdict + source + "), but --force sends a fix anyway";
    else
        line = "the computer's clock is " + verdict + source +
               "): sending no fix (status V, fix quality 0) until it is; --force sends one anyway";
    m_surroundings.out(line);
    return fix;
}

void Source::Serve()
{
    for (;;) {
        const Nanoseconds now = m_time.Now();
        qint64 second = companion::SecondOf(now) + 1;
        // Just after a send the computer is still in the second before the one sent: the next
        // is the one after it. After a step back of more than that, the clock says afresh.
        if (m_next && *m_next > second && *m_next - second <= 1)
            second = *m_next;
        const companion::ClockState state = m_time.ComputerClock();
        // What is still queued (the second before's burst, planned just after its write) holds
        // the line only until it has left: a send later than that finds the line free, and
        // counting it there would send that much early.
        const Nanoseconds lineFree = now + comm::LineTimeAt(m_link.Queued(), m_options.baud);
        nmea::Report report;
        report.fix = FixNow();
        report.position = m_options.position;
        bool leap = false;
        QByteArray burst;
        Nanoseconds sendAt{};
        for (;;) {
            // A deleted leap second: the kernel's clock goes from 23:59:58 to 00:00:00.
            if (state.leap < 0 && SecondOfDay(second) == kDay - 1)
                ++second;
            // An inserted one comes where the new day would begin: 23:59:60 first, and then the
            // kernel's clock, set back a second, reaches the new day once more.
            leap = state.leap > 0 && SecondOfDay(second) == 0 && m_leapDone != second;
            report.moment = MomentOf(second, m_options.local, leap);
            burst = Burst(m_options, report);
            if (m_options.timing == Timing::Receiver) {
                sendAt = At(second);
            } else {
                const qsizetype first =
                    nmea::Build(m_options.sentences.front(), m_options.talker, report).size();
                sendAt = At(second) - comm::LineTimeAt(first, m_options.baud);
            }
            if (sendAt >= std::max(now + m_policy.lead, lineFree))
                break;
            ++second;
        }
        if (!m_time.SleepUntil(sendAt - m_policy.wakeEarly))
            continue; // the computer's clock was set: planned afresh
        while (m_time.Now() < sendAt)
            m_time.EndIfAsked();
        if (m_time.Now() > At(second) + m_policy.tooLate)
            continue;
        SendSecond(second, leap, burst);
    }
}

void Source::SendSecond(qint64 second, bool leapSecond, const QByteArray& burst)
{
    if (m_options.timing == Timing::Receiver) {
        Pulse(true);
        // Lowered also when a failure or a request to end cuts the pulse short: closing the
        // port leaves the modem lines as they are.
        const auto lower = qScopeGuard([this] { Pulse(false); });
        m_link.Write(burst);
        m_time.SleepUntil(At(second) + m_policy.pulseWidth);
    } else {
        // As the companion dates its send: the moment read just before the write, plus the line
        // time of what leaves ahead of the first sentence's last byte (its "\n").
        const qsizetype ahead = m_link.Queued() + burst.indexOf('\n') + 1;
        const Nanoseconds before = m_time.Now();
        m_link.Write(burst);
        if (m_options.verbose) {
            const Nanoseconds late = before + comm::LineTimeAt(ahead, m_options.baud) - At(second);
            m_surroundings.out("sent " + burst.mid(1, burst.indexOf(',') - 1) + ' ' +
                               burst.mid(burst.indexOf(',') + 1, 6) + ", its last byte left " +
                               QByteArray::number(companion::Seconds(late) * 1000, 'f', 3) +
                               " ms after the second");
        }
    }
    if (leapSecond) {
        // The new day's first second is still to come, on the kernel's clock set back by one.
        m_leapDone = second;
        m_next = second;
        m_time.SleepUntil(At(second));
    } else {
        m_next = second + 1;
    }
    // What the clock sent is of no use here; reading it keeps the device's buffer from filling,
    // and shows a hang-up even between writes.
    m_link.ReadBy(Nanoseconds::min());
}

void Source::Pulse(bool raised)
{
    const int error = m_surroundings.pulse(raised);
    if (error == 0 || m_pulseTold)
        return;
    m_pulseTold = true;
    m_surroundings.err(m_name.toLocal8Bit() + ": can't " + (raised ? "raise " : "lower ") +
                       (m_options.pulse == PulseLine::Dtr ? "DTR" : "RTS") + " (" +
                       m_surroundings.errorText(error).toLocal8Bit() +
                       "; a pseudo-terminal or an adapter without the line): the sentences go "
                       "on without the pulse");
}

} // namespace gps
