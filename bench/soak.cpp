// SPDX-License-Identifier: MIT
// glowtick_soak: the soak benchmark. The real window runs in this process (offscreen) on a
// simulated clock that floods the line, while a scripted user clicks Read Nixie and Sync Nixie
// and, now and then, Close Com and Open Com. It measures how long the event loop is held up, the
// CPU and memory the program uses and how the log grows; bench/soakreport.h prints the figures.
// It judges nothing: it is not a test.
//
// The window is driven as the tests drive it (tests/support/windowdriver.h), its failure boxes
// recorded instead of shown. Every device is a pseudo-terminal of glowtick-sim, linked in a
// private device folder (tests/support/pty.h); the window's port component is given no system
// ports at all, so this never reaches a serial port of the machine.
#include "app/failurebox.h"
#include "bench/soakreport.h"
#include "clock/messages.h"
#include "clock/regional.h"
#include "comm/failure.h"
#include "sim/commandline.h"
#include "tests/support/eventloop.h"
#include "tests/support/pty.h"
#include "tests/support/simprocess.h"
#include "tests/support/windowdriver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{

using SteadyClock = std::chrono::steady_clock;
using bench::ClickFigures;
using bench::Clicks;
using bench::GapSpread;
using bench::PhaseFigures;
using bench::SeriesRow;
using bench::SoakFigures;

double MsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

QString QueueFullMessage()
{
    return comm::failures::QueueFull().message();
}

constexpr const char* kProgram = "glowtick_soak";

// A soak that cannot go on. Thrown rather than exiting, so that the simulated clocks already
// started are stopped (and their links removed) on the way out.
class SoakError : public std::runtime_error
{
public:
    explicit SoakError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

using Options = bench::SoakOptions;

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
    const QCommandLineOption seed("seed", "Seed of the user's choice of clicks (default 1).", "n",
                                  "1");
    parser.addOptions({duration, click, reopen, idle, simArgs, sim, seed});
    parser.process(app);

    const sim::OptionReader reader(kProgram, parser);
    Options options;
    options.durationS = int(reader.Number(duration, 1, 86400));
    options.clickMs = int(reader.Number(click, 10, 60000));
    options.reopenS = int(reader.Number(reopen, 0, 86400));
    options.idleS = int(reader.Number(idle, 0, 600));
    options.simArgs = parser.value(simArgs);
    options.simProgram = parser.value(sim);
    options.seed = quint32(reader.Number(seed, 0, 0xffffffffLL));
    return options;
}

using testing::RunEventLoop;

// Whether a failure box with `message`'s text came among those `boxes` recorded from the
// `from`-th on. Looking only at the new ones keeps a long soak full of boxes from slowing down.
bool ShownSince(const FailureBoxRecorder& boxes, qsizetype from, const QString& message)
{
    const QString text = comm::FailureText(message);
    return std::any_of(boxes.notices().begin() + from, boxes.notices().end(),
                       [&](const FailureNotice& notice) { return notice.text == text; });
}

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
    using Kind = bench::EventKind;
    using Spent = bench::EventSpent;
    using Spending = bench::EventSpending;
    using LongEvent = bench::LongEvent;

    EventLedger(const testing::WindowDriver& window, const QObject* heartbeatTimer,
                const QObject* clickTimer)
        : m_window(window), m_heartbeatTimer(heartbeatTimer), m_clickTimer(clickTimer)
    {
        Reset();
    }

    Kind Classify(const QObject* receiver, const QEvent* event) const
    {
        switch (event->type()) {
        case QEvent::SockAct:
            if (const auto* notifier = qobject_cast<const QSocketNotifier*>(receiver);
                notifier != nullptr && OfPort(notifier))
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
                                  m_window.logChars()};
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
    const Spending& Totals() const { return m_spent; }
    const std::vector<LongEvent>& Longest() const { return m_longest; }
    // What was spent since the last call.
    Spending TakeWindow() { return std::exchange(m_recent, Spending{}); }

private:
    static constexpr std::size_t LongestKept = 8;

    // Whether `object` belongs to the window's port component, however deep it sits in it.
    bool OfPort(const QObject* object) const
    {
        for (; object != nullptr; object = object->parent())
            if (object == &m_window.port())
                return true;
        return false;
    }

    const testing::WindowDriver& m_window;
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
        // Nothing is thrown through here: the window's handlers catch what they raise.
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        // Wall time well above CPU time: the thread waited (a sleep, or another process had
        // the CPU), rather than worked.
        const double cpuMs = bench::ThreadCpuMs() - cpuBefore;
        m_ledger->Record(kind, type, receiverClass, began, MsBetween(began, SteadyClock::now()),
                         cpuMs);
        return handled;
    }

private:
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

// The scripted user: one click every interval. Opens the port when it is closed, closes it
// when a reopening is due, and otherwise clicks Read Nixie or Sync Nixie at random. It clicks the
// buttons themselves, so a disabled button does nothing, as for a person.
class User : public QObject
{
public:
    User(testing::WindowDriver& window, Heartbeat& heartbeat, const FailureBoxRecorder& failures,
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

    bool PortOpen() const { return m_window.isOpen(); }
    int LogLines() const { return m_window.logLines(); }
    int LogChars() const { return m_window.logChars(); }
    // Log lines shown since the start, those cleared away by Close Com included.
    long long LinesSoFar() const { return m_clearedLines + LogLines(); }
    int PeakLogChars() const { return std::max(m_peakChars, LogChars()); }

    void Close()
    {
        m_clearedLines += LogLines();
        m_peakChars = std::max(m_peakChars, LogChars());
        const SteadyClock::time_point began = SteadyClock::now();
        m_window.clickOpen();
        m_clicks.closes.Add(MsBetween(began, SteadyClock::now()));
        m_heartbeat.Expect(Heartbeat::Span::Close);
    }

    const ClickFigures& Figures() const { return m_clicks; }

private:
    void Click()
    {
        if (!PortOpen()) {
            const SteadyClock::time_point began = SteadyClock::now();
            m_window.clickOpen();
            m_clicks.opens.Add(MsBetween(began, SteadyClock::now()));
            if (!PortOpen())
                ++m_clicks.failedOpens;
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
        const bool mayWait = m_window.port().OutQueueCount() + commandSize > TVaComm::OutQueueSize;
        const qsizetype boxesBefore = m_failures.notices().size();
        const SteadyClock::time_point began = SteadyClock::now();
        if (sync)
            m_window.clickSync();
        else
            m_window.clickRead();
        const double ms = MsBetween(began, SteadyClock::now());
        if (mayWait || ShownSince(m_failures, boxesBefore, QueueFullMessage())) {
            m_clicks.fullQueue.Add(ms);
            m_heartbeat.Expect(Heartbeat::Span::FullQueue);
        }
        (sync ? m_clicks.syncs : m_clicks.reads).Add(ms);
    }

    testing::WindowDriver& m_window;
    Heartbeat& m_heartbeat;
    const FailureBoxRecorder& m_failures;
    const Options& m_options;
    std::mt19937 m_random;
    QTimer m_timer;
    SteadyClock::time_point m_nextClose;
    long long m_clearedLines = 0;
    int m_peakChars = 0;
    ClickFigures m_clicks;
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
    RunEventLoop(seconds * 1000);
    phase.wallS = MsBetween(began, SteadyClock::now()) / 1000;
    phase.cpuS = bench::OwnCpuSeconds() - cpu;
    phase.wakeUps = bench::OwnWakeUps() - wakeUps;
    heartbeat.Start();
    return phase;
}

// The window and what watches it, from before the first phase to after the last: the failure
// boxes it would show, the heartbeat, the scripted user and the ledger of events. The window
// sees only the device folder's links, never a port of this machine.
struct Rig {
    Rig(BenchApplication& application, const Options& options)
        : app(application), user(window, heartbeat, failures, options),
          ledger(window, heartbeat.Timer(), user.Timer())
    {
        RunEventLoop(200);
        app.SetLedger(&ledger);
        heartbeat.Start();
    }
    ~Rig() { StopTiming(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Events are no longer timed from here on.
    void StopTiming() { app.SetLedger(nullptr); }

    BenchApplication& app;
    FailureBoxRecorder failures;
    const bench::Memory atLaunch = bench::OwnMemory(); // before the window
    testing::WindowDriver window;
    Heartbeat heartbeat;
    User user;
    EventLedger ledger;
};

// The idle phases, when asked for: the port closed, open to a clock that says nothing until
// asked, and open to that clock after it hung up. The port is closed again at the end.
std::vector<PhaseFigures> RunIdlePhases(Rig& rig, const Options& options)
{
    testing::WindowDriver& window = rig.window;
    Heartbeat& heartbeat = rig.heartbeat;
    const FailureBoxRecorder& failures = rig.failures;
    const User& user = rig.user;
    std::vector<PhaseFigures> phases;
    if (options.idleS > 0) {
        phases.push_back(Idle(QStringLiteral("idle, port closed"), options.idleS, heartbeat));
        // A clock that says nothing until asked, and hangs up after the second idle phase.
        testing::SimProcess quiet({QStringLiteral("-p"), QStringLiteral("2"),
                                   QStringLiteral("--hangup-after-seconds"),
                                   QString::number(options.idleS + 1)},
                                  {options.simProgram, {}, true});
        WaitReady(quiet);
        window.choose(2);
        window.clickOpen();
        if (!user.PortOpen())
            throw SoakError(QStringLiteral("COM2 did not open: %1")
                                .arg(failures.notices().isEmpty()
                                         ? QString()
                                         : failures.notices().constLast().text));
        phases.push_back(
            Idle(QStringLiteral("idle, port open, clock quiet"), options.idleS, heartbeat));
        const QString hangUp = window.port().HangUpMessage();
        if (testing::RunEventLoopUntil([&] { return ShownSince(failures, 0, hangUp); }, 5000)) {
            phases.push_back(
                Idle(QStringLiteral("idle, port open, clock hung up"), options.idleS, heartbeat));
        } else {
            PhaseFigures missed;
            missed.name = QStringLiteral("idle, port open, clock hung up");
            missed.reached = false;
            phases.push_back(missed);
        }
        window.clickOpen();
        quiet.stop();
    }
    return phases;
}

// The window's receive notifications and the bytes they announce, counted from its making on.
// Connected after the window's own handler, so it counts once the handler has read the bytes.
class NotificationCount : public QObject
{
public:
    explicit NotificationCount(testing::WindowDriver& window)
    {
        connect(&window.port(), &TVaComm::RxChar, this, [this](int count) {
            ++m_total;
            ++m_recent;
            m_bytes += count;
        });
    }

    long long Total() const { return m_total; }
    long long Bytes() const { return m_bytes; }
    // The notifications since the last call.
    long long TakeRecent() { return std::exchange(m_recent, 0); }

private:
    long long m_total = 0;
    long long m_recent = 0;
    long long m_bytes = 0;
};

// The soak itself: the user clicks for the soak's duration on `clock`, with a row of the series
// every second. Fills in what `figures` says of the soak's end and adds the soak's phase.
void Soak(Rig& rig, const testing::SimProcess& clock, NotificationCount& notified,
          const Options& options, SoakFigures& figures)
{
    User& user = rig.user;
    Heartbeat& heartbeat = rig.heartbeat;
    EventLedger& ledger = rig.ledger;
    QTimer sampler;
    figures.atStart = bench::OwnMemory();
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
        row.notifications = notified.TakeRecent();
        row.spent = ledger.TakeWindow();
        row.maxGapMs = heartbeat.TakeWindowMax();
        figures.series.push_back(row);
    });
    ledger.Reset();
    heartbeat.Restart();
    user.Start();
    sampler.start(1000);
    RunEventLoop(options.durationS * 1000);
    user.Stop();
    sampler.stop();

    figures.wallS = MsBetween(began, SteadyClock::now()) / 1000;
    figures.cpuS = bench::OwnCpuSeconds() - cpuAtStart;
    const long wakeUps = bench::OwnWakeUps() - wakeUpsAtStart;
    figures.simCpuS = bench::ProcessCpuSeconds(clock.pid()) - simCpuAtStart;
    figures.atEnd = bench::OwnMemory();
    figures.logChars = user.LogChars();
    figures.logLines = user.LogLines();
    figures.linesShown = user.LinesSoFar();
    figures.peakLogChars = user.PeakLogChars();
    figures.stalls = bench::Spread(heartbeat.Gaps(Heartbeat::Span::Ordinary));
    figures.closeSpans = bench::Spread(heartbeat.Gaps(Heartbeat::Span::Close));
    figures.fullSpans = bench::Spread(heartbeat.Gaps(Heartbeat::Span::FullQueue));
    for (const FailureNotice& notice : rig.failures.notices())
        ++figures.failures[notice.text];
    figures.clockRan = clock.running();

    PhaseFigures soak;
    soak.name = QStringLiteral("soak (deliberate pauses left out)");
    soak.wallS = figures.wallS;
    soak.cpuS = figures.cpuS;
    soak.wakeUps = wakeUps;
    soak.timed = true;
    soak.gaps = figures.stalls;
    figures.phases.push_back(soak);
}

// The last Close Com, after the soak's figures, to see what clearing the log gives back.
void CloseAfterSoak(Rig& rig, SoakFigures& figures)
{
    if (rig.user.PortOpen()) {
        const SteadyClock::time_point closing = SteadyClock::now();
        rig.window.clickOpen();
        figures.finalClose.Add(MsBetween(closing, SteadyClock::now()));
    }
    RunEventLoop(500);
    figures.afterClose = bench::OwnMemory();
}

// The phases one after another, then the report.
int RunSoak(BenchApplication& app, const Options& options)
{
    Rig rig(app, options);
    testing::WindowDriver& window = rig.window;
    FailureBoxRecorder& failures = rig.failures;
    SoakFigures figures;
    figures.atLaunch = rig.atLaunch;
    figures.phases = RunIdlePhases(rig, options);

    QStringList simArguments{QStringLiteral("-p"), QStringLiteral("1")};
    simArguments += QProcess::splitCommand(options.simArgs);
    testing::SimProcess clock(simArguments, {options.simProgram, {}, true});
    WaitReady(clock);
    window.choose(1);
    failures.clear();

    NotificationCount notified(window);
    Soak(rig, clock, notified, options, figures);
    // The last Close is a click of its own, outside the soak: it is not timed as an event.
    rig.StopTiming();
    CloseAfterSoak(rig, figures);
    clock.stop();

    figures.clock = clock.commandLine();
    figures.notifications = notified.Total();
    figures.announcedBytes = notified.Bytes();
    figures.clicks = rig.user.Figures();
    figures.spent = rig.ledger.Totals();
    figures.longest = rig.ledger.Longest();
    bench::PrintReport(options, figures);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The device folder and a lock folder of its own, set before the application looks for its
    // own; the simulated clocks inherit them.
    const testing::DeviceFolder folder;

    ReadRegionalSettings();
    BenchApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Glowtick"));
    const Options options = ParseOptions(app);

    try {
        return RunSoak(app, options);
    } catch (const SoakError& error) {
        std::fprintf(stderr, "glowtick_soak: %s\n", error.what());
        return 1;
    }
}
