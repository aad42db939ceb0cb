// SPDX-License-Identifier: MIT
// The companion's time and waits on Linux (see timebase.h and system.h): CLOCK_REALTIME, an
// absolute timerfd that notices the clock being set, ppoll on the end-on-signal pipe, the Qt
// event loop for the serial port's notifiers, and real-time priority from RealtimeKit (the
// desktop's broker of it, over the system D-Bus) or SCHED_FIFO within RLIMIT_RTPRIO.
#include "process/endsignals.h"
#include "process/promptwake.h"
#include "process/uniquefd_posix.h"
#include "sync/system.h"
#include "sync/texts.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace companion
{

namespace
{

// The priority asked for: above every ordinary thread, below the kernel's own and the audio
// servers' (RealtimeKit grants up to 20 by default).
constexpr int kRealtimePriority = 10;
// The CPU a real-time thread may use without blocking before the kernel stops it: RealtimeKit's
// own bound. The final wait spins for at most 16 ms.
constexpr rlim_t kRealtimeCpuUs = 200'000;
// How long RealtimeKit may take to answer before the wait goes on without it.
constexpr int kRealtimeKitMs = 100;

timespec ToTimespec(Nanoseconds moment)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
    timespec ts{};
    ts.tv_sec = time_t(seconds.count());
    ts.tv_nsec = long((moment - seconds).count());
    return ts;
}

// Asks RealtimeKit to make the calling thread real-time; false when it is not there or says no.
bool AskRealtimeKit()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.RealtimeKit1"),
        QStringLiteral("/org/freedesktop/RealtimeKit1"),
        QStringLiteral("org.freedesktop.RealtimeKit1"), QStringLiteral("MakeThreadRealtime"));
    call << quint64(::gettid()) << quint32(kRealtimePriority);
    return bus.call(call, QDBus::Block, kRealtimeKitMs).type() == QDBusMessage::ReplyMessage;
}

bool SetFifo(int priority)
{
    sched_param parameter{};
    parameter.sched_priority = priority;
    return ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) == 0;
}

class PosixTimebase final : public Timebase
{
public:
    PosixTimebase()
        : m_endPipe(process::EndOnSignals()), m_timer(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC))
    {
        process::WakePromptly();
    }
    ~PosixTimebase() override { Relax(); }

    Nanoseconds Now() override
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
    }

    // The kernel's clock state, as a time service (chronyd, ntpd, timesyncd) writes it; read
    // only (modes 0), so any user may ask.
    ClockState ComputerClock() override
    {
        ClockState state;
        state.source = QStringLiteral("the kernel's clock state");
        timex tx{};
        const int result = ::ntp_adjtime(&tx);
        if (result == -1)
            return state;
        state.maxError = std::chrono::microseconds(tx.maxerror);
        state.estError = std::chrono::microseconds(tx.esterror);
        state.sync = *state.maxError < kUnsynchronizedBound ? ClockState::Sync::Synchronized
                                                            : ClockState::Sync::Unsynchronized;
        // Once the kernel has inserted or deleted the second (TIME_OOP, TIME_WAIT) the flags stay
        // until the time service clears them; that leap second is no longer ahead.
        const bool done = result == TIME_OOP || result == TIME_WAIT;
        if (!done && (result == TIME_INS || (tx.status & STA_INS) != 0))
            state.leap = 1;
        else if (!done && (result == TIME_DEL || (tx.status & STA_DEL) != 0))
            state.leap = -1;
        return state;
    }

    bool SleepUntil(Nanoseconds moment) override
    {
        const timespec at = ToTimespec(moment);
        if (m_timer.valid()) {
            itimerspec setting{};
            setting.it_value = at;
            if (::timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET,
                                  &setting, nullptr) == 0) {
                for (;;) {
                    pollfd fds[2] = {{m_timer.get(), POLLIN, 0}, {m_endPipe, POLLIN, 0}};
                    ::poll(fds, 2, -1);
                    EndIfAsked();
                    if ((fds[0].revents & POLLIN) == 0)
                        continue;
                    std::uint64_t expirations = 0;
                    if (::read(m_timer.get(), &expirations, sizeof expirations) > 0)
                        return true;
                    if (errno == ECANCELED)
                        return false;
                    if (errno != EINTR && errno != EAGAIN)
                        break;
                }
            }
        }
        // No timer descriptor: an absolute sleep still lands, it only can't notice a step.
        while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR)
            EndIfAsked();
        return true;
    }

    // The port's notifiers run in the Qt event loop: the component reads the bytes as soon as
    // the device has them, so the wait ends at their arrival rather than at a later look.
    void AwaitEvents(Nanoseconds until) override
    {
        EndIfAsked();
        const Nanoseconds left = until - Now();
        if (left <= Nanoseconds(0))
            return;
        if (!m_endNotifier && m_endPipe >= 0)
            m_endNotifier = std::make_unique<QSocketNotifier>(m_endPipe, QSocketNotifier::Read);
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        deadline.start(int(
            std::min<qint64>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60'000)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        EndIfAsked();
    }

    void EndIfAsked() override { ThrowIfEndRequested(); }

    void Hurry() override
    {
        if (m_hurried)
            return;
        // The kernel stops a real-time thread that runs this long without blocking; RealtimeKit
        // asks for the bound before it grants anything.
        rlimit cpu{kRealtimeCpuUs, kRealtimeCpuUs};
        rlimit was{};
        if (::getrlimit(RLIMIT_RTTIME, &was) == 0 && was.rlim_max != RLIM_INFINITY)
            cpu.rlim_max = cpu.rlim_cur = std::min(cpu.rlim_max, was.rlim_max);
        ::setrlimit(RLIMIT_RTTIME, &cpu);
        // What the limits already grant needs nobody's help; then the desktop's broker; then a
        // privileged user's own right.
        rlimit allowed{};
        const bool granted = ::getrlimit(RLIMIT_RTPRIO, &allowed) == 0 && allowed.rlim_cur > 0;
        m_hurried =
            (granted && SetFifo(int(std::min<rlim_t>(allowed.rlim_cur, kRealtimePriority)))) ||
            AskRealtimeKit() || SetFifo(kRealtimePriority);
    }

    void Relax() override
    {
        if (!m_hurried)
            return;
        m_hurried = false;
        sched_param parameter{};
        ::sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &parameter);
        process::WakePromptly(); // its short slice went with the policy
    }

private:
    int m_endPipe;
    process::UniqueFd m_timer;
    std::unique_ptr<QSocketNotifier> m_endNotifier;
    bool m_hurried = false;
};

} // namespace

std::unique_ptr<Timebase> SystemTimebase()
{
    return std::make_unique<PosixTimebase>();
}

QString OpeningHint(const comm::Failure& failure, const QString& devicePath)
{
    if (failure.kind() != comm::FailureKind::CantOpen || failure.error() != EACCES)
        return {};
    std::optional<DeviceAccess> access;
    struct stat info {
    };
    if (!devicePath.isEmpty() && ::stat(QFile::encodeName(devicePath).constData(), &info) == 0) {
        access.emplace();
        const struct group* entry = ::getgrgid(info.st_gid);
        access->group = entry != nullptr ? QString::fromLocal8Bit(entry->gr_name)
                                         : QString::number(info.st_gid);
        access->groupIsRoot = info.st_gid == 0;
        access->mode = int(info.st_mode & 07777);
    }
    return PermissionHint(access);
}

} // namespace companion
