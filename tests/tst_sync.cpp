// SPDX-License-Identifier: MIT
// glowtick-sync itself, as a process, against the simulated clock on pseudo-terminals in a
// private device folder: what needs the real program and the real line (the command line and
// its statuses, the openings and their refusals, the lock, signals, the history files, one sync
// and one read end to end, replies cut by the adapters). Its policies and reckoning are tested
// on a simulated computer and clock in tst_sync_session.cpp. Runs with LC_ALL=C, so the texts
// are "HH:mm:ss" and "d MMM yyyy".
#include "comm/vacomm.h"
#include "sync/clockstate.h"
#include "sync/history.h"
#include "sync/texts.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "tests/support/refusals.h"
#include "tests/support/simprocess.h"
#include "tests/support/sync.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

using testing::DeviceFolder;
using testing::SimProcess;

namespace
{

// The computer's own clock is not what most of these tests are about, and this machine's may
// well be unsynchronized: a run that sets the clock says --force, and its line may end with the
// words --force adds then (kFromUnsynchronized, a pattern).
QStringList Forced(const QStringList& arguments)
{
    for (const char* option :
         {"--read", "--drift", "--help", "-h", "--version", "--wait-sync", "--force"}) {
        if (arguments.contains(QLatin1String(option)))
            return arguments;
    }
    return arguments + QStringList{"--force"};
}
const QString kFromUnsynchronized =
    QStringLiteral("(; (set|sent) from an unsynchronized computer)?");

testing::SyncRun RunSync(const QString& program, const QStringList& arguments, int ms = 20000)
{
    return testing::RunSync(program, Forced(arguments), ms);
}

// Whether the kernel says this computer's clock is synchronized (sync/clockstate.h's rule).
bool ComputerSynchronized()
{
    timex tx{};
    return ::ntp_adjtime(&tx) != -1 &&
           std::chrono::microseconds(tx.maxerror) < companion::kUnsynchronizedBound;
}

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
        m_process.start(Sync(), Forced(arguments));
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

// Waits until the computer's clock is `fraction` into the second after the one it is in.
qint64 WaitForNextPhase(double fraction)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 at = (now / 1000 + 1) * 1000 + qint64(fraction * 1000);
    QTest::qWait(int(at - now));
    return at / 1000;
}

using Records = QList<companion::Record>;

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
                                            "[--read [--quick] | --drift | --verify] [--no-wait | "
                                            "--strict] [--timeout SECONDS] [--wait-sync "
                                            "SECONDS | --force]\n")
                              << QByteArray();
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QByteArray("glowtick-sync 1.0\n") << QByteArray();
        QTest::newRow("--force with --read")
            << QStringList{"--port", "COM1", "--read", "--force"} << 64 << QByteArray()
            << "glowtick-sync: --wait-sync and --force are for setting the clock" + tryHelp;
        QTest::newRow("--force with --wait-sync")
            << QStringList{"--port", "COM1", "--force", "--wait-sync", "5"} << 64 << QByteArray()
            << "glowtick-sync: --force sets the clock at once: give it or --wait-sync" + tryHelp;
        QTest::newRow("--wait-sync below 0")
            << QStringList{"--port", "COM1", "--wait-sync", "-1"} << 64 << QByteArray()
            << "glowtick-sync: --wait-sync wants a number of seconds from 0 to 86400, not '-1'" +
                   tryHelp;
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
        QTest::newRow("--drift with --no-wait")
            << QStringList{"--port", "COM1", "--drift", "--no-wait"} << 64 << QByteArray()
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
        const SyncSetUp linkedFile = [](OpenFixture& f) {
            QVERIFY(QFile(f.file).open(QIODevice::WriteOnly));
            f.folder.link(2, f.file);
        };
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
            << "Can't open specified device {file} (Error 25, Inappropriate ioctl for device)\n"
               "{file} is a regular file, not a serial port.";
        QTest::newRow("path of a link to nothing (an unplugged adapter)")
            << dangling << QStringList{"--device", "{folder}/COM2"}
            << "Specified device not found ({folder}/COM2).\n"
               "The link {folder}/COM2 points to {file}, which does not exist.";
        QTest::newRow("COM link to a regular file")
            << linkedFile << QStringList{"--port", "COM2"}
            << "Can't open specified device COM2 (Error 25, Inappropriate ioctl for device)\n"
               "The link {folder}/COM2 leads to {file}, which is a regular file, not a serial "
               "port.";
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
        const QString printed = refused.commandLine.isEmpty() ? refused.shown : refused.commandLine;
        QCOMPARE(QString::fromLocal8Bit(run.err), printed + u'\n');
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
        // A machine too busy to wake on time sends late and says how late.
        const QString synced =
            QStringLiteral("sent x\\d\\d:\\d\\d:\\d\\d,\\d{1,2} \\w{3} \\d{4}y, last byte left at "
                           "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}, (\\d+\\.\\d ms late, )?");
        QTest::newRow("acknowledged") << QStringList{} << QStringList{} << 0
                                      << synced + "acknowledged: k" + kFromUnsynchronized;
        QTest::newRow("acknowledged, sent at once")
            << QStringList{} << QStringList{"--no-wait"} << 0
            << synced + "acknowledged: k" + kFromUnsynchronized;
        QTest::newRow("no acknowledgement")
            << QStringList{"--silent"} << QStringList{"--timeout", "0.5"} << 2
            << synced + "no acknowledgement within 0.5 s" + kFromUnsynchronized;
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
        // An FTDI adapter's 16 ms flush can cut a reply after its sixth byte.
        QTest::newRow("read: reply cut after its sixth byte, through an FTDI adapter")
            << QStringList{"--offset", "-317", "--adapter",  "ftdi",
                           "--split",  "16",   "--split-at", "6"}
            << QStringList{"--read", "--quick"} << 0
            << "clock \\d\\d:\\d\\d:\\d\\d, computer \\d\\d:\\d\\d:\\d\\d: 317 s slow";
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
    // message and status 1; a sync command that was written is still told, and recorded as
    // unanswered (the clock may have taken it), a read says nothing more.
    void hangUpWhileWaiting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("out"); // a pattern
        QTest::addColumn<QByteArray>("action");
        QTest::newRow("sync")
            << QStringList{}
            << "sent x\\d\\d:\\d\\d:\\d\\d,\\d{1,2} \\w{3} \\d{4}y, last byte left at "
               "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}, (\\d+\\.\\d ms late, )?no acknowledgement" +
                   kFromUnsynchronized + "\n"
            << QByteArray("unanswered");
        QTest::newRow("read") << QStringList{"--read"} << QString() << QByteArray();
    }

    void hangUpWhileWaiting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        QFETCH(QByteArray, action);
        DeviceFolder folder;
        StateFolder state;
        SimProcess sim({"--silent", "--hangup-after-commands", "1"});
        QVERIFY(sim.ready());
        const testing::SyncRun run =
            RunSync(Sync(), QStringList{"--port", "COM1", "--timeout", "10"} + arguments);
        QCOMPARE(run.err, QByteArray("COM1 went away: the device hung up or was unplugged.\n"));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^%1$").arg(out))
                     .match(QString::fromLocal8Bit(run.out))
                     .hasMatch(),
                 run.out.constData());
        const Records records = RecordsIn(state.history("COM1"));
        QCOMPARE(records.size(), action.isEmpty() ? 0 : 1);
        if (!action.isEmpty())
            QCOMPARE(records.at(0).action, action);
    }

    // A sync end to end, on a pseudo-terminal (no line time): the command's last byte reaches
    // the clock at the whole second it names minus its line time, never before it, and as late
    // as the companion says and records (its history's offset, to 0.1 ms). The clock's side adds
    // its own wake-up, which a loaded machine can delay: a run whose lateness does not match
    // within 5 ms is tried again, a few times. A fault of the reckoning (the line time left out:
    // 22 ms; the wrong second: 1 s; a moment told from the wrong reading) misses every time.
    void landsOnTheSecond()
    {
        DeviceFolder folder;
        StateFolder state;
        const QString arrivals = folder.runtime() + QStringLiteral("/arrivals");
        SimProcess sim({"--arrivals", arrivals});
        QVERIFY(sim.ready());
        constexpr int kTries = 6;
        QStringList missed;
        for (int attempt = 1;; ++attempt) {
            const testing::SyncRun run = RunSync(Sync(), {"--port", "COM1"});
            QCOMPARE(run.exitCode, 0);
            const QList<QByteArray> lines = ReadFile(arrivals).trimmed().split('\n');
            QCOMPARE(lines.size(), attempt);
            const auto arrival = testing::ParseArrival(lines.constLast());
            QVERIFY2(arrival, lines.constLast().constData());
            const auto error = testing::LandingErrorMs(*arrival);
            QVERIFY2(error, lines.constLast().constData());
            // Never early: the companion writes once the computer's clock reads the moment, and
            // the simulated clock stamps the bytes after it has them, on the same clock; only the
            // stamp's cut to whole microseconds and the sums in floating point show (50 us).
            QVERIFY2(*error > -0.05, qPrintable(QStringLiteral("%1 ms early").arg(-*error)));
            const Records records = RecordsIn(state.history("COM1"));
            QCOMPARE(records.size(), attempt);
            QCOMPARE(records.constLast().action, QByteArray("sync"));
            const double said = -records.constLast().offset * 1000;
            if (std::abs(*error - said) <= 5.0)
                break;
            missed.append(QStringLiteral("%1 ms, said %2 ms").arg(*error, 0, 'f', 3).arg(said));
            QVERIFY2(attempt < kTries, qPrintable(QStringLiteral("missed %1 times in a row: %2")
                                                      .arg(kTries)
                                                      .arg(missed.join(QStringLiteral("; ")))));
        }
        // Set on the second, the clock now reads in step with the computer.
        WaitForPhase(0.1);
        const testing::SyncRun read = RunSync(Sync(), {"--port", "COM1", "--read", "--quick"});
        QCOMPARE(read.exitCode, 0);
        QVERIFY2(read.out.endsWith(": on time\n"), read.out.constData());
    }

    // A read end to end: the offset within the uncertainty the read states (and a millisecond
    // for the simulated clock's own wake-up, which reads its time when it gets to the bytes),
    // recorded in the clock's history as it was printed. The uncertainty's bound is one a busy
    // machine meets; how narrow a read gets is the simulated clock's test (tst_sync_session) and
    // the benchmark's figure (bench/sync_offset).
    void readsTheOffsetToTheMillisecond_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<double>("readsMs"); // what a read must find
        // Through an Arduino's USB bridge, each reply cut after its sixth byte.
        QTest::newRow("317.250 s slow, replies cut after their sixth byte, through an Uno")
            << QStringList{"--offset", "-317.250", "--adapter",  "uno",
                           "--split",  "5",        "--split-at", "6"}
            << -317250.0;
    }

    void readsTheOffsetToTheMillisecond()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(double, readsMs);
        DeviceFolder folder;
        StateFolder state;
        SimProcess sim(simArguments);
        QVERIFY(sim.ready());
        const testing::SyncRun run = RunSync(Sync(), {"--port", "COM1", "--read"});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        const auto read = testing::ParseOffsetLine(run.out);
        QVERIFY2(read, run.out.constData());
        QVERIFY2(std::abs(read->ms - readsMs) <= read->uncertaintyMs + 1.0 &&
                     read->uncertaintyMs <= 50.0,
                 run.out.constData());
        const Records records = RecordsIn(state.history("COM1"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).action, QByteArray("read"));
        // The record to 0.1 ms, the line to 0.1 ms or 1 ms.
        QVERIFY2(std::abs(records.at(0).offset * 1000 - read->ms) <= 0.6, run.out.constData());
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
        QVERIFY2(run.out.startsWith("COM1: 2.000 s/day fast (23.1 ppm \xc2\xb1"
                                    "0.0 ppm; against true time unknown), from 2 readings over "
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

    // On a computer whose kernel says its clock is unsynchronized (as this machine class's
    // does, with no time service), a sync waits out --wait-sync, then refuses: status 6, the
    // reason and what to do on standard error, nothing sent (the port not even opened), a
    // record. --force sets the clock and says from what.
    void refusedOnAnUnsynchronizedComputer()
    {
        if (ComputerSynchronized())
            QSKIP("this computer's clock is synchronized: the refusal is for the simulated "
                  "computer's rows (tst_sync_session)");
        DeviceFolder folder;
        StateFolder state;
        const QString arrivals = folder.runtime() + QStringLiteral("/arrivals");
        SimProcess sim({"--arrivals", arrivals});
        QVERIFY(sim.ready());
        QElapsedTimer waited;
        waited.start();
        const testing::SyncRun run = RunSync(Sync(), {"--port", "COM1", "--wait-sync", "2"});
        QVERIFY2(waited.elapsed() >= 1900, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(run.exitCode, 6);
        QCOMPARE(run.out, QByteArray());
        const QList<QByteArray> err = run.err.trimmed().split('\n');
        QCOMPARE(err.size(), 2);
        QVERIFY2(err.at(0).startsWith("glowtick-sync: the computer's clock is not synchronized "
                                      "(the kernel's clock state: maximum error ") &&
                     err.at(0).endsWith("); waiting up to 2.0 s for its time service"),
                 err.at(0).constData());
        QVERIFY2(err.at(1).endsWith("), so the clock was not set from it: start or fix the "
                                    "computer's time service (chrony, systemd-timesyncd, ntpd), "
                                    "or give --force to set the clock from this computer's time "
                                    "anyway"),
                 err.at(1).constData());
        QCOMPARE(ReadFile(arrivals), QByteArray());
        Records records = RecordsIn(state.history("COM1"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).action, QByteArray("refused"));
        QVERIFY(!records.at(0).computerBound);

        const testing::SyncRun forced = RunSync(Sync(), {"--port", "COM1", "--force"});
        QCOMPARE(forced.exitCode, 0);
        QVERIFY2(forced.out.endsWith(", acknowledged: k; set from an unsynchronized computer\n"),
                 forced.out.constData());
        QCOMPARE(ReadFile(arrivals).count('\n'), 1);
        records = RecordsIn(state.history("COM1"));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(1).action, QByteArray("sync"));
    }

    // The history's name is fixed when the port opens: a by-id clock that hangs up while a sync
    // waits for its acknowledgement (its pseudo-terminal and COM1 link gone by the time the
    // record is written) has the "unanswered" record in the same file as the read before it.
    void aByIdClockThatHangsUpKeepsItsHistory()
    {
        DeviceFolder folder;
        StateFolder state;
        const QString byId = folder.runtime() + QStringLiteral("/by-id");
        const QString link = byId + QStringLiteral("/usb-Glowtick_Nixie-if00");
        QVERIFY(QDir().mkpath(byId));
        qputenv("GLOWTICK_BY_ID_DIR", QFile::encodeName(byId));
        const auto unset = qScopeGuard([] { qunsetenv("GLOWTICK_BY_ID_DIR"); });
        // The adapter's by-id link leads to whichever pseudo-terminal the clock has now.
        const auto plugIn = [&](SimProcess& sim) {
            const QString pts = sim.readyLine().section(u' ', 2, 2).chopped(1);
            QFile::remove(link);
            return QFile::link(pts, link);
        };
        {
            SimProcess sim({"--offset", "-5"});
            QVERIFY(sim.ready());
            QVERIFY(plugIn(sim));
            QCOMPARE(RunSync(Sync(), {"--port", "COM1", "--read", "--quick"}).exitCode, 0);
        }
        SimProcess sim({"--silent", "--hangup-after-commands", "1"});
        QVERIFY(sim.ready());
        QVERIFY(plugIn(sim));
        const testing::SyncRun run = RunSync(Sync(), {"--port", "COM1", "--timeout", "10"});
        QCOMPARE(run.err, QByteArray("COM1 went away: the device hung up or was unplugged.\n"));
        QCOMPARE(run.exitCode, 1);
        const Records records = RecordsIn(state.history("usb-Glowtick_Nixie-if00"));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).action, QByteArray("quick"));
        QCOMPARE(records.at(1).action, QByteArray("unanswered"));
        QVERIFY(!QFile::exists(state.history("COM1")));
    }

    // SIGINT, SIGTERM and SIGHUP, whatever the companion is waiting for: it ends with 128 +
    // the signal, says nothing about the clock but a command it wrote, leaves no lock file, and
    // sends nothing more.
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
        // A command it wrote is told, and recorded as unanswered: the clock may have taken it.
        const bool written = !before.isEmpty() && !arguments.contains(QLatin1String("--read"));
        if (written && !arguments.contains(QLatin1String("--verify"))) {
            QVERIFY2(run.out.startsWith("sent x") &&
                         QRegularExpression(", no acknowledgement" + kFromUnsynchronized + "\n$")
                             .match(QString::fromLocal8Bit(run.out))
                             .hasMatch() &&
                         run.out.count('\n') == 1,
                     run.out.constData());
            const Records records = RecordsIn(state.history("COM1"));
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.at(0).action, QByteArray("unanswered"));
        } else if (!written) {
            QCOMPARE(run.out, QByteArray());
            QVERIFY(!QFile::exists(state.history("COM1")));
        }
        QCOMPARE(QDir(folder.lockFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QTest::qWait(100);
        QCOMPARE(ReadFile(arrivals), before);
        if (afterMs < 500 && !arguments.contains(QLatin1String("--no-wait")))
            QCOMPARE(before, QByteArray());
    }

    // A port the user may not open: the window's message, and the group that may use it, or,
    // when no group may, that joining one does not help. (The owner's bits come first: with
    // 0060 the owner is refused what the group may do.)
    void permissionDeniedNamesTheGroup_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("hint"); // %1: the device's group
        QTest::newRow("for its group")
            << 0060
            << "Serial ports are for members of the group '%1': add yourself with 'sudo adduser "
               "$USER %1', then log out and in again.";
        QTest::newRow("for nobody")
            << 0
            << "Joining a group does not help: the device's group is '%1' and its mode 0000; a "
               "udev rule that gives it a group of users (GROUP=, MODE=) can.";
    }

    void permissionDeniedNamesTheGroup()
    {
        QFETCH(int, mode);
        QFETCH(QString, hint);
        if (::geteuid() == 0)
            QSKIP("root may open any device");
        DeviceFolder folder;
        testing::Pty pty;
        folder.link(2, pty.slavePath());
        QVERIFY(::chmod(QFile::encodeName(pty.slavePath()).constData(), mode_t(mode)) == 0);
        struct stat info {
        };
        QVERIFY(::stat(QFile::encodeName(pty.slavePath()).constData(), &info) == 0);
        const struct group* group = ::getgrgid(info.st_gid);
        const QString name = group != nullptr ? QString::fromLocal8Bit(group->gr_name)
                                              : QString::number(info.st_gid);
        const testing::SyncRun run = RunSync(Sync(), {"--port", "COM2", "--read", "--quick"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(QString::fromLocal8Bit(run.err),
                 QStringLiteral("Can't open specified device COM2 (Error 13, Permission "
                                "denied)\n") +
                     hint.arg(name) + u'\n');
    }

private:
    std::unique_ptr<StateFolder> m_state;
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
