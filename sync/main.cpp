// SPDX-License-Identifier: MIT
// glowtick-sync: the command-line companion of the window. Sets the clock so that the command's
// last byte is on the line at the whole second it names (or, with --read, asks the clock for its
// time), through the same serial port component and clock messages as the window; prints one
// line and ends with a status that a timer can act on: 0 answered, 1 the port can't be opened
// or written or hung up (the window's message on stderr), 2 no answer, 64 a usage error.
// SIGINT, SIGTERM or SIGHUP while it works ends it with 128 + the signal and nothing printed,
// its port closed and the lock file removed on the way out (comm/endsignals.h).
//
// Room sync/: only wires comm/ (the port) and clock/ (commands, texts) to the reckoning in
// synccore.h. Nothing here blocks but the wait for the send moment, which sleeps to an absolute
// moment of the computer's clock, and the wait for the answer, which runs the event loop.
#include "clock/messages.h"
#include "clock/regional.h"
#include "comm/endsignals.h"
#include "comm/failure.h"
#include "comm/linetime.h"
#ifndef Q_OS_WIN
#include "comm/uniquefd.h"
#endif
#include "comm/vacomm.h"
#include "sync/synccore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#else
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

using companion::Nanoseconds;

namespace
{

constexpr int kAnswered = 0;
constexpr int kLineFailed = 1;
constexpr int kNoAnswer = 2;
constexpr int kUsage = 64;          // EX_USAGE of sysexits.h: 1 and 2 already say something else
constexpr int kEndedBySignal = 128; // plus the signal, as a shell reports a process it ended

// A request to end came (comm::EndSignal()): thrown out of the waits to end the session.
struct Ended {
};

void EndIfAsked()
{
    if (comm::EndSignal() != 0)
        throw Ended{};
}

// Time to get from planning into the sleep; a send moment nearer than this waits a second more.
constexpr Nanoseconds kLead = std::chrono::milliseconds(2);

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
        while (WaitForSingleObject(timer, 50) == WAIT_TIMEOUT && comm::EndSignal() == 0) {
        }
        return true;
    }
    // No high-resolution timer (older systems): sleep the span, a little less precisely.
    while (RealNow() < moment && comm::EndSignal() == 0)
        Sleep(DWORD(std::clamp<std::int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(moment - RealNow()).count(), 0, 50)));
    return true;
}

// Asks to be woken promptly: the send moment matters more than the rest of the machine's work.
void WakePromptly()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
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
// without spinning, or until a request to end comes. Returns false when the clock was set
// meanwhile (a time server stepping it), because the moment then no longer is the one that was
// planned.
bool SleepUntil(Nanoseconds moment)
{
    static const comm::UniqueFd timer(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC));
    const timespec at = ToTimespec(moment);
    if (timer.valid()) {
        itimerspec setting{};
        setting.it_value = at;
        if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &setting,
                              nullptr) == 0) {
            for (;;) {
                pollfd fds[2] = {{timer.get(), POLLIN, 0}, {comm::EndOnSignals(), POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    break;
                if ((fds[1].revents & POLLIN) != 0)
                    return true;
                if ((fds[0].revents & POLLIN) == 0)
                    continue;
                std::uint64_t expirations = 0;
                if (::read(timer.get(), &expirations, sizeof expirations) > 0)
                    return true;
                if (errno == ECANCELED)
                    return false;
                if (errno != EINTR)
                    break;
            }
        }
    }
    // No timer descriptor: an absolute sleep still lands, it only can't notice a clock step.
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR &&
           comm::EndSignal() == 0) {
    }
    return true;
}

// Asks to be woken promptly: a timer slack of 1 ns instead of the default 50 us, and (Linux 6.12
// and later) a short time slice, which lets the woken companion take a CPU from a busy process
// at once rather than at the end of that process's slice. Neither needs privileges; a kernel
// without them simply wakes it a little later.
void WakePromptly()
{
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    // The kernel's struct sched_attr (its first version); glibc has neither it nor a wrapper.
    struct {
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime; // for SCHED_OTHER: the slice wanted, in ns
        std::uint64_t deadline;
        std::uint64_t period;
    } attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    attributes.runtime = 100'000; // the shortest slice the kernel accepts
    ::syscall(SYS_sched_setattr, 0, &attributes, 0U);
}
#endif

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

    // Opens, talks, prints; the exit status. Failures of the port end here with their message.
    int Run()
    {
        try {
            m_port.Open();
            return m_options.read ? Read() : Sync();
        } catch (const Failure& failure) {
            std::fprintf(stderr, "%s\n", qPrintable(FailureText(failure.message())));
            return kLineFailed;
        } catch (const Ended&) {
            return kEndedBySignal + comm::EndSignal();
        }
    }

private:
    int Sync()
    {
        QByteArray command;
        if (m_options.noWait) {
            command = MakeSyncCommand(CurrentTimeText(), CurrentDateText());
        } else {
            const auto commandAt = [](qint64 second) {
                return companion::SyncCommandAt(CurrentRegionalSettings(), second);
            };
            companion::SyncPlan plan;
            do
                plan = companion::PlanSync(RealNow(), Queued(), kLead, commandAt);
            while (!SleepUntil(plan.sendAt));
            EndIfAsked();
            command = plan.command;
        }
        const Nanoseconds lastByteLeft = Send(command);

        std::optional<QByteArray> acknowledgement;
        QByteArray other;
        Await(lastByteLeft, [&](const QByteArray& text, Nanoseconds) {
            if (text.startsWith('k')) {
                acknowledgement = text;
                return true;
            }
            other += text;
            return false;
        });
        PrintLine(companion::SyncLine(command, lastByteLeft, acknowledgement,
                                      m_options.timeoutSeconds, other));
        return acknowledgement ? kAnswered : kNoAnswer;
    }

    int Read()
    {
        const Nanoseconds lastByteLeft = Send(ReadCommand);
        QByteArray reply;
        Nanoseconds arrival{};
        QByteArray other;
        Await(lastByteLeft, [&](const QByteArray& text, Nanoseconds at) {
            // The clock read its time when it began the reply: the piece with the tag stands
            // for the moment, later pieces only complete the digits.
            if (reply.isEmpty()) {
                if (!text.startsWith('b')) {
                    other += text;
                    return false;
                }
                arrival = at;
            }
            reply += text;
            return reply.size() >= 7;
        });
        if (reply.size() < 7) {
            QByteArray line = "no time reply within " +
                              QByteArray::number(m_options.timeoutSeconds, 'g', 6) + " s";
            if (!other.isEmpty() || !reply.isEmpty())
                line += ", received: " + companion::Printable(other + reply);
            PrintLine(line);
            return kNoAnswer;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(arrival);
        const companion::ClockReading reading =
            companion::CompareTimeReply(reply, QDateTime::fromMSecsSinceEpoch(ms.count()));
        PrintLine(companion::ReadingLine(reading));
        return reading.secondsAhead ? kAnswered : kNoAnswer;
    }

    // Bytes that will leave before anything written now.
    qsizetype Queued() const { return m_port.OutQueueCount() + m_port.DeviceQueueCount(); }

    // Hands `command` to the device and returns when its last byte leaves the computer on the
    // line (comm/linetime.h). What waited unread from before is dropped first: it can't be the
    // answer.
    Nanoseconds Send(const QByteArray& command)
    {
        m_port.ReadText();
        const qsizetype ahead = Queued();
        const Nanoseconds handed = RealNow();
        m_port.WriteText(command);
        return handed + comm::LineTime(ahead + command.size());
    }

    // Runs the event loop, handing every received text with the moment its last byte came
    // (TVaComm::LastByteTime) to `take`, until `take` says the answer is complete or --timeout
    // has passed since `lastByteLeft`. A line failure (a hang-up) is thrown.
    void Await(Nanoseconds lastByteLeft,
               const std::function<bool(const QByteArray&, Nanoseconds)>& take)
    {
        const Nanoseconds deadline =
            lastByteLeft + Nanoseconds(std::llround(m_options.timeoutSeconds * 1e9));
        QEventLoop loop;
        QString failure;
        // Nothing may be thrown through the event loop: failures are carried out of it.
        QObject::connect(&m_port, &TVaComm::RxChar, &loop, [&] {
            try {
                const QByteArray text = m_port.ReadText();
                const Nanoseconds at = m_port.LastByteTime().time_since_epoch();
                if (!text.isEmpty() && take(text, at))
                    loop.quit();
            } catch (const Failure& e) {
                failure = e.message();
                loop.quit();
            }
        });
        QObject::connect(&m_port, &TVaComm::LineFailure, &loop, [&](const QString& message) {
            failure = message;
            loop.quit();
        });
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        std::optional<QSocketNotifier> endRequest;
        if (const int requests = comm::EndOnSignals(); requests >= 0) {
            endRequest.emplace(requests, QSocketNotifier::Read);
            QObject::connect(&*endRequest, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RealNow());
        timer.start(int(std::max<qint64>(0, left.count())));
        loop.exec();
        EndIfAsked();
        if (!failure.isEmpty())
            throw Failure(failure);
    }

    TVaComm& m_port;
    const companion::Options& m_options;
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

    comm::EndOnSignals();
    WakePromptly();
    ReadRegionalSettings();
    TVaComm port;
    if (parsed.options.devicePath.isEmpty())
        port.SetPortNum(parsed.options.portNum);
    else
        port.SetDevicePath(parsed.options.devicePath);
    return Session(port, parsed.options).Run();
}
