// SPDX-License-Identifier: MIT
// The command-line companion: its reckoning on plain values, and glowtick-sync itself against
// the simulated clock on pseudo-terminals in a private device folder (run with LC_ALL=C, so the
// texts are "HH:mm:ss" and "d MMM yyyy").
#include "comm/vacomm.h"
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
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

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

class TestSync : public QObject
{
    Q_OBJECT

private slots:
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
        settings.m_twelveHour = true;
        settings.m_leadingZero = false;
        settings.m_afternoonText = "PM";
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
                                            "[--read] [--no-wait] [--timeout SECONDS]\n")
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
        QCOMPARE(QString::fromLocal8Bit(run.err), refused.shown + u'\n');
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
        QTest::newRow("read: slow") << QStringList{"--offset", "-317"} << QStringList{"--read"} << 0
                                    << "clock \\d\\d:\\d\\d:\\d\\d, computer \\d\\d:\\d\\d:\\d\\d: "
                                       "317 s slow";
        QTest::newRow("read: fast") << QStringList{"--offset", "42"} << QStringList{"--read"} << 0
                                    << "clock \\d\\d:\\d\\d:\\d\\d, computer \\d\\d:\\d\\d:\\d\\d: "
                                       "42 s fast";
        QTest::newRow("read: reply in two pieces")
            << QStringList{"--offset", "-317", "--split", "300"} << QStringList{"--read"} << 0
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
        QCOMPARE(run.err, QByteArray("Connection to COM1 lost: the device hung up or was "
                                     "unplugged. Close the port, and open it again once the "
                                     "device is back.\n"));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
    }

    // A request to end, while the companion waits for the send moment or for the answer, ends
    // it at once with 128 + the signal: nothing printed, the port closed and its lock removed.
    void endsCleanlyOnSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("SIGTERM, sync") << SIGTERM << QStringList{};
        QTest::newRow("SIGINT, read") << SIGINT << QStringList{"--read"};
        QTest::newRow("SIGHUP, sync sent at once") << SIGHUP << QStringList{"--no-wait"};
    }

    void endsCleanlyOnSignals()
    {
        QFETCH(int, signal);
        QFETCH(QStringList, arguments);
        DeviceFolder folder;
        SimProcess sim({"--silent"});
        QVERIFY(sim.ready());
        QProcess sync;
        sync.start(Sync(), QStringList{"--port", "COM1", "--timeout", "20"} + arguments);
        const QDir locks(folder.lockFolder());
        QTRY_COMPARE(locks.entryList(QDir::Files).size(), qsizetype(1));
        QCOMPARE(::kill(pid_t(sync.processId()), signal), 0);
        QVERIFY(sync.waitForFinished(5000));
        QCOMPARE(sync.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sync.exitCode(), 128 + signal);
        QCOMPARE(sync.readAllStandardOutput(), QByteArray());
        QCOMPARE(sync.readAllStandardError(), QByteArray());
        QCOMPARE(locks.entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // On a pseudo-terminal (no line time) every sync command arrives within 5 ms of the whole
    // second it names minus its line time, run after run. Arriving early is a fault of the
    // reckoning and fails at once; arriving late can also be a loaded machine waking the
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
                QVERIFY2(*error > -5.0, qPrintable(QStringLiteral("%1 ms early").arg(-*error)));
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
        const testing::SyncRun read = RunSync(Sync(), {"--port", "COM1", "--read"});
        QCOMPARE(read.exitCode, 0);
        QVERIFY2(read.out.endsWith(": on time\n"), read.out.constData());

        std::sort(landed.begin(), landed.end());
        qInfo("landing error over %d runs: min %.3f ms, median %.3f ms, max %.3f ms; tried again "
              "after %lld late: %s",
              kRuns, landed.first(), testing::Percentile(landed, 50), landed.last(),
              static_cast<long long>(late.size()),
              late.isEmpty() ? "none" : qPrintable(late.join(QStringLiteral(" ms, ")) + " ms"));
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
