// SPDX-License-Identifier: MIT
// glowtick_soak: the soak benchmark. The real window runs in this process (offscreen) on a
// simulated clock that floods the line, while a scripted user clicks Read Nixie and Sync Nixie
// and, now and then, Close Com and Open Com. It measures how long the event loop is held up, the
// CPU and memory the program uses and how the log grows, and prints the figures (and writes them
// as JSON when asked). It judges nothing: it is not a test. bench/README.md explains the figures.
//
// Every device is a pseudo-terminal of glowtick-sim, linked in a private device folder under a
// temporary XDG_RUNTIME_DIR; the window's port component is given no system ports at all, so
// this never reaches a serial port of the machine.
#include "bench/soakfigures.h"
#include "clock/messages.h"
#include "clock/regional.h"
#include "app/failurebox.h"
#include "app/main.h"
#include "tests/support/simprocess.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{

using SteadyClock = std::chrono::steady_clock;
using bench::GapSpread;

double MsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

const QString OpenCaption = QStringLiteral("Open Com");
const QString QueueFullMessage = QStringLiteral("Output buffer is full. Please check comm status.");

[[noreturn]] void Die(const QString& message)
{
    std::fprintf(stderr, "glowtick_soak: %s\n", qPrintable(message));
    std::exit(1);
}

// A soak that cannot go on. Thrown rather than exiting, so that the simulated clocks already
// started are stopped (and their links removed) on the way out.
class SoakError : public std::runtime_error
{
public:
    explicit SoakError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct Options {
    int durationS = 60;
    int clickMs = 100;
    int reopenS = 10;
    int idleS = 3;
    QString simArgs = QStringLiteral("--flood");
    QString simProgram = QStringLiteral(GLOWTICK_SIM);
    QString json;
    quint32 seed = 1;
};

Options ParseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Soak benchmark: the window, offscreen in this process, on a simulated clock that\n"
        "floods the line while a scripted user clicks. Prints event-loop stalls, CPU use,\n"
        "memory and the log's growth. A benchmark, not a test: it reports, it never fails\n"
        "on a figure.");
    parser.addHelpOption();
    const QCommandLineOption duration({"d", "duration"}, "Seconds of soak (default 60).", "s",
                                      "60");
    const QCommandLineOption click("click-ms", "A click every <ms> (default 100).", "ms", "100");
    const QCommandLineOption reopen("reopen-s",
                                    "Close Com, then Open Com, every <s> seconds (default 10; "
                                    "0: never, the log grows all through the soak).",
                                    "s", "10");
    const QCommandLineOption idle("idle",
                                  "Seconds of each idle phase before the soak: port closed, "
                                  "port open to a quiet clock, port hung up (default 3; 0 skips).",
                                  "s", "3");
    const QCommandLineOption simArgs("sim-args",
                                     "How the clock misbehaves: glowtick-sim's options "
                                     "(default \"--flood\"; e.g. \"--noise 960\").",
                                     "args", "--flood");
    const QCommandLineOption sim("sim", "The glowtick-sim program to run.", "path",
                                 QStringLiteral(GLOWTICK_SIM));
    const QCommandLineOption json("json", "Also write the figures as JSON to <file>.", "file");
    const QCommandLineOption seed("seed", "Seed of the user's choice of clicks (default 1).", "n",
                                  "1");
    parser.addOptions({duration, click, reopen, idle, simArgs, sim, json, seed});
    parser.process(app);

    const auto number = [&](const QCommandLineOption& option, long long low, long long high) {
        bool ok = false;
        const long long value = parser.value(option).toLongLong(&ok);
        if (!ok || value < low || value > high)
            Die(QStringLiteral("--%1 wants a number from %2 to %3")
                    .arg(option.names().constLast())
                    .arg(low)
                    .arg(high));
        return value;
    };
    Options options;
    options.durationS = int(number(duration, 1, 86400));
    options.clickMs = int(number(click, 10, 60000));
    options.reopenS = int(number(reopen, 0, 86400));
    options.idleS = int(number(idle, 0, 600));
    options.simArgs = parser.value(simArgs);
    options.simProgram = parser.value(sim);
    options.json = parser.value(json);
    options.seed = quint32(number(seed, 0, 0xffffffffLL));
    return options;
}

// Runs the event loop for `ms`.
void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done()` holds or `ms` have passed; whether it holds.
bool RunUntil(const std::function<bool()>& done, int ms)
{
    const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (!done() && SteadyClock::now() < deadline)
        RunFor(10);
    return done();
}

// What the user would have seen in failure boxes, counted by message instead of shown.
class FailureTally
{
public:
    FailureTally()
        : m_previous(SetFailureBoxSeam([this](const FailureNotice& notice) {
              ++m_counts[notice.text];
              m_last = notice.text;
          }))
    {
    }
    ~FailureTally() { SetFailureBoxSeam(std::move(m_previous)); }
    FailureTally(const FailureTally&) = delete;
    FailureTally& operator=(const FailureTally&) = delete;

    int Count(const QString& message) const { return m_counts.value(FailureBoxText(message)); }
    const QMap<QString, int>& Counts() const { return m_counts; }
    const QString& Last() const { return m_last; }
    void Clear() { m_counts.clear(); }

private:
    QMap<QString, int> m_counts;
    QString m_last;
    FailureBoxSeam m_previous;
};

// The gaps between the ticks of a 1 ms timer: how long the event loop was kept from coming
// round. A gap that spans a pause the program makes on purpose (the pause on Close, the wait for
// room in a full send queue) is kept apart, so that what is left are the stalls nobody asked for.
class Heartbeat : public QObject
{
public:
    enum class Span { Ordinary, Close, FullQueue };

    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, &Heartbeat::Tick);
    }

    void Start()
    {
        Restart();
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    // Forgets every gap; the next one is measured from now.
    void Restart()
    {
        for (std::vector<double>& gaps : m_gaps)
            gaps.clear();
        m_next = Span::Ordinary;
        m_windowMaxMs = 0;
        m_last = SteadyClock::now();
    }
    // The gap now running spans a deliberate pause of kind `span`.
    void Expect(Span span) { m_next = span; }

    const std::vector<double>& Gaps(Span span) const { return m_gaps[std::size_t(span)]; }
    // The longest ordinary gap since the last call.
    double TakeWindowMax() { return std::exchange(m_windowMaxMs, 0.0); }
    const QObject* Timer() const { return &m_timer; }

private:
    void Tick()
    {
        const SteadyClock::time_point now = SteadyClock::now();
        const double gap = MsBetween(m_last, now);
        m_last = now;
        m_gaps[std::size_t(m_next)].push_back(gap);
        if (m_next == Span::Ordinary)
            m_windowMaxMs = std::max(m_windowMaxMs, gap);
        m_next = Span::Ordinary;
    }

    QTimer m_timer;
    SteadyClock::time_point m_last;
    std::array<std::vector<double>, 3> m_gaps;
    Span m_next = Span::Ordinary;
    double m_windowMaxMs = 0;
};

// Where the event loop's time goes: each event the application delivers (outermost only, so
// nothing is counted twice), by what it is for.
class EventLedger
{
public:
    enum class Kind { Receive, Send, Clicks, Heartbeat, Painting, Other };
    static constexpr std::size_t KindCount = 6;
    static const char* Name(Kind kind)
    {
        static constexpr std::array<const char*, KindCount> names = {
            "receive (handler included)", "send", "clicks (handlers included)", "heartbeat",
            "painting and layout",        "other"};
        return names[std::size_t(kind)];
    }

    struct Spent {
        long long count = 0;
        double totalMs = 0;
        double cpuMs = 0; // of that, time this thread ran on a CPU
        double maxMs = 0;
        double MeanCpuUs() const { return count > 0 ? 1000 * cpuMs / double(count) : 0; }
    };
    using Spending = std::array<Spent, KindCount>;
    struct LongEvent {
        double ms = 0;
        double cpuMs = 0;
        double atS = 0;
        Kind kind = Kind::Other;
        int type = 0;
        const char* receiverClass = "";
        int logChars = 0;
    };

    EventLedger(const Tf_main& window, const QObject* heartbeatTimer, const QObject* clickTimer)
        : m_mainWindow(window), m_heartbeatTimer(heartbeatTimer), m_clickTimer(clickTimer)
    {
        Reset();
    }

    Kind Classify(const QObject* receiver, const QEvent* event) const
    {
        switch (event->type()) {
        case QEvent::SockAct:
            if (const auto* notifier = qobject_cast<const QSocketNotifier*>(receiver);
                notifier != nullptr && notifier->parent() == m_mainWindow.VaCommPort)
                return notifier->type() == QSocketNotifier::Read ? Kind::Receive : Kind::Send;
            return Kind::Other;
        case QEvent::Timer:
            if (receiver == m_heartbeatTimer)
                return Kind::Heartbeat;
            if (receiver == m_clickTimer)
                return Kind::Clicks;
            return Kind::Other;
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::UpdateLater:
        case QEvent::LayoutRequest:
            return Kind::Painting;
        default:
            return Kind::Other;
        }
    }

    void Record(Kind kind, int type, const char* receiverClass, SteadyClock::time_point began,
                double ms, double cpuMs)
    {
        for (Spent* spent : {&m_spent[std::size_t(kind)], &m_recent[std::size_t(kind)]}) {
            ++spent->count;
            spent->totalMs += ms;
            spent->cpuMs += cpuMs;
            spent->maxMs = std::max(spent->maxMs, ms);
        }
        if (m_longest.size() < LongestKept || ms > m_longest.back().ms) {
            const LongEvent event{ms,
                                  cpuMs,
                                  MsBetween(m_start, began) / 1000,
                                  kind,
                                  type,
                                  receiverClass,
                                  m_mainWindow.Memo2->document()->characterCount()};
            m_longest.insert(std::upper_bound(m_longest.begin(), m_longest.end(), event,
                                              [](const LongEvent& a, const LongEvent& b) {
                                                  return a.ms > b.ms;
                                              }),
                             event);
            if (m_longest.size() > LongestKept)
                m_longest.pop_back();
        }
    }

    void Reset()
    {
        m_spent = {};
        m_longest.clear();
        m_recent = {};
        m_start = SteadyClock::now();
    }
    const Spent& Of(Kind kind) const { return m_spent[std::size_t(kind)]; }
    const std::vector<LongEvent>& Longest() const { return m_longest; }
    // What was spent since the last call.
    Spending TakeWindow() { return std::exchange(m_recent, Spending{}); }

private:
    static constexpr std::size_t LongestKept = 8;

    const Tf_main& m_mainWindow;
    const QObject* m_heartbeatTimer;
    const QObject* m_clickTimer;
    Spending m_spent{};
    std::vector<LongEvent> m_longest;
    Spending m_recent{};
    SteadyClock::time_point m_start;
};

// The application, timing every event it delivers on its own thread into a ledger.
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;

    void SetLedger(EventLedger* ledger) { m_ledger = ledger; }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_ledger == nullptr || m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Read before delivery: the event may destroy its receiver.
        const EventLedger::Kind kind = m_ledger->Classify(receiver, event);
        const int type = int(event->type());
        const char* receiverClass = receiver->metaObject()->className();
        const SteadyClock::time_point began = SteadyClock::now();
        const double cpuBefore = bench::ThreadCpuMs();
        bool handled = false;
        {
            const DepthGuard guard(m_depth);
            handled = QApplication::notify(receiver, event);
        }
        // Wall time well above CPU time: the thread waited (a sleep, or another process had
        // the CPU), rather than worked.
        const double cpuMs = bench::ThreadCpuMs() - cpuBefore;
        m_ledger->Record(kind, type, receiverClass, began, MsBetween(began, SteadyClock::now()),
                         cpuMs);
        return handled;
    }

private:
    struct DepthGuard {
        explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
        ~DepthGuard() { --m_depth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        int& m_depth;
    };

    EventLedger* m_ledger = nullptr;
    int m_depth = 0;
};

// Waits for `sim`'s "COMn is <device>, linked as <link>" line; dies when it does not come.
void WaitReady(testing::SimProcess& sim)
{
    if (!sim.ready())
        throw SoakError(
            QStringLiteral("%1 did not get ready (%2)").arg(sim.commandLine(), sim.readyLine()));
}

// Durations of one kind of click.
struct Clicks {
    std::vector<double> ms;
    void Add(double duration) { ms.push_back(duration); }
    double Longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double Shortest() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
};

// The scripted user: one click every interval. Opens the port when it is closed, closes it
// when a reopening is due, and otherwise clicks Read Nixie or Sync Nixie at random. It clicks the
// buttons themselves, so a disabled button does nothing, as for a person.
class User : public QObject
{
public:
    User(Tf_main& window, Heartbeat& heartbeat, const FailureTally& failures,
         const Options& options)
        : m_window(window), m_heartbeat(heartbeat), m_failures(failures), m_options(options),
          m_random(options.seed)
    {
        m_timer.setInterval(options.clickMs);
        connect(&m_timer, &QTimer::timeout, this, &User::Click);
    }

    void Start()
    {
        m_nextClose = SteadyClock::now() + std::chrono::seconds(m_options.reopenS);
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    const QObject* Timer() const { return &m_timer; }

    bool PortOpen() const { return m_window.btn_open_1->text() != OpenCaption; }
    int LogLines() const { return m_window.Memo2->blockCount() - 1; }
    int LogChars() const { return m_window.Memo2->document()->characterCount() - 1; }
    // Log lines shown since the start, those cleared away by Close Com included.
    long long LinesSoFar() const { return m_clearedLines + LogLines(); }
    int PeakLogChars() const { return std::max(m_peakChars, LogChars()); }

    void Close()
    {
        m_clearedLines += LogLines();
        m_peakChars = std::max(m_peakChars, LogChars());
        const SteadyClock::time_point began = SteadyClock::now();
        m_window.btn_open_1->click();
        closes.Add(MsBetween(began, SteadyClock::now()));
        m_heartbeat.Expect(Heartbeat::Span::Close);
    }

    Clicks reads, syncs, opens, closes, fullQueueClicks;
    int failedOpens = 0;

private:
    void Click()
    {
        if (!PortOpen()) {
            const SteadyClock::time_point began = SteadyClock::now();
            m_window.btn_open_1->click();
            opens.Add(MsBetween(began, SteadyClock::now()));
            if (!PortOpen())
                ++failedOpens;
            return;
        }
        if (m_options.reopenS > 0 && SteadyClock::now() >= m_nextClose) {
            Close();
            m_nextClose = SteadyClock::now() + std::chrono::seconds(m_options.reopenS);
            return;
        }
        const bool sync = std::bernoulli_distribution(0.5)(m_random);
        const qsizetype commandSize =
            sync ? MakeSyncCommand(CurrentTimeText(), CurrentDateText()).size()
                 : ReadCommand.size();
        // The component waits for room (up to a second, by design) when the command does not fit.
        const bool mayWait =
            m_window.VaCommPort->OutQueueCount() + commandSize > TVaComm::OutQueueSize;
        const int fullBefore = m_failures.Count(QueueFullMessage);
        const SteadyClock::time_point began = SteadyClock::now();
        (sync ? m_window.btn_send_1 : m_window.btn_read_1)->click();
        const double ms = MsBetween(began, SteadyClock::now());
        if (mayWait || m_failures.Count(QueueFullMessage) > fullBefore) {
            fullQueueClicks.Add(ms);
            m_heartbeat.Expect(Heartbeat::Span::FullQueue);
        }
        (sync ? syncs : reads).Add(ms);
    }

    Tf_main& m_window;
    Heartbeat& m_heartbeat;
    const FailureTally& m_failures;
    const Options& m_options;
    std::mt19937 m_random;
    QTimer m_timer;
    SteadyClock::time_point m_nextClose;
    long long m_clearedLines = 0;
    int m_peakChars = 0;
};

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

// Lets the program sit for `seconds` and measures what it costs, with the heartbeat stopped so
// that its own wake-ups do not hide those of the program.
PhaseFigures Idle(const QString& name, int seconds, Heartbeat& heartbeat)
{
    PhaseFigures phase;
    phase.name = name;
    heartbeat.Stop();
    const double cpu = bench::OwnCpuSeconds();
    const long wakeUps = bench::OwnWakeUps();
    const SteadyClock::time_point began = SteadyClock::now();
    RunFor(seconds * 1000);
    phase.wallS = MsBetween(began, SteadyClock::now()) / 1000;
    phase.cpuS = bench::OwnCpuSeconds() - cpu;
    phase.wakeUps = bench::OwnWakeUps() - wakeUps;
    heartbeat.Start();
    return phase;
}

struct SeriesRow {
    double atS = 0;
    int logChars = 0;
    long long logLines = 0;
    long rssKib = 0;
    long long notifications = 0;
    EventLedger::Spending spent{};
    double maxGapMs = 0;
    const EventLedger::Spent& Of(EventLedger::Kind kind) const { return spent[std::size_t(kind)]; }
};

QJsonObject ToJson(const GapSpread& spread)
{
    return {{"ticks", qint64(spread.count)},
            {"max_ms", spread.maxMs},
            {"p99_ms", spread.p99Ms},
            {"p999_ms", spread.p999Ms},
            {"mean_ms", spread.meanMs},
            {"over_16ms", qint64(spread.over16Ms)},
            {"over_100ms", qint64(spread.over100Ms)},
            {"over_1000ms", qint64(spread.over1000Ms)}};
}

QJsonObject ToJson(const Clicks& clicks)
{
    return {{"count", qint64(clicks.ms.size())},
            {"shortest_ms", clicks.Shortest()},
            {"longest_ms", clicks.Longest()}};
}

double Mib(long kib)
{
    return double(kib) / 1024;
}

// The idle phases, the soak and the report.
int RunSoak(BenchApplication& app, const Options& options, const QString& runtimeDir)
{
    FailureTally failures;
    const bench::Memory atLaunch = bench::OwnMemory();
    Tf_main window;
    // Only the device folder's links: never a port of this machine.
    window.VaCommPort->SetSystemPorts([] { return QList<comm::SystemPort>{}; });
    window.show();
    RunFor(200);

    Heartbeat heartbeat;
    User user(window, heartbeat, failures, options);
    EventLedger ledger(window, heartbeat.Timer(), user.Timer());
    app.SetLedger(&ledger);
    heartbeat.Start();

    std::vector<PhaseFigures> phases;
    if (options.idleS > 0) {
        phases.push_back(Idle(QStringLiteral("idle, port closed"), options.idleS, heartbeat));
        // A clock that says nothing until asked, and hangs up after the second idle phase.
        testing::SimProcess quiet({QStringLiteral("-p"), QStringLiteral("2"),
                                   QStringLiteral("--hangup-after-seconds"),
                                   QString::number(options.idleS + 1)},
                                  {options.simProgram, runtimeDir, true});
        WaitReady(quiet);
        window.sel_port->setCurrentIndex(1);
        window.btn_open_1->click();
        if (!user.PortOpen())
            throw SoakError(QStringLiteral("COM2 did not open: %1").arg(failures.Last()));
        phases.push_back(
            Idle(QStringLiteral("idle, port open, clock quiet"), options.idleS, heartbeat));
        const QString hangUp = window.VaCommPort->HangUpMessage();
        if (RunUntil([&] { return failures.Count(hangUp) > 0; }, 5000)) {
            phases.push_back(
                Idle(QStringLiteral("idle, port open, clock hung up"), options.idleS, heartbeat));
        } else {
            PhaseFigures missed;
            missed.name = QStringLiteral("idle, port open, clock hung up");
            missed.reached = false;
            phases.push_back(missed);
        }
        window.btn_open_1->click();
        quiet.stop();
    }

    QStringList simArguments{QStringLiteral("-p"), QStringLiteral("1")};
    simArguments += QProcess::splitCommand(options.simArgs);
    testing::SimProcess clock(simArguments, {options.simProgram, runtimeDir, true});
    WaitReady(clock);
    window.sel_port->setCurrentIndex(0);
    failures.Clear();

    // The soak.
    QTimer sampler;
    std::vector<SeriesRow> series;
    long long notifications = 0;
    long long announcedBytes = 0;
    long long windowNotifications = 0;
    // Connected after the window's own handler, so it runs once the handler has read the bytes.
    QObject::connect(window.VaCommPort, &TVaComm::RxChar, &window, [&](int count) {
        ++notifications;
        ++windowNotifications;
        announcedBytes += count;
    });

    const bench::Memory atStart = bench::OwnMemory();
    const double cpuAtStart = bench::OwnCpuSeconds();
    const long wakeUpsAtStart = bench::OwnWakeUps();
    const double simCpuAtStart = bench::ProcessCpuSeconds(clock.pid());
    const SteadyClock::time_point began = SteadyClock::now();
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        SeriesRow row;
        row.atS = MsBetween(began, SteadyClock::now()) / 1000;
        row.logChars = user.LogChars();
        row.logLines = user.LinesSoFar();
        row.rssKib = bench::OwnMemory().rssKib;
        row.notifications = std::exchange(windowNotifications, 0);
        row.spent = ledger.TakeWindow();
        row.maxGapMs = heartbeat.TakeWindowMax();
        series.push_back(row);
    });
    ledger.Reset();
    heartbeat.Restart();
    user.Start();
    sampler.start(1000);
    RunFor(options.durationS * 1000);
    user.Stop();
    sampler.stop();

    const double wallS = MsBetween(began, SteadyClock::now()) / 1000;
    const double cpuS = bench::OwnCpuSeconds() - cpuAtStart;
    const long wakeUps = bench::OwnWakeUps() - wakeUpsAtStart;
    const double simCpuS = bench::ProcessCpuSeconds(clock.pid()) - simCpuAtStart;
    const bench::Memory atEnd = bench::OwnMemory();
    const int logChars = user.LogChars();
    const int logLines = user.LogLines();
    const long long linesShown = user.LinesSoFar();
    const int peakLogChars = user.PeakLogChars();
    const GapSpread stalls = bench::Spread(heartbeat.Gaps(Heartbeat::Span::Ordinary));
    const GapSpread closeSpans = bench::Spread(heartbeat.Gaps(Heartbeat::Span::Close));
    const GapSpread fullSpans = bench::Spread(heartbeat.Gaps(Heartbeat::Span::FullQueue));
    const QMap<QString, int> soakFailures = failures.Counts();
    const bool clockRan = clock.running();

    // The last Close Com, after the figures, to see what clearing the log gives back.
    Clicks finalClose;
    if (user.PortOpen()) {
        const SteadyClock::time_point closing = SteadyClock::now();
        window.btn_open_1->click();
        finalClose.Add(MsBetween(closing, SteadyClock::now()));
    }
    RunFor(500);
    const bench::Memory afterClose = bench::OwnMemory();
    clock.stop();
    app.SetLedger(nullptr);

    // The report.
    std::printf("Glowtick soak: %d s, a click every %d ms, Close/Open every %s; clock: %s\n",
                options.durationS, options.clickMs,
                options.reopenS > 0 ? qPrintable(QStringLiteral("%1 s").arg(options.reopenS))
                                    : "never",
                qPrintable(clock.commandLine()));
    std::printf("\n%-34s %7s %6s %10s %10s %10s\n", "phase", "wall s", "CPU %", "wake-ups/s",
                "max gap ms", "p99 gap ms");
    PhaseFigures soak;
    soak.name = QStringLiteral("soak (deliberate pauses left out)");
    soak.wallS = wallS;
    soak.cpuS = cpuS;
    soak.wakeUps = wakeUps;
    soak.timed = true;
    soak.gaps = stalls;
    phases.push_back(soak);
    for (const PhaseFigures& phase : phases) {
        if (!phase.reached) {
            std::printf("%-34s %8s\n", qPrintable(phase.name), "not reached");
            continue;
        }
        std::printf("%-34s %7.1f %6.1f %10.0f", qPrintable(phase.name), phase.wallS,
                    phase.CpuPercent(), phase.WakeUpsPerSecond());
        if (phase.timed)
            std::printf(" %10.1f %10.2f\n", phase.gaps.maxMs, phase.gaps.p99Ms);
        else
            std::printf(" %10s %10s\n", "-", "-");
    }

    const auto row = [](const char* what, const QString& value) {
        std::printf("  %-36s %s\n", what, qPrintable(value));
    };
    const auto fixed = [](double value, int decimals = 1) {
        return QString::number(value, 'f', decimals);
    };
    std::printf("\nEvent loop during the soak (gaps between ticks of a 1 ms timer)\n");
    row("ticks", QString::number(stalls.count));
    row("longest stall", fixed(stalls.maxMs) + " ms");
    row("99th / 99.9th percentile gap",
        fixed(stalls.p99Ms, 2) + " / " + fixed(stalls.p999Ms, 2) + " ms");
    row("mean gap", fixed(stalls.meanMs, 3) + " ms");
    row("gaps over 16 / 100 / 1000 ms", QStringLiteral("%1 / %2 / %3")
                                            .arg(stalls.over16Ms)
                                            .arg(stalls.over100Ms)
                                            .arg(stalls.over1000Ms));
    std::printf("Deliberate pauses (reported apart)\n");
    // "none", or the count and what the rest says of them.
    const auto counted = [](std::size_t count, const QString& rest) {
        return count == 0 ? QStringLiteral("none") : QStringLiteral("%1, %2").arg(count).arg(rest);
    };
    row("Close Com clicks",
        counted(user.closes.ms.size(),
                QStringLiteral("%1 .. %2 ms (the pause is %3 ms)")
                    .arg(fixed(user.closes.Shortest()), fixed(user.closes.Longest()))
                    .arg(TVaComm::ClosePauseMs)));
    row("gaps spanning a Close",
        counted(closeSpans.count, QStringLiteral("longest %1 ms").arg(fixed(closeSpans.maxMs))));
    row("clicks on a full send queue",
        counted(user.fullQueueClicks.ms.size(),
                QStringLiteral("longest %1 ms (the wait is up to %2 ms)")
                    .arg(fixed(user.fullQueueClicks.Longest()))
                    .arg(TVaComm::FullQueueWaitMs)));
    row("gaps spanning a full-queue wait",
        counted(fullSpans.count, QStringLiteral("longest %1 ms").arg(fixed(fullSpans.maxMs))));
    row("Close Com after the soak", finalClose.ms.empty()
                                        ? QStringLiteral("port was closed")
                                        : QStringLiteral("%1 ms, clearing a log of %2 characters")
                                              .arg(fixed(finalClose.Longest()))
                                              .arg(logChars));
    std::printf("Clicks\n");
    row("Read Nixie", QStringLiteral("%1, longest %2 ms")
                          .arg(user.reads.ms.size())
                          .arg(fixed(user.reads.Longest(), 2)));
    row("Sync Nixie", QStringLiteral("%1, longest %2 ms")
                          .arg(user.syncs.ms.size())
                          .arg(fixed(user.syncs.Longest(), 2)));
    row("Open Com", QStringLiteral("%1, longest %2 ms, %3 failed")
                        .arg(user.opens.ms.size())
                        .arg(fixed(user.opens.Longest(), 2))
                        .arg(user.failedOpens));
    std::printf("CPU (user + system over wall time; 100 %% is one core)\n");
    row("program",
        QStringLiteral("%1 % (%2 s over %3 s)")
            .arg(fixed(wallS > 0 ? 100 * cpuS / wallS : 0), fixed(cpuS, 2), fixed(wallS)));
    row("simulated clock",
        simCpuS >= 0 ? QStringLiteral("%1 % (%2 s)")
                           .arg(fixed(wallS > 0 ? 100 * simCpuS / wallS : 0), fixed(simCpuS, 2))
                     : QStringLiteral("not measured (it had ended)"));
    std::printf("Memory (MiB)\n");
    row("RSS before the window / soak start",
        fixed(Mib(atLaunch.rssKib)) + " / " + fixed(Mib(atStart.rssKib)));
    row("RSS at soak end / after Close",
        fixed(Mib(atEnd.rssKib)) + " / " + fixed(Mib(afterClose.rssKib)));
    row("high-water mark at start / end",
        fixed(Mib(atStart.hwmKib)) + " / " + fixed(Mib(atEnd.hwmKib)));
    std::printf("Log and line\n");
    row("log at the end", QStringLiteral("%1 characters, %2 lines").arg(logChars).arg(logLines));
    row("largest log before a Close", QStringLiteral("%1 characters").arg(peakLogChars));
    row("log lines shown in all", QString::number(linesShown));
    row("receive notifications", QString::number(notifications));
    row("bytes announced by notifications", QString::number(announcedBytes));
    row("simulated clock still running", clockRan ? QStringLiteral("yes") : QStringLiteral("no"));
    if (soakFailures.isEmpty())
        row("failure boxes", QStringLiteral("none"));
    for (auto it = soakFailures.cbegin(); it != soakFailures.cend(); ++it)
        row("failure box", QStringLiteral("%1 x \"%2\"").arg(it.value()).arg(it.key()));

    std::printf("Where the event loop's time went\n");
    for (std::size_t i = 0; i < EventLedger::KindCount; ++i) {
        const EventLedger::Spent& spent = ledger.Of(EventLedger::Kind(i));
        std::printf("  %-28s %9.1f ms (CPU %9.1f ms) in %7lld events, longest %7.2f ms\n",
                    EventLedger::Name(EventLedger::Kind(i)), spent.totalMs, spent.cpuMs,
                    spent.count, spent.maxMs);
    }
    std::printf("Longest single events\n");
    for (const EventLedger::LongEvent& event : ledger.Longest())
        std::printf("  %7.1f ms (CPU %6.1f) at %5.1f s  %-26s event %3d to %-16s log %d chars\n",
                    event.ms, event.cpuMs, event.atS, EventLedger::Name(event.kind), event.type,
                    event.receiverClass, event.logChars);
    std::printf("Over time (each row: the second before it)\n  %5s %10s %7s %7s %7s %10s %9s "
                "%10s %10s\n",
                "at s", "log chars", "lines", "RSS MiB", "notif/s", "rcv CPU us", "paint CPU",
                "max rcv ms", "max gap ms");
    const std::size_t step = std::max<std::size_t>(1, series.size() / 12);
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (i % step != step - 1 && i + 1 != series.size())
            continue;
        const SeriesRow& r = series[i];
        const EventLedger::Spent& receive = r.Of(EventLedger::Kind::Receive);
        std::printf("  %5.1f %10d %7lld %7.1f %7lld %10.1f %9.1f %10.2f %10.1f\n", r.atS,
                    r.logChars, r.logLines, Mib(r.rssKib), r.notifications, receive.MeanCpuUs(),
                    r.Of(EventLedger::Kind::Painting).MeanCpuUs(), receive.maxMs, r.maxGapMs);
    }

    if (!options.json.isEmpty()) {
        QJsonArray phaseList;
        for (const PhaseFigures& phase : phases)
            phaseList.append(
                QJsonObject{{"name", phase.name},
                            {"reached", phase.reached},
                            {"wall_s", phase.wallS},
                            {"cpu_s", phase.cpuS},
                            {"cpu_percent", phase.CpuPercent()},
                            {"wake_ups", qint64(phase.wakeUps)},
                            {"gaps", phase.timed ? QJsonValue(ToJson(phase.gaps)) : QJsonValue()}});
        QJsonArray where;
        for (std::size_t i = 0; i < EventLedger::KindCount; ++i) {
            const EventLedger::Spent& spent = ledger.Of(EventLedger::Kind(i));
            where.append(QJsonObject{{"kind", EventLedger::Name(EventLedger::Kind(i))},
                                     {"events", spent.count},
                                     {"total_ms", spent.totalMs},
                                     {"cpu_ms", spent.cpuMs},
                                     {"longest_ms", spent.maxMs}});
        }
        QJsonArray longest;
        for (const EventLedger::LongEvent& event : ledger.Longest())
            longest.append(QJsonObject{{"ms", event.ms},
                                       {"cpu_ms", event.cpuMs},
                                       {"at_s", event.atS},
                                       {"kind", EventLedger::Name(event.kind)},
                                       {"event_type", event.type},
                                       {"receiver", event.receiverClass},
                                       {"log_chars", event.logChars}});
        QJsonArray overTime;
        for (const SeriesRow& r : series)
            overTime.append(
                QJsonObject{{"at_s", r.atS},
                            {"log_chars", r.logChars},
                            {"log_lines_in_all", r.logLines},
                            {"rss_kib", qint64(r.rssKib)},
                            {"notifications", r.notifications},
                            {"receive_events", r.Of(EventLedger::Kind::Receive).count},
                            {"receive_ms", r.Of(EventLedger::Kind::Receive).totalMs},
                            {"receive_longest_ms", r.Of(EventLedger::Kind::Receive).maxMs},
                            {"paint_events", r.Of(EventLedger::Kind::Painting).count},
                            {"paint_ms", r.Of(EventLedger::Kind::Painting).totalMs},
                            {"receive_cpu_ms", r.Of(EventLedger::Kind::Receive).cpuMs},
                            {"paint_cpu_ms", r.Of(EventLedger::Kind::Painting).cpuMs},
                            {"longest_gap_ms", r.maxGapMs}});
        QJsonObject failureCounts;
        for (auto it = soakFailures.cbegin(); it != soakFailures.cend(); ++it)
            failureCounts.insert(it.key(), it.value());
        const QJsonObject figures{
            {"options", QJsonObject{{"duration_s", options.durationS},
                                    {"click_ms", options.clickMs},
                                    {"reopen_s", options.reopenS},
                                    {"idle_s", options.idleS},
                                    {"clock", clock.commandLine()},
                                    {"seed", qint64(options.seed)}}},
            {"phases", phaseList},
            {"stalls", ToJson(stalls)},
            {"close_spans", ToJson(closeSpans)},
            {"full_queue_spans", ToJson(fullSpans)},
            {"clicks", QJsonObject{{"read", ToJson(user.reads)},
                                   {"sync", ToJson(user.syncs)},
                                   {"open", ToJson(user.opens)},
                                   {"close", ToJson(user.closes)},
                                   {"full_queue", ToJson(user.fullQueueClicks)},
                                   {"final_close", ToJson(finalClose)},
                                   {"failed_opens", user.failedOpens}}},
            {"cpu", QJsonObject{{"wall_s", wallS},
                                {"program_s", cpuS},
                                {"program_percent", wallS > 0 ? 100 * cpuS / wallS : 0},
                                {"clock_s", simCpuS},
                                {"clock_percent", wallS > 0 ? 100 * simCpuS / wallS : 0}}},
            {"memory_kib", QJsonObject{{"rss_before_window", qint64(atLaunch.rssKib)},
                                       {"rss_start", qint64(atStart.rssKib)},
                                       {"rss_end", qint64(atEnd.rssKib)},
                                       {"rss_after_close", qint64(afterClose.rssKib)},
                                       {"hwm_start", qint64(atStart.hwmKib)},
                                       {"hwm_end", qint64(atEnd.hwmKib)}}},
            {"log", QJsonObject{{"chars_end", logChars},
                                {"lines_end", logLines},
                                {"peak_chars", peakLogChars},
                                {"lines_in_all", linesShown}}},
            {"line", QJsonObject{{"notifications", notifications},
                                 {"bytes_announced", announcedBytes},
                                 {"clock_running_at_end", clockRan}}},
            {"failures", failureCounts},
            {"event_loop_time", where},
            {"longest_events", longest},
            {"series", overTime}};
        QFile file(options.json);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(QJsonDocument(figures).toJson()) < 0)
            throw SoakError(
                QStringLiteral("can't write %1: %2").arg(options.json, file.errorString()));
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The private device folder's home, set before the application looks for its own.
    QTemporaryDir runtime;
    if (!runtime.isValid())
        Die(QStringLiteral("can't make a temporary folder: %1").arg(runtime.errorString()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    ReadRegionalSettings();
    BenchApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Glowtick"));
    const Options options = ParseOptions(app);

    try {
        return RunSoak(app, options, runtime.path());
    } catch (const SoakError& error) {
        std::fprintf(stderr, "glowtick_soak: %s\n", error.what());
        return 1;
    }
}
