// SPDX-License-Identifier: MIT
// The figures of one soak (bench/soak.cpp measures them) and the printed report of them. Plain
// data and text: nothing here measures or knows of the window. bench/README.md explains the
// figures.
#pragma once

#include "bench/usage.h"

#include <QMap>
#include <QString>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace bench
{

// How the soak runs, as its command line says.
struct SoakOptions {
    int durationS = 60;
    int clickMs = 100;
    int reopenS = 10;
    int idleS = 3;
    QString simArgs = QStringLiteral("--flood");
    QString simProgram; // the glowtick-sim to run
    quint32 seed = 1;
};

// The spread of event-loop gaps, in milliseconds.
struct GapSpread {
    std::size_t count = 0;
    double maxMs = 0;
    double p99Ms = 0;
    double p999Ms = 0;
    double meanMs = 0;
    std::size_t over16Ms = 0;
    std::size_t over100Ms = 0;
    std::size_t over1000Ms = 0;
};
GapSpread Spread(std::vector<double> gapsMs);

// What an event the application delivered was for.
enum class EventKind { Receive, Send, Clicks, Heartbeat, Painting, Other };
constexpr std::size_t EventKindCount = 6;

// The event loop's time on events of one kind.
struct EventSpent {
    long long count = 0;
    double totalMs = 0;
    double cpuMs = 0; // of that, time this thread ran on a CPU
    double maxMs = 0;
    double MeanCpuUs() const { return count > 0 ? 1000 * cpuMs / double(count) : 0; }
};
using EventSpending = std::array<EventSpent, EventKindCount>;

// One of the longest single events.
struct LongEvent {
    double ms = 0;
    double cpuMs = 0;
    double atS = 0; // since the soak began
    EventKind kind = EventKind::Other;
    int type = 0;
    const char* receiverClass = "";
    int logChars = 0;
};

// Durations of one kind of click.
struct Clicks {
    std::vector<double> ms;
    void Add(double duration) { ms.push_back(duration); }
    double Longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double Shortest() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
};

// The scripted user's clicks, by what they did.
struct ClickFigures {
    Clicks reads, syncs, opens, closes, fullQueue;
    int failedOpens = 0;
};

// One idle phase, or the soak itself.
struct PhaseFigures {
    QString name;
    bool reached = true;
    double wallS = 0;
    double cpuS = 0;
    long wakeUps = 0;
    bool timed = false; // whether the heartbeat ran, so that gaps were measured
    GapSpread gaps;
    double CpuPercent() const { return wallS > 0 ? 100 * cpuS / wallS : 0; }
    double WakeUpsPerSecond() const { return wallS > 0 ? double(wakeUps) / wallS : 0; }
};

// One second of the soak.
struct SeriesRow {
    double atS = 0;
    int logChars = 0;
    long long logLines = 0;
    long rssKib = 0;
    long long notifications = 0;
    EventSpending spent{};
    double maxGapMs = 0;
    const EventSpent& Of(EventKind kind) const { return spent[std::size_t(kind)]; }
};

// Everything one run measured.
struct SoakFigures {
    QString clock;                               // the soak's glowtick-sim, as a command line
    std::vector<PhaseFigures> phases;            // the idle phases, then the soak
    double wallS = 0;                            // the soak's wall time, and the CPU time in it:
    double cpuS = 0;                             // this program's
    double simCpuS = 0;                          // the clock's; negative when it had ended
    Memory atLaunch, atStart, atEnd, afterClose; // before the window, and around the soak
    int logChars = 0;                            // the log at the soak's end
    int logLines = 0;
    long long linesShown = 0; // all through the soak, lines cleared by Close included
    int peakLogChars = 0;
    long long notifications = 0; // receive notifications, and the bytes they announced
    long long announcedBytes = 0;
    GapSpread stalls, closeSpans, fullSpans; // ordinary gaps, and those spanning a pause
    QMap<QString, int> failures;             // failure boxes of the soak, by message
    bool clockRan = false;                   // whether the clock still ran at the soak's end
    ClickFigures clicks;
    Clicks finalClose;     // the Close Com after the soak
    EventSpending spent{}; // the event loop's time by kind, and its longest events
    std::vector<LongEvent> longest;
    std::vector<SeriesRow> series;
};

// Prints the report on stdout.
void PrintReport(const SoakOptions& options, const SoakFigures& figures);

} // namespace bench
