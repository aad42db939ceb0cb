// SPDX-License-Identifier: MIT
// The command-line companion: its reckoning on plain values, and glowtick-sync itself against
// the simulated clock on pseudo-terminals in a private device folder (run with LC_ALL=C, so the
// texts are "HH:mm:ss" and "d MMM yyyy").
#include "comm/vacomm.h"
#include "sync/history.h"
#include "sync/offset.h"
#include "sync/synccore.h"
#include "tests/support/percentile.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "tests/support/refusals.h"
#include "tests/support/regions.h"
#include "tests/support/simprocess.h"
#include "tests/support/sync.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

using companion::Nanoseconds;
using testing::DeviceFolder;
using testing::RunSync;
using testing::SimProcess;

namespace
{

constexpr qint64 kNs = 1'000'000'000;

QString Sync()
{
    return QStringLiteral(GLOWTICK_SYNC);
}

// Waits until the computer's clock is `fraction` into a second, so that a test that compares
// whole seconds has most of a second between it and the next tick.
void WaitForPhase(double fraction)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() % 1000;
    const qint64 wanted = qint64(fraction * 1000);
    QTest::qWait(int((wanted - ms + 1000) % 1000));
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fresh $XDG_STATE_HOME for the clocks' histories, for as long as the object lives.
class StateFolder
{
public:
    StateFolder() : m_was(qgetenv("XDG_STATE_HOME"))
    {
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path()));
    }
    ~StateFolder() { qputenv("XDG_STATE_HOME", m_was); }
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;
    QString history(const QString& clock) const
    {
        return m_dir.path() + QStringLiteral("/glowtick/") + clock + QStringLiteral(".tsv");
    }

private:
    QByteArray m_was;
    QTemporaryDir m_dir;
};

// The records of a history file, read back as the companion reads them.
QList<companion::Record> RecordsIn(const QString& file)
{
    return companion::ReadHistory(file).records;
}

// glowtick-sync started and left running, for what a test does to it meanwhile.
class SyncProcess
{
public:
    explicit SyncProcess(const QStringList& arguments)
    {
        m_process.start(Sync(), arguments);
        m_process.waitForStarted();
    }
    ~SyncProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    pid_t pid() { return pid_t(m_process.processId()); }
    // Waits until it has opened the port: its lock file is in `lockFolder`.
    bool opened(const QString& lockFolder)
    {
        return QTest::qWaitFor(
            [&] { return !QDir(lockFolder).entryList(QDir::Files | QDir::Hidden).isEmpty(); },
            5000);
    }
    testing::SyncRun finish()
    {
        testing::SyncRun run;
        if (m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit)
            run.exitCode = m_process.exitCode();
        run.out = m_process.readAllStandardOutput();
        run.err = m_process.readAllStandardError();
        return run;
    }

private:
    QProcess m_process;
};

void WaitUntilMs(qint64 msSinceEpoch)
{
    QTest::qWait(int(std::max<qint64>(0, msSinceEpoch - QDateTime::currentMSecsSinceEpoch())));
}

// Waits until the computer's clock is `fraction` into the second after the one it is in.
qint64 WaitForNextPhase(double fraction)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 at = (now / 1000 + 1) * 1000 + qint64(fraction * 1000);
    QTest::qWait(int(at - now));
    return at / 1000;
}

using Records = QList<companion::Record>;

companion::Record At(const QString& utc, double offset, double uncertainty, const char* action)
{
    return {QDateTime::fromString(utc, Qt::ISODateWithMs), offset, uncertainty, action};
}

// What a row of openFailures sets up: a device folder, a plain file's path, a pseudo-terminal
// and, for a busy port, the component that holds it.
struct OpenFixture {
    DeviceFolder folder;
    const QString file = folder.runtime() + QStringLiteral("/plain");
    testing::Pty pty;
    std::unique_ptr<TVaComm> holder;
};
using SyncSetUp = std::function<void(OpenFixture&)>;

} // namespace

Q_DECLARE_METATYPE(SyncSetUp)
Q_DECLARE_METATYPE(Records)

class TestSync : public QObject
{
    Q_OBJECT

private slots:
    // Whatever a test leaves in the clocks' histories stays out of the user's own.
    void initTestCase() { m_state = std::make_unique<StateFolder>(); }
    void cleanupTestCase() { m_state.reset(); }

    // The send moment: the coming whole second minus the command's line time, a second later
    // when that is too near or the line is still busy with what waits ahead.
    void planLandsOnTheSecond_data()
    {
        QTest::addColumn<double>("now");         // seconds past a whole second S
        QTest::addColumn<int>("queued");         // bytes ahead
        QTest::addColumn<QList<int>>("lengths"); // command length for S+1, S+2, ...
        QTest::addColumn<int>("second");         // the second chosen, past S
        QTest::newRow("mid-second") << 0.5 << 0 << QList<int>{21, 21} << 1;
        QTest::newRow("the send moment already passed") << 0.99 << 0 << QList<int>{21, 21} << 2;
        QTest::newRow("closer than the lead") << 0.977 << 0 << QList<int>{21, 21} << 2;
        QTest::newRow("queued bytes that drain in time") << 0.1 << 500 << QList<int>{21, 21} << 1;
        QTest::newRow("line still busy at the send moment")
            << 0.9 << 100 << QList<int>{21, 21} << 2;
        QTest::newRow("a longer command must leave earlier")
            << 0.97 << 0 << QList<int>{40, 21} << 2;
    }

    void planLandsOnTheSecond()
    {
        QFETCH(double, now);
        QFETCH(int, queued);
        QFETCH(QList<int>, lengths);
        QFETCH(int, second);
        const qint64 s = 1'797'400'000;
        const Nanoseconds at(s * kNs + qint64(std::llround(now * 1e9)));
        const companion::SyncPlan plan =
            companion::PlanSync(at, queued, std::chrono::milliseconds(2), [&](qint64 named) {
                return QByteArray(lengths.value(int(named - s - 1), 21), 'x');
            });
        QCOMPARE(plan.second, s + second);
        const qint64 bytes = plan.command.size();
        // 10 bits a byte at 9600 bit/s, to the nanosecond.
        QCOMPARE(plan.sendAt.count(), plan.second * kNs - bytes * 10 * kNs / 9600);
    }

    // The command says the coming second by the same rules as the window's button.
    void commandForASecond()
    {
        RegionalSettings settings = testing::Dotted24("dd/MM/yyyy");
        const qint64 second = QDateTime(QDate(2008, 6, 19), QTime(9, 5, 7)).toSecsSinceEpoch();
        QCOMPARE(companion::SyncCommandAt(settings, second), QByteArray("x09:05:07,19.06.2008y"));
        settings.twelveHour = true;
        settings.leadingZero = false;
        settings.afternoonText = "PM";
        QCOMPARE(companion::SyncCommandAt(settings, second + 12 * 3600),
                 QByteArray("x9:05:07 PM,19.06.2008y"));
    }

    // glowtick-sync takes the region from the environment (Qt's own regional data: no system
    // locale needs generating) and sends the marker texts as the region writes them, in lower
    // case where the region's are.
    void regionFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("region");
        QTest::addColumn<QString>("morning");
        QTest::addColumn<QString>("afternoon");
        QTest::addColumn<QString>("date"); // a pattern
        QTest::newRow("hi_IN") << QByteArray("hi_IN.UTF-8") << "am"
                               << "pm"
                               << "\\d{1,2}/\\d{1,2}/\\d\\d";
        QTest::newRow("sq_AL") << QByteArray("sq_AL.UTF-8") << "e paradites"
                               << "e pasdites"
                               << "\\d{1,2}\\.\\d{1,2}\\.\\d\\d";
    }

    void regionFromTheEnvironment()
    {
        QFETCH(QByteArray, region);
        QFETCH(QString, morning);
        QFETCH(QString, afternoon);
        QFETCH(QString, date);
        DeviceFolder folder;
        const QString arrivals = folder.runtime() + QStringLiteral("/arrivals");
        SimProcess sim({"--silent", "--arrivals", arrivals});
        QVERIFY(sim.ready());
        const QByteArray saved = qgetenv("LC_ALL");
        qputenv("LC_ALL", region);
        const int hourBefore = QTime::currentTime().hour();
        const testing::SyncRun run = RunSync(Sync(), {"--port", "COM1", "--timeout", "0.5"});
        const int hourAfter = QTime::currentTime().hour();
        qputenv("LC_ALL", saved);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 2);

        const std::optional<testing::Arrival> arrival =
            testing::ParseArrival(ReadFile(arrivals).trimmed());
        QVERIFY(arrival);
        const auto marker = [&](int hour) { return hour < 12 ? morning : afternoon; };
        const QRegularExpression command(QStringLiteral("^x\\d{1,2}:\\d\\d:\\d\\d (%1|%2),%3y$")
                                             .arg(marker(hourBefore), marker(hourAfter), date));
        const QString sent = QString::fromUtf8(arrival->command);
        QVERIFY2(command.match(sent).hasMatch(), qPrintable(sent));
        QVERIFY2(run.out.startsWith("sent " + arrival->command + ", "), run.out.constData());
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QTime>("computer");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("slow") << QByteArray("b093015") << QTime(9, 35, 32, 900)
                              << QByteArray("clock 09:30:15, computer 09:35:32: 317 s slow");
        QTest::newRow("fast") << QByteArray("b093015") << QTime(9, 29, 33)
                              << QByteArray("clock 09:30:15, computer 09:29:33: 42 s fast");
        QTest::newRow("on time") << QByteArray("b093015k") << QTime(9, 30, 15)
                                 << QByteArray("clock 09:30:15, computer 09:30:15: on time");
        QTest::newRow("slow round midnight")
            << QByteArray("b235950") << QTime(0, 0, 5)
            << QByteArray("clock 23:59:50, computer 00:00:05: 15 s slow");
        QTest::newRow("fast round midnight")
            << QByteArray("b000005") << QTime(23, 59, 50)
            << QByteArray("clock 00:00:05, computer 23:59:50: 15 s fast");
        QTest::newRow("not digits, shown harmless")
            << QByteArray("b09\x1b[2J") << QTime(9, 30, 15)
            << QByteArray("clock 09:\\x1b[:2J, computer 09:30:15: not a time of day");
        QTest::newRow("hour 25") << QByteArray("b250000") << QTime(9, 30, 15)
                                 << QByteArray("clock 25:00:00, computer 09:30:15: not a time of "
                                               "day");
        QTest::newRow("short") << QByteArray("b0930") << QTime(9, 30, 15)
                               << QByteArray("clock 09:30:??, computer 09:30:15: not a time of "
                                             "day");
    }

    void reading()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QTime, computer);
        QFETCH(QByteArray, line);
        const QDateTime arrival(QDate(2026, 12, 16), computer);
        QCOMPARE(companion::ReadingLine(companion::CompareTimeReply(reply, arrival)), line);
    }

    // Usage errors are the user's: each says what is wrong and ends with status 64, before any
    // port is touched.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        const QByteArray tryHelp = "\nTry 'glowtick-sync --help'.\n";
        QTest::newRow("help") << QStringList{"--help"} << 0
                              << QByteArray("Usage: glowtick-sync [--port COMn | --device PATH] "
                                            "[--read [--quick] | --drift | --verify] [--no-wait] "
                                            "[--timeout SECONDS]\n")
                              << QByteArray();
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QByteArray("glowtick-sync 1.0\n") << QByteArray();
        QTest::newRow("no port") << QStringList{} << 64 << QByteArray()
                                 << "glowtick-sync: which port? Give --port COMn or --device PATH" +
                                        tryHelp;
        QTest::newRow("two ports")
            << QStringList{"--port", "COM1", "--device", "/dev/x"} << 64 << QByteArray()
            << "glowtick-sync: give one port: --port COMn or --device PATH" + tryHelp;
        QTest::newRow("a path for --port")
            << QStringList{"--port", "/dev/ttyUSB0"} << 64 << QByteArray()
            << "glowtick-sync: --port wants a COM name such as COM1, not '/dev/ttyUSB0' (a "
               "device path goes with --device)" +
                   tryHelp;
        QTest::newRow("no timeout")
            << QStringList{"--port", "COM1", "--timeout", "0"} << 64 << QByteArray()
            << "glowtick-sync: --timeout wants a number of seconds above 0 "
               "and at most 3600, not '0'" +
                   tryHelp;
        QTest::newRow("--no-wait with --read")
            << QStringList{"--port", "COM1", "--read", "--no-wait"} << 64 << QByteArray()
            << "glowtick-sync: --no-wait is for setting the clock; --read always asks at once" +
                   tryHelp;
        QTest::newRow("--quick without --read")
            << QStringList{"--port", "COM1", "--quick"} << 64 << QByteArray()
            << "glowtick-sync: --quick goes with --read" + tryHelp;
        QTest::newRow("--drift with --read")
            << QStringList{"--port", "COM1", "--drift", "--read"} << 64 << QByteArray()
            << "glowtick-sync: --drift only reads the history: give it alone with the port" +
                   tryHelp;
        QTest::newRow("--verify with --read")
            << QStringList{"--port", "COM1", "--verify", "--read"} << 64 << QByteArray()
            << "glowtick-sync: --verify is for setting the clock; --read measures anyway" + tryHelp;
        QTest::newRow("unknown option")
            << QStringList{"--port", "COM1", "--fast"} << 64 << QByteArray()
            << "glowtick-sync: Unknown option 'fast'." + tryHelp;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const testing::SyncRun run = RunSync(Sync(), arguments);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out.left(out.size()), out);
        QCOMPARE(run.err, err);
    }

    // Every way the port can't be opened ends with the window's own message on stderr, exactly,
    // and status 1. No case reaches the machine's own serial ports: each COM number used is
    // either 0 or has an entry in the private device folder.
    void openFailures_data()
    {
        QTest::addColumn<SyncSetUp>("setup");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message"); // {folder}, {file}: the paths of this run
        const SyncSetUp nothing = [](OpenFixture&) {};
        const SyncSetUp null = [](OpenFixture& f) { f.folder.link(2, "/dev/null"); };
        const SyncSetUp file = [](OpenFixture& f) {
            QVERIFY(QFile(f.file).open(QIODevice::WriteOnly));
        };
        const SyncSetUp dangling = [](OpenFixture& f) { f.folder.link(2, f.file); };
        const SyncSetUp busy = [](OpenFixture& f) {
            f.folder.link(2, f.pty.slavePath());
            f.holder = testing::MakePort(2);
            f.holder->Open();
        };
        QTest::newRow("COM0") << nothing << QStringList{"--port", "COM0"}
                              << "Specified device not found (COM0).";
        QTest::newRow("path that does not exist")
            << nothing << QStringList{"--device", "{folder}/ttyNone"}
            << "Specified device not found ({folder}/ttyNone).";
        QTest::newRow("link to /dev/null")
            << null << QStringList{"--port", "com2"}
            << "Can't open specified device COM2 (Error 25, Inappropriate ioctl for device)";
        QTest::newRow("path of /dev/null")
            << nothing << QStringList{"--device", "/dev/null"}
            << "Can't open specified device /dev/null (Error 25, Inappropriate ioctl for device)";
        QTest::newRow("path of a regular file")
            << file << QStringList{"--device", "{file}"}
            << "Can't open specified device {file} (Error 25, Inappropriate ioctl for device)";
        QTest::newRow("path of a link to nothing (an unplugged adapter)")
            << dangling << QStringList{"--device", "{folder}/COM2"}
            << "Specified device not found ({folder}/COM2).";
        QTest::newRow("port held by another program")
            << busy << QStringList{"--port", "COM2"}
            << "Can't open specified device COM2 (Error 16, Device or resource busy)";
        QTest::newRow("path held by another program")
            << busy << QStringList{"--device", "{folder}/COM2"}
            << "Can't open specified device {folder}/COM2 (Error 16, Device or resource busy)";
    }

    void openFailures()
    {
        QFETCH(SyncSetUp, setup);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        OpenFixture f;
        setup(f);
        QVERIFY(!QTest::currentTestFailed());
        const auto fill = [&](QString text) {
            return text.replace(QLatin1String("{folder}"), f.folder.path())
                .replace(QLatin1String("{file}"), f.file);
        };
        for (QString& argument : arguments)
            argument = fill(argument);

        const testing::SyncRun run = RunSync(Sync(), arguments);
        QCOMPARE(QString::fromLocal8Bit(run.err), fill(message) + u'\n');
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        if (f.holder) {
            // The holder's line still works: the refused opening took nothing from it.
            f.holder->WriteText("b");
            QCOMPARE(f.pty.read(1), QByteArray("b"));
        }
    }

    // The device folder's refusals, as glowtick-sync reports them for --port.
    void folderRefusals_data() { testing::AddFolderRefusalRows(); }

    void folderRefusals()
    {
        QFETCH(testing::RefusalSetUp, refusal);
        DeviceFolder folder;
        testing::Pty pty;
        const testing::Refusal refused = refusal(folder, pty);
        if (!refused.skip.isEmpty())
            QSKIP(qPrintable(refused.skip));
        QVERIFY(!QTest::currentTestFailed());
        const testing::SyncRun run =
            RunSync(Sync(), {"--port", QStringLiteral("COM%1").arg(refused.portNum)});
        const QString err = QString::fromLocal8Bit(run.err);
        QCOMPARE(refused.permission ? err.section(u'\n', 0, 0) + u'\n' : err,
                 refused.shown + u'\n');
        if (refused.permission)
            QVERIFY2(err.section(u'\n', 1).startsWith(QLatin1String("Serial ports are for")),
                     qPrintable(err));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
    }

    // What the clock answers, or does not, decides the status and the one line printed.
    void answers_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line"); // a pattern for the whole line
        const QString synced =
            QStringLiteral("sent x\\d\\d:\\d\\d:\\d\\d,\\d{1,2} \\w{3} \\d{4}y, last byte left at "
                           "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}, ");
        QTest::newRow("acknowledged")
            << QStringList{} << QStringList{} << 0 << synced + "acknowledged: k";
        QTest::newRow("acknowledged, sent at once")
            << QStringList{} << QStringList{"--no-wait"} << 0 << synced + "acknowledged: k";
        QTest::newRow("no acknowledgement")
            << QStringList{"--silent"} << QStringList{"--timeout", "0.5"} << 2
            << synced + "no acknowledgement within 0.5 s";
        QTest::newRow("a date reply is no acknowledgement")
            << QStringList{"--date-reply"} << QStringList{"--read", "--timeout", "0.5"} << 2
            << "no time reply within 0.5 s, received: c\\d{6}";
        QTest::newRow("read: slow")
            << QStringList{"--offset", "-317"} << QStringList{"--read", "--quick"} << 0
            << "clock \\d\\d:\\d\\d:\\d\\d, computer \\d\\d:\\d\\d:\\d\\d: "
               "317 s slow";
        QTest::newRow("read: fast")
            << QStringList{"--offset", "42"} << QStringList{"--read", "--quick"} << 0
            << "clock \\d\\d:\\d\\d:\\d\\d, computer \\d\\d:\\d\\d:\\d\\d: "
               "42 s fast";
        QTest::newRow("read: reply in two pieces")
            << QStringList{"--offset", "-317", "--split", "300"} << QStringList{"--read", "--quick"}
            << 0 << "clock \\d\\d:\\d\\d:\\d\\d, computer \\d\\d:\\d\\d:\\d\\d: 317 s slow";
        QTest::newRow("read: no reply")
            << QStringList{"--silent"} << QStringList{"--read", "--timeout", "0.5"} << 2
            << "no time reply within 0.5 s";
    }

    void answers()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        DeviceFolder folder;
        SimProcess sim(simArguments);
        QVERIFY(sim.ready());
        // A read compares whole seconds: start early in a second, so that the clock's reading
        // and the reply's arrival (tens of ms apart at most) fall in the same one.
        WaitForPhase(0.1);
        const testing::SyncRun run = RunSync(Sync(), QStringList{"--port", "COM1"} + arguments);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, exitCode);
        const QString out = QString::fromLocal8Bit(run.out);
        QVERIFY2(QRegularExpression(QStringLiteral("^(%1)\\n$").arg(line)).match(out).hasMatch(),
                 qPrintable(out));
    }

    // The clock hangs up while the companion waits for its answer: the window's hang-up
    // message, status 1, and no answer line.
    void hangUpWhileWaiting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("sync") << QStringList{};
        QTest::newRow("read") << QStringList{"--read"};
    }

    void hangUpWhileWaiting()
    {
        QFETCH(QStringList, arguments);
        DeviceFolder folder;
        SimProcess sim({"--silent", "--hangup-after-commands", "1"});
        QVERIFY(sim.ready());
        const testing::SyncRun run =
            RunSync(Sync(), QStringList{"--port", "COM1", "--timeout", "10"} + arguments);
        QCOMPARE(run.err, QByteArray("COM1 went away: the device hung up or was unplugged.\n"));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
    }

    // On a pseudo-terminal (no line time) every sync command arrives within 5 ms of the whole
    // second it names minus its line time, run after run. Arriving early is a fault of the
    // reckoning and fails at once: the companion writes only once the computer's clock reads
    // the moment, and the simulated clock stamps the bytes after it has them, on the same clock,
    // so nothing arrives early but by the stamp's cut to whole microseconds (50 us allowed, for
    // the sums in floating point); arriving late can also be a loaded machine waking the
    // companion or the simulated clock late, so a late run is tried again, a few times. A fault
    // of the reckoning (the line time left out: 22 ms; the wrong second: 1 s) is late every time.
    void landsOnTheSecond()
    {
        DeviceFolder folder;
        const QString arrivals = folder.runtime() + QStringLiteral("/arrivals");
        SimProcess sim({"--arrivals", arrivals});
        QVERIFY(sim.ready());
        constexpr int kRuns = 20;
        constexpr int kTries = 6;
        QList<double> landed;
        QStringList late;
        qsizetype recorded = 0;
        for (int i = 0; i < kRuns; ++i) {
            for (int attempt = 1;; ++attempt) {
                const testing::SyncRun run = RunSync(Sync(), {"--port", "COM1"});
                QCOMPARE(run.err, QByteArray());
                QCOMPARE(run.exitCode, 0);
                const QList<QByteArray> lines = ReadFile(arrivals).trimmed().split('\n');
                QCOMPARE(lines.size(), ++recorded);
                const auto arrival = testing::ParseArrival(lines.constLast());
                QVERIFY2(arrival, lines.constLast().constData());
                const auto error = testing::LandingErrorMs(*arrival);
                QVERIFY2(error, lines.constLast().constData());
                QVERIFY2(*error > -0.05, qPrintable(QStringLiteral("%1 ms early").arg(-*error)));
                if (*error < 5.0) {
                    landed.append(*error);
                    break;
                }
                late.append(QStringLiteral("%1").arg(*error, 0, 'f', 3));
                QVERIFY2(attempt < kTries,
                         qPrintable(QStringLiteral("late %1 times in a row: %2 ms")
                                        .arg(kTries)
                                        .arg(late.join(QStringLiteral(", ")))));
            }
        }
        // Set on the second, the clock now reads in step with the computer.
        WaitForPhase(0.1);
        const testing::SyncRun read = RunSync(Sync(), {"--port", "COM1", "--read", "--quick"});
        QCOMPARE(read.exitCode, 0);
        QVERIFY2(read.out.endsWith(": on time\n"), read.out.constData());

        std::sort(landed.begin(), landed.end());
        qInfo("landing error over %d runs: min %.3f ms, median %.3f ms, max %.3f ms; tried again "
              "after %lld late: %s",
              kRuns, landed.first(), testing::Percentile(landed, 50), landed.last(),
              static_cast<long long>(late.size()),
              late.isEmpty() ? "none" : qPrintable(late.join(QStringLiteral(" ms, ")) + " ms"));
    }

    // The offset to the millisecond, over the second and both ways, within the uncertainty the
    // read states (and a millisecond for the simulated clock's own wake-up, which reads its time
    // when it gets to the bytes); recorded in the clock's history as it was printed.
    void readsTheOffsetToTheMillisecond_data()
    {
        QTest::addColumn<QString>("offset"); // glowtick-sim --offset
        QTest::addColumn<int>("delayMs");    // glowtick-sim --reply-delay-ms
        QTest::addColumn<double>("readsMs"); // what a read must find
        QTest::newRow("316.312 s slow") << "-316.312" << 0 << -316312.0;
        QTest::newRow("1 ms slow") << "-0.001" << 0 << -1.0;
        QTest::newRow("999 ms slow") << "-0.999" << 0 << -999.0;
        QTest::newRow("on the second") << "0" << 0 << 0.0;
        QTest::newRow("half a second fast") << "0.500" << 0 << 500.0;
        QTest::newRow("42.250 s fast") << "42.250" << 0 << 42250.0;
        // A clock that reads its time 20 ms after the ask's last byte seems 20 ms ahead.
        QTest::newRow("a clock slow to react") << "-1.000" << 20 << -980.0;
    }

    void readsTheOffsetToTheMillisecond()
    {
        QFETCH(QString, offset);
        QFETCH(int, delayMs);
        QFETCH(double, readsMs);
        DeviceFolder folder;
        StateFolder state;
        SimProcess sim({"--offset", offset, "--reply-delay-ms", QString::number(delayMs)});
        QVERIFY(sim.ready());
        const testing::SyncRun run = RunSync(Sync(), {"--port", "COM1", "--read"});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        const auto read = testing::ParseOffsetLine(run.out);
        QVERIFY2(read, run.out.constData());
        QVERIFY2(std::abs(read->ms - readsMs) <= read->uncertaintyMs + 1.0 &&
                     read->uncertaintyMs <= 10.0,
                 run.out.constData());
        const Records records = RecordsIn(state.history("COM1"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).action, QByteArray("read"));
        // The record to 0.1 ms, the line to 1 ms.
        QVERIFY2(std::abs(records.at(0).offset * 1000 - read->ms) <= 0.6, run.out.constData());
    }

    // The bracket from asks one after another through a second, the clock 300.5 ms slow: it
    // holds the truth and is as narrow as the asks are apart. A clock that read its time late
    // for one ask (its reply late beside the others') must not push the bracket past the truth;
    // one that reads late every time seems that much fast.
    void bracketHoldsTheTruth_data()
    {
        QTest::addColumn<int>("lateAsk");    // which ask was read late; -1: none
        QTest::addColumn<int>("lateUs");     // by how much
        QTest::addColumn<int>("everyAskUs"); // every ask read this late
        QTest::addColumn<double>("seemsMs"); // what the bracket must hold
        QTest::newRow("all read at once") << -1 << 0 << 0 << -300.5;
        QTest::newRow("read 9 ms late just before the turnover") << 23 << 9000 << 0 << -300.5;
        QTest::newRow("read 9 ms late just after the turnover") << 24 << 9000 << 0 << -300.5;
        QTest::newRow("every ask read 20 ms late") << -1 << 0 << 20000 << -280.5;
    }

    void bracketHoldsTheTruth()
    {
        QFETCH(int, lateAsk);
        QFETCH(int, lateUs);
        QFETCH(int, everyAskUs);
        QFETCH(double, seemsMs);
        using std::chrono::microseconds;
        const Nanoseconds second(1'797'500'000LL * kNs);
        const Nanoseconds offset = -microseconds(300'500);
        const Nanoseconds replyLine = std::chrono::nanoseconds(7 * 10 * kNs / 9600);
        std::vector<companion::AnsweredAsk> asks;
        for (int i = 0; i < 80; ++i) {
            const Nanoseconds at = second + microseconds(5000 + i * 12'500);
            const Nanoseconds read = at + microseconds(everyAskUs + (i == lateAsk ? lateUs : 0));
            const qint64 clockSecond =
                std::chrono::floor<std::chrono::seconds>(read + offset).count();
            companion::AnsweredAsk ask;
            ask.ask = {at, at + microseconds(20), int(clockSecond % 86400)};
            ask.replyComplete = read + replyLine + microseconds(4200); // a UART's hold-back
            asks.push_back(ask);
        }
        companion::OffsetSearch search{Nanoseconds(0)};
        for (const companion::Ask& ask :
             companion::Widened(asks, replyLine, std::chrono::milliseconds(1)))
            QVERIFY(search.Add(ask));
        const double low = double(search.Low().count()) / 1e6;
        const double high = double(search.High().count()) / 1e6;
        QVERIFY2(low <= seemsMs && seemsMs < high && high - low <= 22.0,
                 qPrintable(QStringLiteral("%1 .. %2 ms").arg(low).arg(high)));
    }

    // A clock 2000 ppm fast gains 60 ms in 30 s: the history's readings show the rate within
    // a tenth.
    void driftShowsInTheHistory()
    {
        DeviceFolder folder;
        StateFolder state;
        SimProcess sim({"--offset", "-0.400", "--drift-ppm", "2000"});
        QVERIFY(sim.ready());
        const QDateTime start = QDateTime::currentDateTimeUtc();
        while (start.secsTo(QDateTime::currentDateTimeUtc()) < 30) {
            const testing::SyncRun run = RunSync(Sync(), {"--port", "COM1", "--read"});
            QCOMPARE(run.exitCode, 0);
        }
        const testing::SyncRun drift = RunSync(Sync(), {"--port", "COM1", "--drift"});
        QCOMPARE(drift.err, QByteArray());
        QCOMPARE(drift.exitCode, 0);
        static const QRegularExpression line(QStringLiteral(
            "^COM1: [0-9.]+ s/day fast \\(([0-9.]+) ppm\\), from (\\d+) readings over ([0-9.]+) "
            "s; now [0-9.]+ s slow, a second off in .*\\n$"));
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(drift.out));
        QVERIFY2(match.hasMatch(), drift.out.constData());
        qInfo("%s", drift.out.trimmed().constData());
        QVERIFY2(std::abs(match.captured(1).toDouble() - 2000) <= 200, drift.out.constData());
        QVERIFY(match.captured(2).toInt() >= 5);
    }

    // The rate: a least-squares line through the readings since the last sync (an unanswered
    // sync counts as one: it may have set the clock), each weighed by its uncertainty.
    void driftFit_data()
    {
        QTest::addColumn<Records>("records");
        QTest::addColumn<int>("readings"); // 0: no rate can be told
        QTest::addColumn<double>("ppm");
        QTest::addColumn<QByteArray>("line"); // how its line begins
        const Records dayApart{At("2026-12-01T03:30:00.000Z", -0.5, 0.001, "read"),
                               At("2026-12-02T03:30:00.000Z", 1.5, 0.001, "read")};
        QTest::newRow("2 s gained in a day")
            << dayApart << 2 << 23.148
            << QByteArray("COM1: 2.000 s/day fast (23.1 ppm), from 2 "
                          "readings over 24.0 h; now ");
        QTest::newRow("what came before the last sync is left out")
            << Records{At("2026-11-01T00:00:00.000Z", 9, 0.001, "read"),
                       At("2026-11-20T00:00:00.000Z", -40, 0.001, "read"),
                       At("2026-11-30T12:00:00.000Z", 0, 0.001, "sync")} +
                   dayApart
            << 2 << 23.148 << QByteArray("COM1: 2.000 s/day fast");
        QTest::newRow("losing time, verified and quick readings count")
            << Records{At("2026-12-01T00:00:00.000Z", 0, 0.0001, "sync"),
                       At("2026-12-01T00:00:05.000Z", 0.0, 0.001, "verify"),
                       At("2026-12-11T00:00:05.000Z", -30.0, 1.0, "quick"),
                       At("2026-12-21T00:00:05.000Z", -60.0, 0.001, "read")}
            << 3 << -34.722
            << QByteArray("COM1: 3.000 s/day slow (34.7 ppm), from 3 readings "
                          "over 20.0 days; now ");
        QTest::newRow("a quick reading weighs little beside millisecond ones")
            << Records{At("2026-12-01T00:00:00.000Z", 0.0, 0.001, "read"),
                       At("2026-12-01T12:00:00.000Z", 1.0, 1.0, "quick"),
                       At("2026-12-02T00:00:00.000Z", 0.0864, 0.001, "read")}
            << 3 << 1.0 << QByteArray("COM1: 0.086 s/day fast (1.0 ppm)");
        QTest::newRow("one reading since the sync")
            << Records{dayApart.at(0), At("2026-12-01T04:00:00.000Z", 0, 0.001, "unanswered"),
                       dayApart.at(1)}
            << 0 << 0.0 << QByteArray();
        QTest::newRow("two readings at one moment")
            << Records{dayApart.at(0), dayApart.at(0)} << 0 << 0.0 << QByteArray();
    }

    void driftFit()
    {
        QFETCH(Records, records);
        QFETCH(int, readings);
        QFETCH(double, ppm);
        QFETCH(QByteArray, line);
        const QDateTime now = records.constLast().utc.addSecs(3600);
        const auto drift = companion::FitDrift(records, now);
        QCOMPARE(drift.has_value(), readings > 0);
        if (!drift)
            return;
        QCOMPARE(drift->readings, readings);
        QVERIFY2(std::abs(drift->rate * 1e6 - ppm) < std::abs(ppm) * 0.01 + 0.001,
                 qPrintable(QString::number(drift->rate * 1e6)));
        const QByteArray shown = companion::DriftLine(QStringLiteral("COM1"), *drift, now);
        QVERIFY2(shown.startsWith(line), shown.constData());
    }

    // Two runs appending at once lose nothing and mix no lines: every record is read back
    // whole, once.
    void historyTakesTwoWritersAtOnce()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/state/glowtick/COM1.tsv");
        constexpr int kEach = 400;
        const auto writer = [&](int first) {
            for (int i = first; i < first + kEach; ++i) {
                const companion::Record record =
                    At("2026-12-17T10:00:00.000Z", i / 1000.0, 0.001, "read");
                QString error = companion::AppendRecord(file, QStringLiteral("COM1"), record);
                if (!error.isEmpty())
                    qFatal("%s", qPrintable(error));
            }
        };
        std::thread one(writer, 0);
        std::thread two(writer, kEach);
        one.join();
        two.join();
        const companion::History history = companion::ReadHistory(file);
        QCOMPARE(history.warnings, QStringList());
        std::set<long> seen;
        for (const companion::Record& record : history.records)
            seen.insert(std::lround(record.offset * 1000));
        QCOMPARE(history.records.size(), 2 * kEach);
        QCOMPARE(seen.size(), std::size_t(2 * kEach));
        QCOMPARE(ReadFile(file).count("# glowtick-sync history of COM1"), 1);
    }

    // A damaged or foreign line is skipped with a warning that names it; the rest still tell
    // the drift.
    void damagedHistoryLinesAreSkipped()
    {
        StateFolder state;
        QVERIFY(QDir().mkpath(QFileInfo(state.history("COM1")).path()));
        QFile file(state.history("COM1"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# a note\n"
                   "2026-12-01T03:30:00.000Z\t-0.5000\t0.0010\tread\n"
                   "2026-12-01T15:30:00.000Z\t-0.4\n"
                   "gnuplot was here\n"
                   "2026-12-01T16:30:00.000Z 0.1 0.001 reset\n"
                   "2026-12-01T17:30:00.000Z\tslow\t0.0010\tread\n"
                   "\n"
                   "2026-12-02T03:30:00.000Z  1.5000  0.0010  read"); // cut short: no line end
        file.close();
        const testing::SyncRun run = RunSync(Sync(), {"--port", "COM1", "--drift"});
        QCOMPARE(run.exitCode, 0);
        const QString file1 = state.history("COM1");
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("glowtick-sync: %1 line 3 is not a record, skipped: "
                                "2026-12-01T15:30:00.000Z\\x09-0.4\n"
                                "glowtick-sync: %1 line 4 is not a record, skipped: gnuplot was "
                                "here\n"
                                "glowtick-sync: %1 line 5 is not a record, skipped: "
                                "2026-12-01T16:30:00.000Z 0.1 0.001 reset\n"
                                "glowtick-sync: %1 line 6 is not a record, skipped: "
                                "2026-12-01T17:30:00.000Z\\x09slow\\x090.0010\\x09read\n")
                     .arg(file1));
        QVERIFY2(run.out.startsWith("COM1: 2.000 s/day fast (23.1 ppm), from 2 readings over "
                                    "24.0 h; now "),
                 run.out.constData());
    }

    // A clock behind a /dev/serial/by-id name keeps its history under that name, by whichever
    // of its names it is reached.
    void historyGoesByTheByIdName()
    {
        DeviceFolder folder;
        StateFolder state;
        SimProcess sim({"--offset", "-5"});
        QVERIFY(sim.ready());
        const QString pts = sim.readyLine().section(u' ', 2, 2).chopped(1); // "/dev/pts/N,"
        QVERIFY2(pts.startsWith(QLatin1String("/dev/pts/")), qPrintable(sim.readyLine()));
        const QString byId = folder.runtime() + QStringLiteral("/by-id");
        QVERIFY(QDir().mkpath(byId));
        QVERIFY(QFile::link(pts, byId + QStringLiteral("/usb-Glowtick_Nixie-if00")));
        qputenv("GLOWTICK_BY_ID_DIR", QFile::encodeName(byId));
        const auto unset = qScopeGuard([] { qunsetenv("GLOWTICK_BY_ID_DIR"); });
        QCOMPARE(RunSync(Sync(), {"--port", "COM1", "--read", "--quick"}).exitCode, 0);
        QCOMPARE(RunSync(Sync(), {"--device", pts, "--read", "--quick"}).exitCode, 0);
        const Records records = RecordsIn(state.history("usb-Glowtick_Nixie-if00"));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(1).action, QByteArray("quick"));
        QCOMPARE(records.at(1).offset, -5.0);
        QVERIFY(!QFile::exists(state.history("COM1")));
    }

    // A companion held up past its send moment (here stopped, as a loaded machine can hold it)
    // sends for a later second, on time, or after kLateTries late wake-ups says so and sends
    // nothing at all.
    void lateWakeChoosesTheNextSecond_data()
    {
        QTest::addColumn<int>("holdUps");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("held up once") << 1 << 0;
        QTest::newRow("held up twice") << 2 << 0;
        QTest::newRow("held up every time") << 4 << 3;
    }

    void lateWakeChoosesTheNextSecond()
    {
        QFETCH(int, holdUps);
        QFETCH(int, exitCode);
        DeviceFolder folder;
        StateFolder state;
        const QString arrivals = folder.runtime() + QStringLiteral("/arrivals");
        SimProcess sim({"--arrivals", arrivals});
        QVERIFY(sim.ready());
        // Started 0.2 s into a second S: it plans S + 1 and sleeps until S + 0.978. It is
        // stopped at S + 0.5 and let go at S + 1.3, late; again at S + 1.5 and S + 2.3, ...
        const qint64 second = WaitForNextPhase(0.2);
        SyncProcess sync({"--port", "COM1"});
        QVERIFY(sync.opened(folder.lockFolder()));
        for (int i = 0; i < holdUps; ++i) {
            WaitUntilMs((second + i) * 1000 + 500);
            ::kill(sync.pid(), SIGSTOP);
            WaitUntilMs((second + i + 1) * 1000 + 300);
            ::kill(sync.pid(), SIGCONT);
        }
        const testing::SyncRun run = sync.finish();
        QCOMPARE(run.exitCode, exitCode);
        const QList<QByteArray> lines = ReadFile(arrivals).trimmed().split('\n');
        if (exitCode != 0) {
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^glowtick-sync: woke up too late to send on the "
                                        "second 4 times \\(last \\d+\\.\\d ms late\\); the "
                                        "clock was not set\\n$"))
                         .match(QString::fromUtf8(run.err))
                         .hasMatch(),
                     run.err.constData());
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(ReadFile(arrivals), QByteArray());
            QVERIFY(!QFile::exists(state.history("COM1")));
            return;
        }
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(lines.size(), 1);
        const auto arrival = testing::ParseArrival(lines.at(0));
        QVERIFY(arrival);
        const auto error = testing::LandingErrorMs(*arrival);
        QVERIFY2(error && *error > -5.0 && *error < 5.0, lines.at(0).constData());
        // Sent after the last hold-up, for a second it could still reach.
        QVERIFY2(arrival->at > double(second + holdUps) + 0.3, lines.at(0).constData());
    }

    // SIGINT, SIGTERM and SIGHUP, whatever the companion is waiting for: it ends with 128 +
    // the signal, says nothing about the clock, leaves no lock file, and sends nothing more.
    void signalsEndItCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("afterMs"); // after the port is open
        QTest::newRow("SIGINT waiting for the second")
            << SIGINT << QStringList{} << QStringList{} << 50;
        QTest::newRow("SIGTERM waiting for the second")
            << SIGTERM << QStringList{} << QStringList{} << 50;
        QTest::newRow("SIGINT waiting for the acknowledgement")
            << SIGINT << QStringList{"--silent"} << QStringList{"--timeout", "20"} << 1500;
        QTest::newRow("SIGHUP waiting for the acknowledgement")
            << SIGHUP << QStringList{"--silent"} << QStringList{"--timeout", "20"} << 1500;
        QTest::newRow("SIGTERM while measuring")
            << SIGTERM << QStringList{} << QStringList{"--read"} << 1500;
        QTest::newRow("SIGHUP while verifying")
            << SIGHUP << QStringList{} << QStringList{"--verify"} << 2500;
        QTest::newRow("SIGHUP, sync sent at once")
            << SIGHUP << QStringList{"--silent"} << QStringList{"--no-wait", "--timeout", "20"}
            << 0;
    }

    void signalsEndItCleanly()
    {
        QFETCH(int, signal);
        QFETCH(QStringList, simArguments);
        QFETCH(QStringList, arguments);
        QFETCH(int, afterMs);
        DeviceFolder folder;
        StateFolder state;
        const QString arrivals = folder.runtime() + QStringLiteral("/arrivals");
        SimProcess sim(simArguments + QStringList{"--arrivals", arrivals});
        QVERIFY(sim.ready());
        // Early in a second, so that a sync still sleeps towards the next one at the signal.
        WaitForNextPhase(0.1);
        SyncProcess sync(QStringList{"--port", "COM1"} + arguments);
        QVERIFY(sync.opened(folder.lockFolder()));
        QTest::qWait(afterMs);
        // A command sent at once is on the line already: the signal comes while the companion
        // waits for the answer, once the clock has the whole command.
        if (arguments.contains(QLatin1String("--no-wait")))
            QTRY_VERIFY_WITH_TIMEOUT(!ReadFile(arrivals).isEmpty(), 5000);
        const QByteArray before = ReadFile(arrivals);
        ::kill(sync.pid(), signal);
        const testing::SyncRun run = sync.finish();
        QCOMPARE(run.exitCode, 128 + signal);
        QCOMPARE(run.err, QByteArray());
        if (!arguments.contains(QLatin1String("--verify")))
            QCOMPARE(run.out, QByteArray());
        QCOMPARE(QDir(folder.lockFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QTest::qWait(100);
        QCOMPARE(ReadFile(arrivals), before);
        if (afterMs < 500 && !arguments.contains(QLatin1String("--no-wait")))
            QCOMPARE(before, QByteArray());
    }

    // A port the user may not open: the window's message, and the group that may.
    void permissionDeniedNamesTheGroup()
    {
        if (::geteuid() == 0)
            QSKIP("root may open any device");
        DeviceFolder folder;
        testing::Pty pty;
        folder.link(2, pty.slavePath());
        QVERIFY(::chmod(QFile::encodeName(pty.slavePath()).constData(), 0) == 0);
        struct stat info {
        };
        QVERIFY(::stat(QFile::encodeName(pty.slavePath()).constData(), &info) == 0);
        const struct group* group = ::getgrgid(info.st_gid);
        const QString name = group != nullptr && info.st_gid != 0
                                 ? QString::fromLocal8Bit(group->gr_name)
                                 : QStringLiteral("dialout");
        const testing::SyncRun run = RunSync(Sync(), {"--port", "COM2", "--read", "--quick"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(QString::fromLocal8Bit(run.err),
                 QStringLiteral("Can't open specified device COM2 (Error 13, Permission "
                                "denied)\nSerial ports are for members of the group '%1': add "
                                "yourself with 'sudo adduser $USER %1', then log out and in "
                                "again.\n")
                     .arg(name));
    }

private:
    std::unique_ptr<StateFolder> m_state;
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
