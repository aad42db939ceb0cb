// SPDX-License-Identifier: MIT
// glowtick_bursts: how the window's log meets a real line. For each adapter model of the
// simulated clock (sim/adapter.h) a writer thread plays a clock that answers with replies of
// every kind at the line's pace, handed over as that adapter hands them over; the benchmark
// counts the replies that became their one whole line, and the time from the clock's last byte
// to the line in the log. Then a glowtick-sim sends random bytes at a full line's 960 bytes a
// second, and the benchmark measures the program's CPU and memory over that stream. It prints
// figures and judges nothing: it is not a test. bench/README.md explains the figures.
//
// The real window (offscreen) runs in this process, driven as the tests drive it
// (tests/support/windowdriver.h). Every device is a pseudo-terminal linked in a private device
// folder under a temporary XDG_RUNTIME_DIR; the window's port component is given no system
// ports, so this never reaches a serial port of the machine.
#include "app/failurebox.h"
#include "bench/usage.h"
#include "clock/messages.h"
#include "clock/regional.h"
#include "sim/adapter.h"
#include "sim/commandline.h"
#include "tests/support/eventloop.h"
#include "tests/support/percentile.h"
#include "tests/support/pty.h"
#include "tests/support/simprocess.h"
#include "tests/support/windowdriver.h"

#include <QApplication>
#include <QCommandLineParser>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

using SteadyClock = std::chrono::steady_clock;
using testing::RunEventLoop;
using testing::WindowDriver;

constexpr const char* kProgram = "glowtick_bursts";

[[noreturn]] void Die(const QString& message)
{
    sim::Die(kProgram, message);
}

struct Options {
    int replies = 60;
    int spacingMs = 150;
    int streamS = 30;
    QList<QByteArray> adapters = sim::AdapterNames();
    QList<QByteArray> streamAdapters{"lowlatency", "uart"};
};

Options ParseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Whole replies and their latency for each adapter model, then the program's CPU and\n"
        "memory under random bytes at 960 bytes a second.");
    parser.addHelpOption();
    const QCommandLineOption replies("replies", "Replies per adapter (default 60).", "n", "60");
    const QCommandLineOption spacing("spacing-ms", "From one reply's start to the next (150).",
                                     "ms", "150");
    const QCommandLineOption stream("stream-s", "Seconds of random bytes (default 30; 0 skips).",
                                    "s", "30");
    const QCommandLineOption adapters("adapters", "Comma-separated models (default all).", "list");
    const QCommandLineOption streamAdapters(
        "stream-adapters", "Models the random stream goes through (default lowlatency,uart).",
        "list");
    parser.addOptions({replies, spacing, stream, adapters, streamAdapters});
    parser.process(app);
    const sim::OptionReader reader(kProgram, parser);
    Options options;
    options.replies = reader.AtLeast(replies, 1);
    options.spacingMs = reader.AtLeast(spacing, 50);
    options.streamS = reader.AtLeast(stream, 0);
    if (parser.isSet(adapters))
        options.adapters = parser.value(adapters).toLatin1().split(',');
    if (parser.isSet(streamAdapters))
        options.streamAdapters = parser.value(streamAdapters).toLatin1().split(',');
    for (const QList<QByteArray>* list : {&options.adapters, &options.streamAdapters})
        for (const QByteArray& name : *list)
            if (!sim::AdapterByName(name))
                Die(QStringLiteral("no adapter model %1").arg(QString::fromLatin1(name)));
    return options;
}

sim::Micros MicrosOf(SteadyClock::time_point t)
{
    return std::chrono::duration_cast<sim::Micros>(t.time_since_epoch());
}

SteadyClock::time_point TimeOf(sim::Micros t)
{
    return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(t));
}

// A log line as far as it depends on the reply alone: the computer's own text after it is cut.
QString ReplyPart(const QString& line)
{
    const qsizetype own = line.indexOf(QLatin1String(" ,    Sys "));
    return own < 0 ? line : line.left(own);
}

// The window on COM`portNum`, as its user opens it.
void OpenCom(WindowDriver& window, int portNum)
{
    window.choose(portNum);
    window.clickOpen();
    if (!window.isOpen())
        Die(QStringLiteral("COM%1 did not open").arg(portNum));
}

QStringList LogLines(const WindowDriver& window)
{
    QStringList lines = window.log().split(u'\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

struct ReplyFigures {
    int whole = 0;
    int lines = 0;
    std::vector<double> latencyMs;    // from the clock's last byte on the line
    std::vector<double> fromHandedMs; // from the adapter's last write
};

// A clock behind `adapter` answering `count` times, one reply every `spacingMs`.
ReplyFigures MeasureReplies(WindowDriver& window, const testing::DeviceFolder& folder,
                            sim::Adapter adapter, const Options& options)
{
    const testing::Pty pty;
    folder.link(1, pty.slavePath());
    OpenCom(window, 1);

    const QList<QByteArray> kinds{"b", "c", "k", "9"};
    std::vector<QByteArray> replies;
    for (int i = 0; i < options.replies; ++i)
        replies.push_back(kinds[i % kinds.size()] +
                          QByteArray::number(100000 + i * 7919 % 900000).right(6));

    // The time each line reached the log: the window's handler is connected first, so this
    // runs once it has appended the line.
    std::vector<SteadyClock::time_point> shown;
    const QMetaObject::Connection watch =
        QObject::connect(&window.port(), &TVaComm::RxChar, &window.port(), [&](int) {
            if (LogLines(window).size() > qsizetype(shown.size()))
                shown.push_back(SteadyClock::now());
        });

    const SteadyClock::time_point first = SteadyClock::now() + std::chrono::milliseconds(200);
    std::vector<SteadyClock::time_point> lastByte(replies.size());
    std::vector<SteadyClock::time_point> handed(replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const sim::Micros start =
            MicrosOf(first + std::chrono::milliseconds(options.spacingMs) * int(i));
        lastByte[i] = TimeOf(sim::LineEnd(adapter, start, replies[i].size()));
        handed[i] = TimeOf(sim::Deliveries(adapter, replies[i], start).back().at);
    }
    std::thread clock([&] {
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const sim::Micros start =
                MicrosOf(first + std::chrono::milliseconds(options.spacingMs) * int(i));
            for (const sim::Write& write : sim::Deliveries(adapter, replies[i], start)) {
                std::this_thread::sleep_until(TimeOf(write.at));
                qsizetype done = 0;
                while (done < write.bytes.size()) {
                    const ssize_t n = ::write(pty.master(), write.bytes.constData() + done,
                                              std::size_t(write.bytes.size() - done));
                    if (n > 0)
                        done += n;
                    else if (n < 0 && errno != EAGAIN && errno != EINTR)
                        return;
                }
            }
        }
    });
    RunEventLoop(200 + options.spacingMs * options.replies + 500);
    clock.join();
    QObject::disconnect(watch);

    ReplyFigures figures;
    const QStringList lines = LogLines(window);
    figures.lines = int(lines.size());
    for (std::size_t i = 0; i < replies.size() && i < std::size_t(lines.size()); ++i) {
        const QString expected =
            ReplyPart(QString::fromLocal8Bit(ReplyLine(
                                                 replies[i], [] { return QByteArray("T"); },
                                                 [] { return QByteArray("D"); }))
                          .remove(u'\r'));
        if (ReplyPart(lines[qsizetype(i)]) == expected)
            ++figures.whole;
        if (i < shown.size()) {
            figures.latencyMs.push_back(
                std::chrono::duration<double, std::milli>(shown[i] - lastByte[i]).count());
            figures.fromHandedMs.push_back(
                std::chrono::duration<double, std::milli>(shown[i] - handed[i]).count());
        }
    }
    window.clickOpen();
    folder.unlink(1);
    return figures;
}

struct StreamFigures {
    double cpuPercent = 0;
    double simCpuPercent = 0;
    long rssStartKib = 0;
    long rssEndKib = 0;
    qsizetype lines = 0;
    qsizetype logChars = 0;
    long wakeUpsPerS = 0;
};

// Random bytes at 960 a second from a glowtick-sim behind `adapter`, for `seconds`.
StreamFigures MeasureStream(WindowDriver& window, const QByteArray& adapter, int seconds)
{
    testing::SimProcess sim({"--port", "2", "--noise", "960", "--adapter",
                             QString::fromLatin1(adapter), "--silent", "--seed", "7"},
                            {{}, {}, true});
    if (!sim.ready())
        Die(QStringLiteral("glowtick-sim did not get ready"));
    OpenCom(window, 2);

    // A first second settles what any log costs once (layout, fonts, the allocator's pools).
    RunEventLoop(1000);
    StreamFigures figures;
    const double cpuBefore = bench::OwnCpuSeconds();
    const long wakesBefore = bench::OwnWakeUps();
    const double simBefore = bench::ProcessCpuSeconds(sim.pid());
    figures.rssStartKib = bench::OwnMemory().rssKib;
    const SteadyClock::time_point from = SteadyClock::now();
    const qsizetype linesBefore = LogLines(window).size();
    RunEventLoop(seconds * 1000);
    const double wallS = std::chrono::duration<double>(SteadyClock::now() - from).count();
    figures.cpuPercent = 100.0 * (bench::OwnCpuSeconds() - cpuBefore) / wallS;
    figures.wakeUpsPerS = long(double(bench::OwnWakeUps() - wakesBefore) / wallS);
    figures.simCpuPercent = 100.0 * (bench::ProcessCpuSeconds(sim.pid()) - simBefore) / wallS;
    figures.rssEndKib = bench::OwnMemory().rssKib;
    figures.lines = LogLines(window).size() - linesBefore;
    figures.logChars = window.log().size();
    window.clickOpen();
    sim.stop();
    return figures;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The device folder, and a lock folder of its own in place of /run/lock.
    const testing::DeviceFolder folder;

    ReadRegionalSettings();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Glowtick"));
    const Options options = ParseOptions(app);

    FailureBoxRecorder boxes;
    WindowDriver window;
    RunEventLoop(200);

    std::printf("Replies: %d per model, one every %d ms (time, date, acknowledgement, invalid);\n"
                "milliseconds until the line is in the log\n",
                options.replies, options.spacingMs);
    std::printf("%-28s %23s %23s\n", "", "from last byte on line", "from adapter's handover");
    std::printf("%-11s %6s %7s   %7s %7s %7s %7s %7s %7s\n", "model", "lines", "whole", "p50",
                "p99", "max", "p50", "p99", "max");
    for (const QByteArray& name : options.adapters) {
        ReplyFigures figures = MeasureReplies(window, folder, *sim::AdapterByName(name), options);
        const auto spread = [](std::vector<double> ms) {
            std::sort(ms.begin(), ms.end());
            std::printf(" %7.1f %7.1f %7.1f", testing::Percentile(ms, 50),
                        testing::Percentile(ms, 99), ms.empty() ? 0.0 : ms.back());
        };
        std::printf("%-11s %6d %6.1f%%  ", name.constData(), figures.lines,
                    100.0 * figures.whole / options.replies);
        spread(figures.latencyMs);
        spread(figures.fromHandedMs);
        std::printf("\n");
    }

    if (options.streamS > 0) {
        std::printf("\nRandom bytes at 960 bytes/s for %d s (after 1 s settling)\n",
                    options.streamS);
        std::printf("%-11s %8s %8s %9s %11s %7s %10s %8s\n", "model", "CPU %", "sim CPU", "wakes/s",
                    "RSS +KiB", "lines", "log chars", "boxes");
        for (const QByteArray& name : options.streamAdapters) {
            boxes.clear();
            const StreamFigures figures = MeasureStream(window, name, options.streamS);
            std::printf("%-11s %8.2f %8.2f %9ld %11ld %7lld %10lld %8lld\n", name.constData(),
                        figures.cpuPercent, figures.simCpuPercent, figures.wakeUpsPerS,
                        figures.rssEndKib - figures.rssStartKib, qint64(figures.lines),
                        qint64(figures.logChars), qint64(boxes.notices().size()));
        }
    }
    return 0;
}
