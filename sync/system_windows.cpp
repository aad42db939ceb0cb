// SPDX-License-Identifier: MIT
// The companion's time and waits on Windows (see timebase.h and system.h): the precise system
// time, the Windows Time service's settings for how good it is, high-resolution waitable
// timers, Ctrl+C and the console's closing as the request to end, and for the final wait the
// multimedia timer resolution of 1 ms and a time-critical thread.
#include "process/endsignals.h"
#include "process/promptwake.h"
#include "sync/system.h"

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <vector>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace companion
{

namespace
{

using std::chrono::milliseconds;

// The computer's clock in the Unix epoch: Windows counts 100 ns steps from 1601.
constexpr std::int64_t kEpochIn100ns = 116444736000000000;
// How often a wait looks for the request to end, which comes with no handle to wait on.
constexpr DWORD kEndLookMs = 50;
// How long a look at the line waits: there is no event loop to wake on the line's bytes, and a
// sleep's 1 ms (or 15.6 ms) steps would stretch it.
constexpr Nanoseconds kLineLook = std::chrono::microseconds(250);

// The Windows Time service's own settings and state, through its documented interfaces: the
// registry's Parameters\Type (NoSync: told never to synchronize) and the service's status from the
// service control manager. Neither says when it last reached its source nor how far off the
// clock may be (its dispersion is only in w32tm's output), so the one state it can tell for sure
// is "unsynchronized": a service told not to synchronize, or one that is disabled. Anything else
// is unknown, which the session treats as the window's button does (sets the clock), saying the
// error against true time is unknown: the service is on by default and starts on its triggers,
// so a stopped one is the normal case between its weekly synchronizations, not a fault.
ClockState WindowsTimeService()
{
    ClockState state;
    state.source = QStringLiteral("the Windows Time service");
    wchar_t type[32] = {};
    DWORD size = sizeof type;
    if (RegGetValueW(HKEY_LOCAL_MACHINE,
                     L"SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters", L"Type",
                     RRF_RT_REG_SZ, nullptr, type, &size) == ERROR_SUCCESS &&
        _wcsicmp(type, L"NoSync") == 0) {
        state.sync = ClockState::Sync::Unsynchronized;
        state.source = QStringLiteral("the Windows Time service, set not to synchronize");
        return state;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return state;
    SC_HANDLE service = OpenServiceW(manager, L"W32Time", SERVICE_QUERY_CONFIG);
    if (service != nullptr) {
        DWORD needed = 0;
        QueryServiceConfigW(service, nullptr, 0, &needed);
        std::vector<std::byte> buffer(needed);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (needed > 0 && QueryServiceConfigW(service, config, needed, &needed) &&
            config->dwStartType == SERVICE_DISABLED) {
            state.sync = ClockState::Sync::Unsynchronized;
            state.source = QStringLiteral("the Windows Time service, disabled");
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

class WindowsTimebase final : public Timebase
{
public:
    WindowsTimebase()
        : m_timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS))
    {
        process::EndOnSignals();
        process::WakePromptly();
    }
    ~WindowsTimebase() override
    {
        Relax();
        if (m_timer != nullptr)
            CloseHandle(m_timer);
    }

    Nanoseconds Now() override
    {
        FILETIME now{};
        GetSystemTimePreciseAsFileTime(&now);
        const std::int64_t ticks = (std::int64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        return Nanoseconds((ticks - kEpochIn100ns) * 100);
    }

    ClockState ComputerClock() override { return WindowsTimeService(); }

    // An absolute waitable timer follows the clock when it is set, so a step can't be noticed
    // here, and the moment is kept.
    bool SleepUntil(Nanoseconds moment) override
    {
        LARGE_INTEGER due{};
        due.QuadPart = moment.count() / 100 + kEpochIn100ns;
        if (m_timer != nullptr && SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE)) {
            while (WaitForSingleObject(m_timer, kEndLookMs) == WAIT_TIMEOUT)
                EndIfAsked();
            EndIfAsked();
            return true;
        }
        // No high-resolution timer (older systems): sleep the span, a little less precisely.
        while (Now() < moment) {
            EndIfAsked();
            Sleep(DWORD(std::clamp<std::int64_t>(
                std::chrono::ceil<milliseconds>(moment - Now()).count(), 0, kEndLookMs)));
        }
        return true;
    }

    void AwaitEvents(Nanoseconds until) override
    {
        EndIfAsked();
        const Nanoseconds span = std::min(until - Now(), kLineLook);
        if (span <= Nanoseconds(0))
            return;
        LARGE_INTEGER due{};
        due.QuadPart = -std::max<std::int64_t>(1, span.count() / 100); // relative, in 100 ns
        if (m_timer != nullptr && SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(m_timer, INFINITE);
        else
            Sleep(DWORD(std::chrono::ceil<milliseconds>(span).count()));
        EndIfAsked();
    }

    void EndIfAsked() override { ThrowIfEndRequested(); }

    void Hurry() override
    {
        if (m_hurried)
            return;
        m_hurried = true;
        m_periodSet = timeBeginPeriod(1) == TIMERR_NOERROR;
        m_priorityWas = GetThreadPriority(GetCurrentThread());
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }

    void Relax() override
    {
        if (!m_hurried)
            return;
        m_hurried = false;
        if (m_priorityWas != THREAD_PRIORITY_ERROR_RETURN)
            SetThreadPriority(GetCurrentThread(), m_priorityWas);
        if (m_periodSet)
            timeEndPeriod(1);
        m_periodSet = false;
    }

private:
    HANDLE m_timer;
    bool m_hurried = false;
    bool m_periodSet = false;
    int m_priorityWas = THREAD_PRIORITY_ERROR_RETURN;
};

} // namespace

std::unique_ptr<Timebase> SystemTimebase()
{
    return std::make_unique<WindowsTimebase>();
}

QString OpeningHint(const comm::Failure&, const QString&)
{
    return {};
}

} // namespace companion
