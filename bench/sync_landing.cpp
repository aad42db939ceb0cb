// SPDX-License-Identifier: MIT
// How close glowtick-sync lands on the second: runs it again and again against a simulated
// clock on a pseudo-terminal in a private device folder, and reports, from the arrival times
// the simulated clock records, the distribution of the landing error (arrival of the command's
// last byte minus the whole second it names plus its line time; 0 is perfect, as a
// pseudo-terminal takes no line time). Optional busy processes load the CPUs meanwhile.
#include "bench/syncbench.h"
#include "sim/commandline.h"
#include "sync/history.h"
#include "tests/support/percentile.h"
#include "tests/support/pty.h"
#include "tests/support/simprocess.h"
#include "tests/support/sync.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

// How late glowtick-sync itself handed the command over, by its own line ("sent <command>, last
// byte left at HH:MM:SS.mmm, ..."): the moment it gives is when it handed the bytes to the
// device plus their line time, so a perfect send gives the named second itself. To the ms.
std::optional<double> OwnLatenessMs(const QByteArray& out)
{
    static const QRegularExpression line(
        QStringLiteral("^sent x(.*),.*y, last byte left at (\\d\\d:\\d\\d:\\d\\d\\.\\d{3}),"));
    const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(out));
    if (!match.hasMatch())
        return std::nullopt;
    const auto named = sim::ParseTimeText(match.captured(1).toLocal8Bit());
    const QTime left = QTime::fromString(match.captured(2), QStringLiteral("HH:mm:ss.zzz"));
    if (!named || !left.isValid())
        return std::nullopt;
    int ms = named->msecsTo(left);
    if (ms > 43'200'000)
        ms -= 86'400'000;
    if (ms < -43'200'000)
        ms += 86'400'000;
    return double(ms);
}

void PrintDistribution(const char* what, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    const auto within = [&](double ms) {
        return static_cast<long long>(std::count_if(values.begin(), values.end(),
                                                    [ms](double e) { return std::abs(e) <= ms; }));
    };
    std::printf("%s ms: p50 %.3f  p99 %.3f  max %.3f  min %.3f  within 1 ms: %lld/%zu  within 5 "
                "ms: %lld/%zu\n",
                what, testing::Percentile(values, 50), testing::Percentile(values, 99),
                values.back(), values.front(), within(1.0), values.size(), within(5.0),
                values.size());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Runs glowtick-sync against the simulated clock and reports how far from its planned\n"
        "moment each sync command arrived: p50, p99, max (and min) in milliseconds.");
    parser.addHelpOption();
    const QCommandLineOption runs("runs", "How many syncs (default 100).", "n", "100");
    const QCommandLineOption hogs("hogs", "Busy processes loading the CPUs meanwhile (default 0).",
                                  "n", "0");
    const QCommandLineOption noWait("no-wait", "Run glowtick-sync --no-wait, as the button sends.");
    const QCommandLineOption simPriority(
        "sim-priority",
        "SCHED_FIFO priority for the simulated clock, above the companion's 10, so that its side\n"
        "is timed as a clock's hardware times it (default 30; 0: none).",
        "n", "30");
    const QCommandLineOption program("sync", "The glowtick-sync to run (default: this build's).",
                                     "path", QStringLiteral(GLOWTICK_SYNC));
    parser.addOptions({runs, hogs, noWait, program, simPriority});
    parser.process(app);
    const sim::OptionReader reader("glowtick_sync_landing", parser);
    const int count = reader.AtLeast(runs, 1);

    testing::DeviceFolder folder;
    // The syncs' records go to a history of their own, not the user's; each says how late the
    // command's last byte left, to 0.1 ms.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString arrivals = folder.runtime() + QStringLiteral("/arrivals");
    testing::SimProcess sim({"--arrivals", arrivals});
    if (!sim.ready()) {
        std::fprintf(stderr, "the simulated clock did not start\n");
        return 1;
    }
    const bool simRealtime = bench::Realtime(sim.pid(), reader.AtLeast(simPriority, 0));
    // The computer's own clock is not what this measures.
    QStringList arguments{"--port", "COM1", "--force"};
    if (parser.isSet(noWait))
        arguments << "--no-wait";

    int failed = 0;
    std::vector<double> own;
    {
        const bench::Hogs load(reader.AtLeast(hogs, 0));
        for (int i = 0; i < count; ++i) {
            const testing::SyncRun run = testing::RunSync(parser.value(program), arguments);
            if (run.exitCode != 0)
                ++failed;
            if (const auto lateness = OwnLatenessMs(run.out))
                own.push_back(*lateness);
        }
    }

    QFile file(arrivals);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no arrivals recorded\n");
        return 1;
    }
    std::vector<double> errors;
    for (const QByteArray& line : file.readAll().trimmed().split('\n')) {
        const auto arrival = testing::ParseArrival(line);
        if (const auto error = arrival ? testing::LandingErrorMs(*arrival) : std::nullopt)
            errors.push_back(*error);
    }
    if (errors.empty()) {
        std::fprintf(stderr, "no sync command arrived\n");
        return 1;
    }
    std::printf("runs %d (%d without acknowledgement), hogs %s%s, simulated clock %s\n", count,
                failed, qPrintable(parser.value(hogs)), parser.isSet(noWait) ? ", --no-wait" : "",
                simRealtime ? "real-time" : "ordinary");
    PrintDistribution("landing error (arrival at the clock)", errors);
    if (!parser.isSet(noWait))
        PrintDistribution("glowtick-sync's own lateness (its line, whole ms)", own);
    std::vector<double> recorded;
    for (const companion::Record& record :
         companion::ReadHistory(state.path() + QStringLiteral("/glowtick/COM1.tsv")).records) {
        if (record.action == "sync")
            recorded.push_back(-record.offset * 1000.0);
    }
    if (!parser.isSet(noWait))
        PrintDistribution("glowtick-sync's own lateness (its record, 0.1 ms)", recorded);
    // What it told against what the clock saw, sync by sync (each run sends once).
    if (!parser.isSet(noWait) && recorded.size() == errors.size()) {
        std::vector<double> told;
        for (std::size_t i = 0; i < errors.size(); ++i)
            told.push_back(std::abs(recorded[i] - errors[i]));
        PrintDistribution("|its record - the clock's side|", told);
    }
    return 0;
}
