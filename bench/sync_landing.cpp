// How close glowtick-sync lands on the second: runs it again and again against a simulated
// clock on a pseudo-terminal in a private device folder, and reports, from the arrival times
// the simulated clock records, the distribution of the landing error (arrival of the command's
// last byte minus the whole second it names plus its line time; 0 is perfect, as a
// pseudo-terminal takes no line time). Optional busy processes load the CPUs meanwhile.
#include "tests/ptyfixture.h"
#include "tests/syncfixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

// Nearest rank: the smallest value with at least `p` percent of all at or below it.
double Percentile(const std::vector<double>& sorted, double p)
{
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(sorted.size())));
    return sorted.at(std::clamp<std::size_t>(rank, 1, sorted.size()) - 1);
}

// Child processes that spin until they are ended, each owned by its process id.
class Hogs
{
public:
    explicit Hogs(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spins = 0;
                for (;;)
                    spins = spins + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~Hogs()
    {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Hogs(const Hogs&) = delete;
    Hogs& operator=(const Hogs&) = delete;

private:
    std::vector<pid_t> m_pids;
};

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
    parser.addOptions({runs, hogs, noWait});
    parser.process(app);
    const int count = std::max(1, parser.value(runs).toInt());

    testing::DeviceFolder folder;
    const QString arrivals = folder.runtime() + QStringLiteral("/arrivals");
    testing::SimProcess sim(QStringLiteral(GLOWTICK_SIM), {"--arrivals", arrivals});
    if (!sim.ready()) {
        std::fprintf(stderr, "the simulated clock did not start\n");
        return 1;
    }
    QStringList arguments{"--port", "COM1"};
    if (parser.isSet(noWait))
        arguments << "--no-wait";

    int failed = 0;
    {
        const Hogs load(std::max(0, parser.value(hogs).toInt()));
        for (int i = 0; i < count; ++i) {
            if (testing::RunSync(QStringLiteral(GLOWTICK_SYNC), arguments).exitCode != 0)
                ++failed;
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
    std::sort(errors.begin(), errors.end());
    const auto within =
        std::count_if(errors.begin(), errors.end(), [](double e) { return std::abs(e) < 5.0; });
    std::printf("runs %d (%d without acknowledgement), hogs %s%s\n", count, failed,
                qPrintable(parser.value(hogs)), parser.isSet(noWait) ? ", --no-wait" : "");
    std::printf("landing error ms: p50 %.3f  p99 %.3f  max %.3f  min %.3f  within 5 ms: %lld/%zu\n",
                Percentile(errors, 50), Percentile(errors, 99), errors.back(), errors.front(),
                static_cast<long long>(within), errors.size());
    return 0;
}
