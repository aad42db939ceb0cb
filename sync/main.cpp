// SPDX-License-Identifier: MIT
// glowtick-sync: the command-line companion of the window. Sets the clock so that the command's
// last byte is on the line at the whole second it names (or, with --read, measures how far the
// clock is off, to the millisecond), through the same serial port component and clock messages
// as the window; prints its lines, adds a record to the clock's history (sync/history.h), and
// ends with a status that a timer can act on: 0 answered, 1 the port can't be opened or written
// or went away, 2 no answer, 3 woke too late to send on the second, again and again, 4 still
// off after --verify set it twice, 64 a usage error, 128 + n ended by signal n.
//
// Room sync/: only wires comm/ (the port) and clock/ (commands, texts) to the reckoning in
// synccore.h, offset.h and history.h. Every wait sleeps to an absolute moment of the computer's
// clock, or looks at the line every millisecond, and watches for SIGINT, SIGTERM and SIGHUP
// (process/endsignals.h): one of them is thrown out of the wait as Ended, so that the run unwinds
// as after a failure, its port closed and lock file removed, nothing said about the clock.
#include "clock/messages.h"
#include "clock/regional.h"
#include "comm/devices.h"
#include "comm/failure.h"
#include "comm/linetime.h"
#include "process/endsignals.h"
#include "process/promptwake.h"
#ifndef Q_OS_WIN
#include "process/uniquefd_posix.h"
#endif
#include "comm/vacomm.h"
#include "sync/history.h"
#include "sync/offset.h"
#include "sync/synccore.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#else
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using companion::Nanoseconds;

namespace
{

constexpr int kAnswered = 0;
constexpr int kLineFailed = 1;
constexpr int kNoAnswer = 2;
constexpr int kLate = 3;
constexpr int kStillOff = 4;
constexpr int kUsage = 64;          // EX_USAGE of sysexits.h: 1 and 2 already say something else
constexpr int kEndedBySignal = 128; // plus the signal, as a shell reports a process it ended

// A request to end came (process::EndSignal()): thrown out of the waits to end the session.
struct Ended {
};

void EndIfAsked()
{
    if (process::EndSignal() != 0)
        throw Ended{};
}

using std::chrono::milliseconds;

// Time to get from planning into the sleep; a send moment nearer than this waits a second more.
constexpr Nanoseconds kLead = milliseconds(2);
// A wake-up later than this after the send moment sends for the next second instead...
constexpr Nanoseconds kLateLimit = milliseconds(1);
// ... this many times at most.
constexpr int kLateTries = 4;
// The sleep ends this long before a planned moment, the rest is waited out on the clock...
constexpr Nanoseconds kWakeEarly = milliseconds(2);
// ... or, after late wake-ups, up to this long.
constexpr Nanoseconds kWakeEarliest = milliseconds(16);
// --verify sets the clock once more when it is further off than this.
constexpr Nanoseconds kVerifyLimit = milliseconds(5);
// A read measures for at most this long (the last ask's answer included)...
constexpr Nanoseconds kReadBudget = milliseconds(5600);
// ... allowing this long for an answer after the ask (the reply's 7.3 ms on the line and an
// adapter's latency, with room).
constexpr Nanoseconds kAnswerTime = milliseconds(150);
// A bracket this narrow has seen the clock's second turn over between two asks: from then on
// one ask a second splits it...
constexpr Nanoseconds kCoarseEnough = milliseconds(200);
// ... until it is this narrow.
constexpr Nanoseconds kFineEnough = milliseconds(2);
// How often the line is looked at while an ask's reply is awaited...
constexpr Nanoseconds kAskPoll = std::chrono::microseconds(250);
// ... and how much later than the least latency a reply may come before the ask counts as read
// late (companion::Widened): the look's interval and scheduling.
constexpr Nanoseconds kLatencyTolerance = milliseconds(1);

#ifdef Q_OS_WIN
// The computer's clock in the Unix epoch: Windows counts 100 ns steps from 1601.
constexpr std::int64_t kEpochIn100ns = 116444736000000000;

Nanoseconds RealNow()
{
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::int64_t ticks = (std::int64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return Nanoseconds((ticks - kEpochIn100ns) * 100);
}

// Sleeps until `moment` of the computer's clock with an absolute waitable timer, or until a
// request to end comes. The timer follows the clock when it is set, so a step cannot be noticed
// here, and the moment is kept.
bool SleepUntil(Nanoseconds moment)
{
    static const HANDLE timer = CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    LARGE_INTEGER due{};
    due.QuadPart = moment.count() / 100 + kEpochIn100ns;
    if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        while (WaitForSingleObject(timer, 50) == WAIT_TIMEOUT && process::EndSignal() == 0) {
        }
        return true;
    }
    // No high-resolution timer (older systems): sleep the span, a little less precisely.
    while (RealNow() < moment && process::EndSignal() == 0)
        Sleep(DWORD(std::clamp<std::int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(moment - RealNow()).count(), 0, 50)));
    return true;
}

// Waits `span` (or until a request to end, which is thrown) with a high-resolution timer, as
// the sleep's 1 ms (or 15.6 ms) steps would stretch a look every 250 us.
void Nap(Nanoseconds span)
{
    static const HANDLE timer = CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<std::int64_t>(1, span.count() / 100); // relative, in 100 ns
    if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
        WaitForSingleObject(timer, INFINITE);
    else
        Sleep(DWORD(std::chrono::ceil<milliseconds>(span).count()));
    EndIfAsked();
}

// The line after a failure text: none on Windows, where no group gives a serial port.
QString FailureHint(const QString&, const std::function<QString()>&)
{
    return {};
}

#else
Nanoseconds RealNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
}

timespec ToTimespec(Nanoseconds moment)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
    timespec ts{};
    ts.tv_sec = time_t(seconds.count());
    ts.tv_nsec = long((moment - seconds).count());
    return ts;
}

// Sleeps until `moment` of the computer's clock, as precisely as the kernel's timers allow and
// without spinning. Returns false when the clock was set meanwhile (a time server stepping it),
// because the moment then no longer is the one that was planned. A signal is thrown.
bool SleepUntil(Nanoseconds moment)
{
    static const process::UniqueFd timer(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC));
    const timespec at = ToTimespec(moment);
    if (timer.valid()) {
        itimerspec setting{};
        setting.it_value = at;
        if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &setting,
                              nullptr) == 0) {
            for (;;) {
                pollfd fds[2] = {{timer.get(), POLLIN, 0}, {process::EndOnSignals(), POLLIN, 0}};
                ::poll(fds, 2, -1);
                EndIfAsked();
                if ((fds[0].revents & POLLIN) == 0)
                    continue;
                std::uint64_t expirations = 0;
                if (::read(timer.get(), &expirations, sizeof expirations) > 0)
                    return true;
                if (errno == ECANCELED)
                    return false;
                if (errno != EINTR && errno != EAGAIN)
                    break;
            }
        }
    }
    // No timer descriptor: an absolute sleep still lands, it only can't notice a clock step.
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR)
        EndIfAsked();
    return true;
}

// Waits `span` (or until a signal, which is thrown).
void Nap(Nanoseconds span)
{
    pollfd pipe{process::EndOnSignals(), POLLIN, 0};
    const timespec wait = ToTimespec(span);
    ::ppoll(&pipe, 1, &wait, nullptr);
    EndIfAsked();
}

// The line after a failure text: after a refused opening, who may use serial ports (the group
// of the device that `devicePath` tells); else none.
QString FailureHint(const QString& message, const std::function<QString()>& devicePath)
{
    if (message.contains(QStringLiteral("(Error %1, ").arg(EACCES)))
        return companion::PermissionHint(devicePath());
    return {};
}
#endif

// Sleeps until `early` before `moment`, then waits out the rest looking at the clock, so that
// a wake-up that comes late by less than `early` still leaves on time. False as SleepUntil.
bool ArriveAt(Nanoseconds moment, Nanoseconds early)
{
    if (!SleepUntil(moment - early))
        return false;
    while (RealNow() < moment)
        EndIfAsked();
    return true;
}

void PrintLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Session
{
public:
    Session(TVaComm& port, const companion::Options& options) : m_port(port), m_options(options) {}

    // Opens, talks, prints; the exit status. Failures of the port end here with their message,
    // a signal with 128 + its number and nothing said about the clock.
    int Run()
    {
        try {
            if (m_options.drift)
                return Drift();
            m_port.Open();
            EndIfAsked();
            if (!m_options.read)
                return m_options.verify ? SyncAndVerify() : Sync();
            return m_options.quick ? QuickRead() : Read();
        } catch (const comm::Failure& failure) {
            EndIfAsked();
            std::fprintf(stderr, "%s\n", qPrintable(CommandLineText(failure.message())));
            return kLineFailed;
        }
    }

private:
    // The window's failure texts, as a command-line user needs them: a hang-up says the device
    // went away (the window's words are about its button), a refused opening adds the group that
    // may use serial ports.
    QString CommandLineText(const QString& message) const
    {
        if (message == m_port.HangUpMessage())
            return QStringLiteral("%1 went away: the device hung up or was unplugged.")
                .arg(m_port.DeviceName());
        QString text = comm::FailureText(message);
        if (const QString hint = FailureHint(message, [this] { return DevicePath(); });
            !hint.isEmpty())
            text += u'\n' + hint;
        return text;
    }

    // The device the port names (its COMn resolved as an opening resolves it), or the given path.
    QString DevicePath() const
    {
        if (!m_options.devicePath.isEmpty())
            return m_options.devicePath;
        const comm::ComTarget target =
            comm::ResolveComPort(m_options.portNum, comm::SystemComPorts);
        return target.kind == comm::ComTarget::Kind::Device ? target.devicePath : QString();
    }

    QString ClockName() const
    {
        const QString given = m_options.devicePath.isEmpty()
                                  ? QStringLiteral("COM%1").arg(m_options.portNum)
                                  : m_options.devicePath;
        const QString byId =
            qEnvironmentVariable("GLOWTICK_BY_ID_DIR", QStringLiteral("/dev/serial/by-id"));
        return companion::ClockName(given, DevicePath(), byId);
    }

    // Appends a record to the clock's history; a history that can't be written is worth a
    // warning, never a failure of the run.
    void Record(Nanoseconds at, double offset, double uncertainty, const QByteArray& action)
    {
        if (m_clockName.isEmpty())
            m_clockName = ClockName();
        const QString file = companion::HistoryFile(companion::HistoryFolder(), m_clockName);
        companion::Record record;
        record.utc = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(at).count(), Qt::UTC);
        record.offset = offset;
        record.uncertainty = uncertainty;
        record.action = action;
        const QString error = companion::AppendRecord(file, m_clockName, record);
        if (!error.isEmpty())
            std::fprintf(stderr, "glowtick-sync: can't add to the history %s: %s\n",
                         qPrintable(file), qPrintable(error));
    }

    int Drift()
    {
        const QString name = ClockName();
        const QString file = companion::HistoryFile(companion::HistoryFolder(), name);
        const companion::History history = companion::ReadHistory(file);
        for (const QString& warning : history.warnings)
            std::fprintf(stderr, "glowtick-sync: %s\n", qPrintable(warning));
        if (!history.error.isEmpty()) {
            std::fprintf(stderr, "glowtick-sync: can't read the history %s: %s\n", qPrintable(file),
                         qPrintable(history.error));
            return kLineFailed;
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto drift = companion::FitDrift(history.records, now);
        if (!drift) {
            PrintLine(name.toUtf8() + ": too few readings since the last sync to tell the drift "
                                      "(two at different times are needed; --read adds one)");
            return kNoAnswer;
        }
        PrintLine(companion::DriftLine(name, *drift, now));
        return kAnswered;
    }

    // --- Sending and receiving -------------------------------------------------------------

    // Bytes that will leave before anything written now.
    qsizetype Queued() const { return m_port.OutQueueCount() + m_port.DeviceQueueCount(); }

    struct Sent {
        Nanoseconds from; // the last byte left the computer at the earliest...
        Nanoseconds to;   // ... and at the latest (the write's start and end, plus line time)
    };

    // Hands `command` to the device; when its last byte leaves the computer on a 9600 bit/s
    // line, between the two moments the write took.
    Sent Send(const QByteArray& command)
    {
        const Nanoseconds line = comm::LineTime(Queued() + command.size());
        const Nanoseconds before = RealNow();
        m_port.WriteText(command);
        const Nanoseconds after = RealNow();
        return {before + line, after + line};
    }

    // What waited unread from before: it can't be the answer to what is sent next.
    void DropUnread() { m_port.ReadText(); }

    // Reads what arrives and hands it to `take` until `take` says the answer is complete (true)
    // or `deadline` has passed (false). Looks every millisecond: an answer is recognised by its
    // bytes, without waiting for the line to fall quiet. A hang-up is thrown; a signal too.
    bool Receive(Nanoseconds deadline, const std::function<bool(const QByteArray&)>& take,
                 Nanoseconds every = milliseconds(1))
    {
        for (;;) {
            const QByteArray text = m_port.ReadText();
            if (!text.isEmpty() && take(text))
                return true;
            const Nanoseconds left = deadline - RealNow();
            if (left <= Nanoseconds(0))
                return false;
            Nap(std::min(left, every));
        }
    }

    // --- Reading the clock -----------------------------------------------------------------

    struct Answer {
        Sent sent{};
        QByteArray reply; // from the "b" on, at least 7 bytes when complete
        QByteArray other; // bytes before the reply
        bool complete = false;
        Nanoseconds completeAt{}; // when the companion had the reply's last byte
    };

    // Asks once, handing "b" over at `handAt` (at once when it is none), and waits up to
    // --timeout for the time reply.
    Answer AskAt(std::optional<Nanoseconds> handAt)
    {
        DropUnread();
        if (handAt)
            while (!ArriveAt(*handAt, kWakeEarly)) {
            }
        Answer answer;
        answer.sent = Send(ReadCommand);
        const Nanoseconds deadline = answer.sent.to + Timeout();
        answer.complete = Receive(
            deadline,
            [&](const QByteArray& text) {
                QByteArray rest = text;
                if (answer.reply.isEmpty()) {
                    const qsizetype tag = rest.indexOf('b');
                    answer.other += rest.left(tag < 0 ? rest.size() : tag);
                    if (tag < 0)
                        return false;
                    rest = rest.mid(tag);
                }
                answer.reply += rest;
                answer.completeAt = RealNow();
                return answer.reply.size() >= 7;
            },
            kAskPoll);
        return answer;
    }

    // The line for an ask that brought no time reply; with a reply that is no time of day, the
    // reply beside the computer's time.
    QByteArray NoReplyLine(const Answer& answer) const
    {
        if (answer.complete)
            return companion::ReadingLine(
                companion::CompareTimeReply(answer.reply, LocalAt(answer.sent.to)));
        QByteArray line = "no time reply within " + TimeoutText() + " s";
        if (!answer.other.isEmpty() || !answer.reply.isEmpty())
            line += ", received: " + companion::Printable(answer.other + answer.reply);
        return line;
    }

    // Measures the offset to the millisecond within kReadBudget: none (and the line printed)
    // when the clock gives no time reply.
    std::optional<companion::MeasuredOffset> Measure()
    {
        const Nanoseconds start = RealNow();
        const Nanoseconds utcOffset =
            std::chrono::seconds(QDateTime::currentDateTime().offsetFromUtc());
        companion::OffsetSearch search(utcOffset);
        std::vector<companion::AnsweredAsk> asks;
        // The bracket of all asks so far, each taken as companion::Widened says.
        const auto bracket = [&] {
            companion::OffsetSearch fresh(utcOffset);
            for (const companion::Ask& ask :
                 companion::Widened(asks, comm::LineTime(7), kLatencyTolerance)) {
                if (!fresh.Add(ask))
                    return false;
            }
            search = fresh;
            return true;
        };
        int contradictions = 0;
        for (;;) {
            std::optional<Nanoseconds> handAt;
            if (search.Started() && search.Width() <= kCoarseEnough) {
                if (search.Width() <= kFineEnough)
                    break;
                const Nanoseconds line = comm::LineTime(Queued() + 1);
                const Nanoseconds splitAt = search.SplittingMoment(RealNow() + kLead + line);
                if (splitAt + kAnswerTime - start > kReadBudget)
                    break;
                handAt = splitAt - line;
            } else if (search.Started() && RealNow() + kAnswerTime - start > kReadBudget) {
                break;
            }
            const Answer answer = AskAt(handAt);
            const auto second = companion::ReplySecondOfDay(answer.reply);
            if (!answer.complete || !second) {
                PrintLine(NoReplyLine(answer));
                return std::nullopt;
            }
            asks.push_back({{answer.sent.from, answer.sent.to, *second}, answer.completeAt});
            if (!bracket()) {
                // The clock or the computer's clock was set meanwhile: start again from this ask.
                if (++contradictions > 2) {
                    PrintLine("the clock's replies contradict each other: is its time being set "
                              "meanwhile?");
                    return std::nullopt;
                }
                asks.erase(asks.begin(), asks.end() - 1);
                bracket();
            }
        }
        return companion::Measured(search);
    }

    int Read()
    {
        const auto measured = Measure();
        if (!measured)
            return kNoAnswer;
        PrintLine(companion::OffsetLine(*measured));
        Record(measured->at, Seconds(measured->offset), Seconds(measured->uncertainty), "read");
        return kAnswered;
    }

    // One ask, as the window's button asks: the offset in whole seconds.
    int QuickRead()
    {
        const Answer answer = AskAt(std::nullopt);
        if (!answer.complete) {
            PrintLine(NoReplyLine(answer));
            return kNoAnswer;
        }
        const companion::ClockReading reading =
            companion::CompareTimeReply(answer.reply, LocalAt(answer.sent.to));
        PrintLine(companion::ReadingLine(reading));
        if (!reading.secondsAhead)
            return kNoAnswer;
        Record(answer.sent.to, *reading.secondsAhead, 1.0, "quick");
        return kAnswered;
    }

    // --- Setting the clock -----------------------------------------------------------------

    // Sends the sync command on the second (or at once with --no-wait) and waits for the
    // acknowledgement; prints its line and records it. A command never leaves late: a wake-up
    // more than kLateLimit after the send moment plans the next second instead, up to kLateTries
    // times.
    int Sync()
    {
        DropUnread();
        QByteArray command;
        qint64 second = 0;
        if (m_options.noWait) {
            second = RealNow().count() / 1'000'000'000;
            command = MakeSyncCommand(CurrentTimeText(), CurrentDateText());
        } else {
            const auto commandAt = [](qint64 s) {
                return companion::SyncCommandAt(CurrentRegionalSettings(), s);
            };
            Nanoseconds late{};
            // How much earlier than the moment to wake: doubled after each late wake-up, for a
            // machine whose timers are coarse (a virtual one) or busy.
            Nanoseconds early = kWakeEarly;
            for (int tries = 0;;) {
                const companion::SyncPlan plan =
                    companion::PlanSync(RealNow(), Queued(), kLead + early, commandAt);
                if (!ArriveAt(plan.sendAt, early))
                    continue; // the computer's clock was set: plan afresh
                late = RealNow() - plan.sendAt;
                if (late <= kLateLimit) {
                    command = plan.command;
                    second = plan.second;
                    break;
                }
                early = std::min(early * 2, kWakeEarliest);
                if (++tries == kLateTries) {
                    std::fprintf(stderr,
                                 "glowtick-sync: woke up too late to send on the second %d "
                                 "times (last %.1f ms late); the clock was not set\n",
                                 kLateTries, double(late.count()) / 1e6);
                    return kLate;
                }
            }
        }
        const Sent sent = Send(command);

        std::optional<QByteArray> acknowledgement;
        QByteArray other;
        Receive(sent.to + Timeout(), [&](const QByteArray& text) {
            const qsizetype k = text.indexOf('k');
            if (k >= 0) {
                other += text.left(k);
                acknowledgement = text.mid(k);
                return true;
            }
            other += text;
            return false;
        });
        PrintLine(companion::SyncLine(command, sent.from, acknowledgement, m_options.timeoutSeconds,
                                      other));
        // The clock now shows the named second from the last byte on: slow by its lateness.
        const Nanoseconds named = std::chrono::seconds(second);
        Record(sent.to, -Seconds(sent.to - named), Seconds(sent.to - sent.from),
               acknowledgement ? "sync" : "unanswered");
        return acknowledgement ? kAnswered : kNoAnswer;
    }

    // Sets the clock, measures it, and sets it once more when it is more than kVerifyLimit off.
    int SyncAndVerify()
    {
        for (int round = 1;; ++round) {
            if (const int status = Sync(); status != kAnswered)
                return status;
            const auto measured = Measure();
            if (!measured)
                return kNoAnswer;
            PrintLine("verified: " + companion::OffsetLine(*measured));
            Record(measured->at, Seconds(measured->offset), Seconds(measured->uncertainty),
                   "verify");
            if (std::chrono::abs(measured->offset) <= kVerifyLimit)
                return kAnswered;
            if (round == 2) {
                std::fprintf(stderr,
                             "glowtick-sync: the clock is still more than %lld ms off "
                             "after setting it twice\n",
                             static_cast<long long>(kVerifyLimit.count() / 1'000'000));
                return kStillOff;
            }
        }
    }

    Nanoseconds Timeout() const
    {
        return Nanoseconds(std::llround(m_options.timeoutSeconds * 1e9));
    }
    QByteArray TimeoutText() const { return QByteArray::number(m_options.timeoutSeconds, 'g', 6); }
    static double Seconds(Nanoseconds span) { return double(span.count()) / 1e9; }
    static QDateTime LocalAt(Nanoseconds moment)
    {
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(moment).count());
    }

    TVaComm& m_port;
    const companion::Options& m_options;
    QString m_clockName;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glowtick-sync"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLOWTICK_VERSION));

    const companion::ParsedArguments parsed =
        companion::ParseArguments(QCoreApplication::arguments());
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "glowtick-sync: %s\nTry 'glowtick-sync --help'.\n",
                     qPrintable(parsed.error));
        return kUsage;
    }
    if (parsed.options.help) {
        std::fputs(qPrintable(parsed.helpText), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("glowtick-sync %s\n", GLOWTICK_VERSION);
        return 0;
    }

    process::EndOnSignals();
    process::WakePromptly();
    ReadRegionalSettings();
    // The port is closed, and its lock file removed, as it goes out of scope: also when a
    // signal ends the run.
    try {
        TVaComm port;
        if (parsed.options.devicePath.isEmpty())
            port.SetPortNum(parsed.options.portNum);
        else
            port.SetDevicePath(parsed.options.devicePath);
        const int status = Session(port, parsed.options).Run();
        EndIfAsked();
        return status;
    } catch (const Ended&) {
        return kEndedBySignal + process::EndSignal();
    }
}
