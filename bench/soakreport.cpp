// SPDX-License-Identifier: MIT
#include "bench/soakreport.h"

#include "comm/vacomm.h"
#include "tests/support/percentile.h"

#include <cstdio>
#include <numeric>

namespace bench
{

namespace
{

// Turns the figures of a finished soak into a text report on stdout, and a list of event-loop gaps
// into its summary. The two jobs meet only in the data: the summaries arrive in the report already
// made, inside the phases, stalls and pause spans. The report runs top to bottom, from phases
// through event loop, clicks, CPU, memory and log to the costliest events and a thinned time
// series. It changes none of the figures it is given, and small local helpers keep the rows
// aligned.
double Mib(long kib)
{
    // Converting before the division keeps the fraction: 1536 KiB gives 1.5, not 1.
    return double(kib) / 1024;
}

// The names stand in the order of the EventKind enumerators, because the kind's value is the
// index. A new kind needs its name at the same position and a larger EventKindCount; too few names
// would leave null pointers at the end of the table.
const char* EventKindName(EventKind kind)
{
    static constexpr std::array<const char*, EventKindCount> names = {
        "receive (handler included)", "send", "clicks (handlers included)", "heartbeat",
        "painting and layout",        "other"};
    return names[std::size_t(kind)];
}

} // namespace

// Takes the list by value, so that sorting it leaves the caller's order alone.
GapSpread Spread(std::vector<double> gapsMs)
{
    GapSpread spread;
    // An empty list gives all zeros. It has to leave here, as back() needs an element and the mean
    // divides by the size.
    if (gapsMs.empty())
        return spread;
    // The sort comes before the rest: back() is the longest gap only in ascending order, and
    // upper_bound searches a sorted list.
    std::sort(gapsMs.begin(), gapsMs.end());
    spread.count = gapsMs.size();
    spread.maxMs = gapsMs.back();
    spread.p99Ms = testing::Percentile(gapsMs, 99);
    spread.p999Ms = testing::Percentile(gapsMs, 99.9);
    // The 0.0 makes the sum a double; a plain 0 would cut it to an integer at each step.
    spread.meanMs = std::accumulate(gapsMs.begin(), gapsMs.end(), 0.0) / double(gapsMs.size());
    // Counts the gaps strictly longer than the limit, and the counts nest. Gaps of 5, 16, 20 and
    // 150 ms give 2 over 16 and 1 over 100: the 16 itself is left out, and the 150 is in both.
    const auto over = [&](double ms) {
        return std::size_t(gapsMs.end() - std::upper_bound(gapsMs.begin(), gapsMs.end(), ms));
    };
    spread.over16Ms = over(16);
    spread.over100Ms = over(100);
    spread.over1000Ms = over(1000);
    return spread;
}

void PrintReport(const SoakOptions& options, const SoakFigures& f)
{
    std::printf("Glowtick soak: %d s, a click every %d ms, Close/Open every %s; clock: %s\n",
                options.durationS, options.clickMs,
                options.reopenS > 0 ? qPrintable(QStringLiteral("%1 s").arg(options.reopenS))
                                    : "never",
                qPrintable(f.clock));
    std::printf("\n%-34s %7s %6s %10s %10s %10s\n", "phase", "wall s", "CPU %", "wake-ups/s",
                "max gap ms", "p99 gap ms");
    for (const PhaseFigures& phase : f.phases) {
        // A phase that was not reached has no figures worth showing, so its zeros are not printed
        // as if measured.
        if (!phase.reached) {
            std::printf("%-34s %8s\n", qPrintable(phase.name), "not reached");
            continue;
        }
        std::printf("%-34s %7.1f %6.1f %10.0f", qPrintable(phase.name), phase.wallS,
                    phase.CpuPercent(), phase.WakeUpsPerSecond());
        // Without the heartbeat no gaps were measured; dashes keep that apart from a measured gap
        // of 0 ms.
        if (phase.timed)
            std::printf(" %10.1f %10.2f\n", phase.gaps.maxMs, phase.gaps.p99Ms);
        else
            std::printf(" %10s %10s\n", "-", "-");
    }

    // The value goes through %s, so a percent sign in it prints as it is.
    const auto row = [](const char* what, const QString& value) {
        std::printf("  %-36s %s\n", what, qPrintable(value));
    };
    const auto fixed = [](double value, int decimals = 1) {
        return QString::number(value, 'f', decimals);
    };
    std::printf("\nEvent loop during the soak (gaps between ticks of a 1 ms timer)\n");
    row("ticks", QString::number(f.stalls.count));
    row("longest stall", fixed(f.stalls.maxMs) + " ms");
    row("99th / 99.9th percentile gap",
        fixed(f.stalls.p99Ms, 2) + " / " + fixed(f.stalls.p999Ms, 2) + " ms");
    row("mean gap", fixed(f.stalls.meanMs, 3) + " ms");
    row("gaps over 16 / 100 / 1000 ms", QStringLiteral("%1 / %2 / %3")
                                            .arg(f.stalls.over16Ms)
                                            .arg(f.stalls.over100Ms)
                                            .arg(f.stalls.over1000Ms));
    std::printf("Deliberate pauses (reported apart)\n");
    // "none", or the count and what the rest says of them.
    const auto counted = [](std::size_t count, const QString& rest) {
        // The rest is inserted last, after the count has taken its place, so its text is not
        // searched for place markers. With no events the rest is dropped, and the zeros that an
        // empty list yields do not show.
        return count == 0 ? QStringLiteral("none") : QStringLiteral("%1, %2").arg(count).arg(rest);
    };
    row("Close Com clicks",
        counted(f.clicks.closes.ms.size(),
                QStringLiteral("%1 .. %2 ms (the pause is %3 ms)")
                    .arg(fixed(f.clicks.closes.Shortest()), fixed(f.clicks.closes.Longest()))
                    .arg(TVaComm::ClosePauseMs)));
    // These are gaps of the event loop, while the row above has the durations of the clicks
    // themselves; the two are counted separately.
    row("gaps spanning a Close",
        counted(f.closeSpans.count,
                QStringLiteral("longest %1 ms").arg(fixed(f.closeSpans.maxMs))));
    row("clicks on a full send queue",
        counted(f.clicks.fullQueue.ms.size(),
                QStringLiteral("longest %1 ms (the wait is up to %2 ms)")
                    .arg(fixed(f.clicks.fullQueue.Longest()))
                    .arg(TVaComm::FullQueueWaitMs)));
    row("gaps spanning a full-queue wait",
        counted(f.fullSpans.count, QStringLiteral("longest %1 ms").arg(fixed(f.fullSpans.maxMs))));
    // An empty list means that no Close was timed after the soak.
    row("Close Com after the soak", f.finalClose.ms.empty()
                                        ? QStringLiteral("port was closed")
                                        : QStringLiteral("%1 ms, clearing a log of %2 characters")
                                              .arg(fixed(f.finalClose.Longest()))
                                              .arg(f.logChars));
    std::printf("Clicks\n");
    row("Read Nixie", QStringLiteral("%1, longest %2 ms")
                          .arg(f.clicks.reads.ms.size())
                          .arg(fixed(f.clicks.reads.Longest(), 2)));
    row("Sync Nixie", QStringLiteral("%1, longest %2 ms")
                          .arg(f.clicks.syncs.ms.size())
                          .arg(fixed(f.clicks.syncs.Longest(), 2)));
    row("Open Com", QStringLiteral("%1, longest %2 ms, %3 failed")
                        .arg(f.clicks.opens.ms.size())
                        .arg(fixed(f.clicks.opens.Longest(), 2))
                        .arg(f.clicks.failedOpens));
    std::printf("CPU (user + system over wall time; 100 %% is one core)\n");
    // The wall time is checked first to avoid dividing by zero. 90 CPU seconds over 60 s give 150
    // %, as several threads can add up to more than one core.
    row("program", QStringLiteral("%1 % (%2 s over %3 s)")
                       .arg(fixed(f.wallS > 0 ? 100 * f.cpuS / f.wallS : 0), fixed(f.cpuS, 2),
                            fixed(f.wallS)));
    // A negative CPU time marks a clock that had ended; zero is a valid measurement.
    row("simulated clock",
        f.simCpuS >= 0
            ? QStringLiteral("%1 % (%2 s)")
                  .arg(fixed(f.wallS > 0 ? 100 * f.simCpuS / f.wallS : 0), fixed(f.simCpuS, 2))
            : QStringLiteral("not measured (it had ended)"));
    std::printf("Memory (MiB)\n");
    row("RSS before the window / soak start",
        fixed(Mib(f.atLaunch.rssKib)) + " / " + fixed(Mib(f.atStart.rssKib)));
    row("RSS at soak end / after Close",
        fixed(Mib(f.atEnd.rssKib)) + " / " + fixed(Mib(f.afterClose.rssKib)));
    row("high-water mark at start / end",
        fixed(Mib(f.atStart.hwmKib)) + " / " + fixed(Mib(f.atEnd.hwmKib)));
    std::printf("Log and line\n");
    row("log at the end",
        QStringLiteral("%1 characters, %2 lines").arg(f.logChars).arg(f.logLines));
    row("largest log before a Close", QStringLiteral("%1 characters").arg(f.peakLogChars));
    row("log lines shown in all", QString::number(f.linesShown));
    row("receive notifications", QString::number(f.notifications));
    row("bytes announced by notifications", QString::number(f.announcedBytes));
    row("simulated clock still running", f.clockRan ? QStringLiteral("yes") : QStringLiteral("no"));
    if (f.failures.isEmpty())
        row("failure boxes", QStringLiteral("none"));
    // Runs in the order of the message texts, as QMap sorts its keys. The message is inserted
    // last, so that a place marker inside it stays as text.
    for (auto it = f.failures.cbegin(); it != f.failures.cend(); ++it)
        row("failure box", QStringLiteral("%1 x \"%2\"").arg(it.value()).arg(it.key()));

    std::printf("Where the event loop's time went\n");
    // The index doubles as the EventKind, so the rows follow the enum's order, kinds without
    // events included.
    for (std::size_t i = 0; i < EventKindCount; ++i) {
        const EventSpent& spent = f.spent[i];
        std::printf("  %-28s %9.1f ms (CPU %9.1f ms) in %7lld events, longest %7.2f ms\n",
                    EventKindName(EventKind(i)), spent.totalMs, spent.cpuMs, spent.count,
                    spent.maxMs);
    }
    std::printf("Longest single events\n");
    for (const LongEvent& event : f.longest)
        std::printf("  %7.1f ms (CPU %6.1f) at %5.1f s  %-26s event %3d to %-16s log %d chars\n",
                    event.ms, event.cpuMs, event.atS, EventKindName(event.kind), event.type,
                    event.receiverClass, event.logChars);
    std::printf("Over time (each row: the second before it)\n  %5s %10s %7s %7s %7s %10s %9s "
                "%10s %10s\n",
                "at s", "log chars", "lines", "RSS MiB", "notif/s", "rcv CPU us", "paint CPU",
                "max rcv ms", "max gap ms");
    // Thins the series to roughly a dozen rows: 60 rows give a step of 5 and 12 printed rows.
    // Fewer than 12 would give a step of 0, which the modulo below cannot take, hence the minimum
    // of 1.
    const std::size_t step = std::max<std::size_t>(1, f.series.size() / 12);
    for (std::size_t i = 0; i < f.series.size(); ++i) {
        // Prints the last row of each group of `step`, and the final row even when its group is
        // incomplete. With 62 rows the indexes are 4, 9 and so on to 59, then 61.
        if (i % step != step - 1 && i + 1 != f.series.size())
            continue;
        // A printed row holds its own second only; the skipped rows are not merged into it, so a
        // peak in one of them shows only in the totals above.
        const SeriesRow& r = f.series[i];
        const EventSpent& receive = r.Of(EventKind::Receive);
        std::printf("  %5.1f %10d %7lld %7.1f %7lld %10.1f %9.1f %10.2f %10.1f\n", r.atS,
                    r.logChars, r.logLines, Mib(r.rssKib), r.notifications, receive.MeanCpuUs(),
                    r.Of(EventKind::Painting).MeanCpuUs(), receive.maxMs, r.maxGapMs);
    }
}

} // namespace bench
