// SPDX-License-Identifier: MIT
// How well glowtick-sync --read knows the clock's offset: reads again and again a simulated
// clock on a pseudo-terminal in a private device folder, each time set off by a random offset
// to the millisecond and started at a random phase of the computer's second, and reports the
// distribution of the error (the offset measured minus the true one, from the record the read
// adds to its history, to 0.1 ms; the printed line has whole milliseconds), of the uncertainty
// the read states, of how often the truth lay outside it, and of how long a read took.
#include "bench/syncbench.h"
#include "sim/commandline.h"
#include "sync/history.h"
#include "tests/support/percentile.h"
#include "tests/support/pty.h"
#include "tests/support/simprocess.h"
#include "tests/support/sync.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <random>
#include <vector>

namespace
{

void Print(const char* what, std::vector<double> values, int decimals)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("%-34s p50 %.*f  p99 %.*f  max %.*f\n", what, decimals,
                testing::Percentile(values, 50), decimals, testing::Percentile(values, 99),
                decimals, values.back());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Runs glowtick-sync --read against simulated clocks set off at random and reports how\n"
        "far the offsets it prints are from the truth: p50, p99, max in milliseconds.");
    parser.addHelpOption();
    const QCommandLineOption reads("reads", "How many reads (default 50).", "n", "50");
    const QCommandLineOption hogs("hogs", "Busy processes loading the CPUs meanwhile (default 0).",
                                  "n", "0");
    const QCommandLineOption seed("seed", "Seed of the offsets and phases (default 1).", "n", "1");
    const QCommandLineOption simPriority(
        "sim-priority",
        "SCHED_FIFO priority for the simulated clock, above the companion's 10, so that its side\n"
        "is timed as a clock's hardware times it (default 30; 0: none).",
        "n", "30");
    const QCommandLineOption program("sync", "The glowtick-sync to run (default: this build's).",
                                     "path", QStringLiteral(GLOWTICK_SYNC));
    parser.addOptions({reads, hogs, seed, program, simPriority});
    parser.process(app);
    const sim::OptionReader reader("glowtick_sync_offset", parser);
    const int count = reader.AtLeast(reads, 1);
    std::mt19937 random(quint32(reader.AtLeast(seed, 0)));
    std::uniform_int_distribution<qint64> offsetMs(-600'000, 600'000);
    std::uniform_int_distribution<int> phaseMs(0, 999);

    testing::DeviceFolder folder;
    // The reads' records go to a history of their own, not the user's.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));

    std::vector<double> errors;
    std::vector<double> signedErrors;
    std::vector<double> uncertainties;
    std::vector<double> seconds;
    int failed = 0;
    int outside = 0;
    bool simRealtime = true;
    {
        const bench::Hogs load(reader.AtLeast(hogs, 0));
        for (int i = 0; i < count; ++i) {
            const qint64 truth = offsetMs(random);
            testing::SimProcess sim({"--offset", QString::number(double(truth) / 1000.0, 'f', 3)});
            if (!sim.ready()) {
                std::fprintf(stderr, "the simulated clock did not start\n");
                return 1;
            }
            simRealtime = bench::Realtime(sim.pid(), reader.AtLeast(simPriority, 0)) && simRealtime;
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            QThread::msleep(quint64((phaseMs(random) - now % 1000 + 1000) % 1000));
            QElapsedTimer took;
            took.start();
            const testing::SyncRun run =
                testing::RunSync(parser.value(program), {"--port", "COM1", "--read"});
            seconds.push_back(double(took.nsecsElapsed()) / 1e9);
            const QList<companion::Record> records =
                companion::ReadHistory(state.path() + QStringLiteral("/glowtick/COM1.tsv")).records;
            const auto read = testing::ParseOffsetLine(run.out);
            if (run.exitCode != 0 || !read || records.size() != i + 1 - failed) {
                ++failed;
                std::fprintf(stderr, "read %d: %s%s", i + 1, run.out.constData(),
                             run.err.constData());
                continue;
            }
            const companion::Record& record = records.constLast();
            const double error = record.offset * 1000.0 - double(truth);
            const double uncertainty = record.uncertainty * 1000.0;
            signedErrors.push_back(error);
            errors.push_back(std::abs(error));
            uncertainties.push_back(uncertainty);
            if (std::abs(error) > uncertainty + 0.05) // the record's 0.1 ms
                ++outside;
        }
    }
    std::printf("reads %d (%d failed), hogs %s, simulated clock %s\n", count, failed,
                qPrintable(parser.value(hogs)), simRealtime ? "real-time" : "ordinary");
    Print("offset error |measured - true|, ms:", errors, 1);
    Print("offset error measured - true, ms:", signedErrors, 1);
    Print("stated uncertainty (±), ms:", uncertainties, 1);
    Print("time a read took (process), s:", seconds, 2);
    std::printf("truth outside the stated uncertainty: %d/%zu\n", outside, errors.size());
    return failed == 0 ? 0 : 1;
}
