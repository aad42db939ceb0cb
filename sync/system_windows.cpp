// SPDX-License-Identifier: MIT
// The companion's time and waits on Windows (see timebase.h and system.h): the precise system
// time, what the Windows Time service tells of how good it is, high-resolution waitable
// timers, Ctrl+C and the console's closing as the request to end, and for the final wait the
// multimedia timer resolution of 1 ms and a time-critical thread.
#include "process/endsignals.h"
#include "process/promptwake.h"
#include "sync/system.h"

#include <windows.h>

#include <mmsystem.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// The Windows Time service (W32Time), through what it documents: the registry's
// Parameters\Type (NoSync: told never to synchronize; the setting "Set time automatically"
// writes it) and Parameters\NtpServer (its configured source), its start type and state from the
// service control manager, and its performance counters (Windows 10 1607 and Server 2016 on):
// "NTP Client Time Source Count", the time servers answering it now, "Computed Time Offset",
// the local clock's offset from its chosen source in microseconds, and "NTP Roundtrip Delay",
// the last answer's round trip in microseconds.
//
// None of them is a bound: the service keeps its dispersion to itself (w32tm /query /status
// prints it, for people, in the region's words), and its last successful synchronization has no
// documented interface at all. So the one state it can tell for sure is "unsynchronized": the
// service told not to synchronize, or disabled, or off its source by 16 s or more. A running
// service that reaches a source is "synchronized" with an estimate, never a bound: its offset
// from the source and half the round trip (the most a path's asymmetry can hide), said as an
// estimate. Anything else is unknown with its reason, and unknown is not unsynchronized: the
// session sets the clock, as the window's button does, saying that the error against true time
// is unknown. The service is on by default and starts on its triggers, so a stopped one is the
// normal case between its synchronizations (weekly for a computer in no domain), not a fault,
// and refusing there would refuse on nearly every Windows computer.
class TimeService
{
public:
    ~TimeService()
    {
        if (m_query != nullptr)
            PdhCloseQuery(m_query);
    }

    ClockState State()
    {
        ClockState state;
        state.source = QStringLiteral("the Windows Time service");
        state.service = QStringLiteral(
            "the Windows Time service (Settings, Time & language: \"Set time automatically\"; "
            "the service W32Time not disabled)");
        const QString server = Parameter(L"NtpServer").section(u',', 0, 0).trimmed();
        if (Parameter(L"Type").compare(u"NoSync", Qt::CaseInsensitive) == 0) {
            state.sync = ClockState::Sync::Unsynchronized;
            state.source = QStringLiteral("the Windows Time service, set not to synchronize");
            return state;
        }
        switch (Status()) {
        case Service::Missing:
            state.unknownWhy = QStringLiteral("this system has no Windows Time service");
            return state;
        case Service::Unreadable:
            state.unknownWhy = QStringLiteral("the Windows Time service can't be asked");
            return state;
        case Service::Disabled:
            state.sync = ClockState::Sync::Unsynchronized;
            state.source = QStringLiteral("the Windows Time service, disabled");
            return state;
        case Service::Stopped:
            state.unknownWhy = QStringLiteral("the Windows Time service is stopped");
            return state;
        case Service::Running:
            break;
        }
        const std::optional<Counters> counters = Read();
        if (!counters) {
            state.unknownWhy = QStringLiteral("the Windows Time service's counters can't be read");
            return state;
        }
        if (counters->sources < 1) {
            state.unknownWhy = QStringLiteral("the Windows Time service reaches no time source");
            return state;
        }
        if (!server.isEmpty())
            state.source = QStringLiteral("the Windows Time service (%1)").arg(server);
        const Nanoseconds offset(std::llround(std::abs(counters->offsetUs) * 1e3));
        state.estError = offset + Nanoseconds(std::llround(counters->delayUs * 1e3 / 2));
        if (offset < kUnsynchronizedBound) {
            state.sync = ClockState::Sync::Synchronized;
            return state;
        }
        state.sync = ClockState::Sync::Unsynchronized;
        state.source +=
            QStringLiteral(", %1 s off its source").arg(counters->offsetUs / 1e6, 0, 'f', 1);
        return state;
    }

private:
    enum class Service { Missing, Unreadable, Disabled, Stopped, Running };
    struct Counters {
        double sources = 0;
        double offsetUs = 0;
        double delayUs = 0;
    };

    static QString Parameter(const wchar_t* name)
    {
        wchar_t value[256] = {};
        DWORD size = sizeof value;
        if (RegGetValueW(HKEY_LOCAL_MACHINE,
                         L"SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters", name,
                         RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
            return {};
        return QString::fromWCharArray(value);
    }

    static Service Status()
    {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager == nullptr)
            return Service::Unreadable;
        SC_HANDLE service =
            OpenServiceW(manager, L"W32Time", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
        Service found = Service::Unreadable;
        if (service == nullptr && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            found = Service::Missing;
        if (service != nullptr) {
            DWORD needed = 0;
            QueryServiceConfigW(service, nullptr, 0, &needed);
            std::vector<std::byte> buffer(needed);
            auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
            SERVICE_STATUS status{};
            if (needed > 0 && QueryServiceConfigW(service, config, needed, &needed) &&
                config->dwStartType == SERVICE_DISABLED)
                found = Service::Disabled;
            else if (QueryServiceStatus(service, &status))
                found =
                    status.dwCurrentState == SERVICE_RUNNING ? Service::Running : Service::Stopped;
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
        return found;
    }

    // The counters, by their English names (the system's own are in its language). The query
    // stays open: glowtick-gps asks every second, and opening it loads the counters' provider.
    std::optional<Counters> Read()
    {
        if (m_query == nullptr) {
            // A system without them (before Windows 10 1607) is asked again only after a
            // while: opening the query is the costly part.
            const ULONGLONG now = GetTickCount64();
            if (m_failedAt != 0 && now - m_failedAt < kCountersRetryMs)
                return std::nullopt;
            m_failedAt = now;
            if (PdhOpenQueryW(nullptr, 0, &m_query) != ERROR_SUCCESS) {
                m_query = nullptr;
                return std::nullopt;
            }
            if (PdhAddEnglishCounterW(m_query,
                                      L"\\Windows Time Service\\NTP Client Time Source Count", 0,
                                      &m_sources) != ERROR_SUCCESS ||
                PdhAddEnglishCounterW(m_query, L"\\Windows Time Service\\Computed Time Offset", 0,
                                      &m_offset) != ERROR_SUCCESS ||
                PdhAddEnglishCounterW(m_query, L"\\Windows Time Service\\NTP Roundtrip Delay", 0,
                                      &m_delay) != ERROR_SUCCESS) {
                PdhCloseQuery(m_query);
                m_query = nullptr;
                return std::nullopt;
            }
            m_failedAt = 0;
        }
        if (PdhCollectQueryData(m_query) != ERROR_SUCCESS)
            return std::nullopt;
        Counters counters;
        const auto value = [](PDH_HCOUNTER counter, double& into) {
            PDH_FMT_COUNTERVALUE got{};
            if (PdhGetFormattedCounterValue(counter, PDH_FMT_DOUBLE | PDH_FMT_NOSCALE, nullptr,
                                            &got) != ERROR_SUCCESS ||
                (got.CStatus != PDH_CSTATUS_VALID_DATA && got.CStatus != PDH_CSTATUS_NEW_DATA))
                return false;
            into = got.doubleValue;
            return true;
        };
        if (!value(m_sources, counters.sources) || !value(m_offset, counters.offsetUs) ||
            !value(m_delay, counters.delayUs))
            return std::nullopt;
        return counters;
    }

    static constexpr ULONGLONG kCountersRetryMs = 60'000;
    ULONGLONG m_failedAt = 0; // when the counters last could not be added, in ms since boot
    PDH_HQUERY m_query = nullptr;
    PDH_HCOUNTER m_sources = nullptr;
    PDH_HCOUNTER m_offset = nullptr;
    PDH_HCOUNTER m_delay = nullptr;
};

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

    ClockState ComputerClock() override { return m_timeService.State(); }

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
    TimeService m_timeService;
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
