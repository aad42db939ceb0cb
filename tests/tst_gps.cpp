// SPDX-License-Identifier: MIT
// glowtick-gps without a process: the sentences (clock/nmea.h) as a receiver writes them and a
// clock's firmware reads them, the command line, the simulated GPS clock's reading and dating of
// what it receives (sim/gpsclock.h), and the source's policy (gps/source.h) on a virtual computer
// whose sleeps advance its clock at once, whose clock a row can step, whose kernel can insert a
// leap second, and whose port can go away and come back.
#include "clock/nmea.h"
#include "comm/failure.h"
#include "comm/linetime.h"
#include "gps/options.h"
#include "gps/source.h"
#include "sim/gpsclock.h"
#include "sync/moments.h"

#include <QTest>
#include <QTimeZone>

#include <optional>
#include <vector>

using companion::Nanoseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace
{

// 2026-12-18 04:18:10 UTC.
constexpr qint64 kMorning = 1797567490;
// The end of 2016-12-31, when the last leap second so far was inserted: 2017-01-01 00:00:00 UTC.
constexpr qint64 kNewYear2017 = 1483228800;

nmea::Report ReportAt(qint64 second, bool fix, nmea::Position position = {})
{
    nmea::Report report;
    report.moment = gps::MomentOf(second, false, false);
    report.fix = fix;
    report.position = position;
    return report;
}

// The computer as a row sets it up, behind both of the source's seams. Every look at the clock
// takes a microsecond; a sleep ends at its moment, unless the clock is stepped or the kernel
// inserts a leap second on the way, which (as a timerfd that cancels on a set) ends it early.
class VirtualComputer final : public companion::Timebase, public companion::Link
{
public:
    struct Sent {
        Nanoseconds at;
        QByteArray bytes;
    };
    struct PulseEdge {
        Nanoseconds at;
        bool raised;
    };

    Nanoseconds now{};
    companion::ClockState state{companion::ClockState::Sync::Synchronized,
                                milliseconds(5),
                                milliseconds(1),
                                0,
                                QStringLiteral("the virtual kernel"),
                                {},
                                {}};
    // A step of the clock by `stepBy` when it passes `stepAt`.
    Nanoseconds stepAt = Nanoseconds::max();
    Nanoseconds stepBy{};
    // With state.leap 1 the kernel sets its clock back a second when it reaches the end of the
    // UTC day, once (and, as Linux, still says so until its state moves on).
    int opensFailing = 0;            // this many openings fail (the device is not there)
    int hangUpAtWrite = -1;          // this write (from 0) finds the device gone
    std::size_t endAfterWrites = 10; // a request to end comes once this many went out
    std::vector<Sent> writes;
    std::vector<PulseEdge> pulses;
    std::vector<Nanoseconds> opens; // when each opening was tried
    int closes = 0;
    int hurries = 0;

    // Timebase
    Nanoseconds Now() override { return now += std::chrono::microseconds(1); }
    companion::ClockState ComputerClock() override { return state; }
    bool SleepUntil(Nanoseconds moment) override
    {
        EndIfAsked();
        if (now < stepAt && stepAt <= moment) {
            now = stepAt + stepBy;
            stepAt = Nanoseconds::max();
            return false;
        }
        if (state.leap == 1 && m_leapsInserted == 0) {
            const Nanoseconds midnight = seconds((companion::SecondOf(now) / 86400 + 1) * 86400);
            if (now < midnight && midnight <= moment) {
                now = midnight - seconds(1);
                m_leapsInserted++;
                return false;
            }
        }
        now = std::max(now, moment);
        return true;
    }
    void AwaitEvents(Nanoseconds until) override { now = std::max(now, until); }
    void EndIfAsked() override
    {
        if (writes.size() >= endAfterWrites)
            throw companion::Ended{15};
    }
    void Hurry() override { ++hurries; }
    void Relax() override {}

    // Link
    void Open() override
    {
        opens.push_back(now);
        if (opensFailing > 0) {
            --opensFailing;
            throw comm::failures::NotFound(QStringLiteral("COM1"));
        }
    }
    void Write(const QByteArray& bytes) override
    {
        if (int(writes.size()) == hangUpAtWrite) {
            hangUpAtWrite = -1;
            throw comm::failures::HangUp(QStringLiteral("COM1"));
        }
        writes.push_back({Now(), bytes});
    }
    void Locate() override {}
    const comm::PortTarget& Target() const override { return m_target; }
    qsizetype Queued() const override { return 0; }
    Received ReadBy(Nanoseconds) override { return {}; }

    int LeapsInserted() const { return m_leapsInserted; }

private:
    int m_leapsInserted = 0;
    comm::PortTarget m_target{QStringLiteral("COM1"), {}, QStringLiteral("COM1")};
};

struct Run {
    int status = 0;
    QList<QByteArray> out;
    QList<QByteArray> err;
};

Run RunSource(VirtualComputer& computer, const gps::Options& options)
{
    Run run;
    gps::Surroundings surroundings;
    surroundings.out = [&run](const QByteArray& line) { run.out.append(line); };
    surroundings.err = [&run](const QByteArray& line) { run.err.append(line); };
    surroundings.close = [&computer] { ++computer.closes; };
    surroundings.pulse = [&computer](bool raised) {
        computer.pulses.push_back({computer.Now(), raised});
        return 0;
    };
    surroundings.errorText = [](int error) { return QStringLiteral("error %1").arg(error); };
    run.status = gps::Source(computer, computer, options, surroundings).Run();
    return run;
}

gps::Options OptionsFor(const QStringList& arguments)
{
    const gps::ParsedArguments parsed =
        gps::ParseArguments(QStringList{QStringLiteral("glowtick-gps")} + arguments);
    if (!parsed.error.isEmpty())
        qFatal("%s", qPrintable(parsed.error));
    return parsed.options;
}

// "041810" and the rest of the first sentence's time field: the time of day a burst names.
QByteArray NamedTime(const QByteArray& burst)
{
    return burst.mid(7, 6);
}

// The moment the first sentence of a write left the line: its last byte, at the line's rate.
Nanoseconds FirstSentenceEnd(const VirtualComputer::Sent& write, int baud)
{
    return write.at + comm::LineTimeAt(write.bytes.indexOf('\n') + 1, baud);
}

} // namespace

class TestGps : public QObject
{
    Q_OBJECT

private slots:
    // --- The sentences ---------------------------------------------------------------------

    void sentencesAreBuiltAsReceiversWriteThem_data()
    {
        QTest::addColumn<int>("sentence");
        QTest::addColumn<int>("talker");
        QTest::addColumn<qint64>("second");
        QTest::addColumn<bool>("leap");
        QTest::addColumn<bool>("fix");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<double>("altitude");
        QTest::addColumn<QByteArray>("expected");
        const int rmc = int(nmea::Sentence::RMC), zda = int(nmea::Sentence::ZDA),
                  gga = int(nmea::Sentence::GGA), gp = int(nmea::Talker::GP),
                  gn = int(nmea::Talker::GN);
        QTest::newRow("RMC, the leap second, north and east")
            << rmc << gp << kNewYear2017 << true << true << 48.1173 << 11.516666667 << 520.0
            << QByteArray("$GPRMC,235960.00,A,4807.0380,N,01131.0000,E,0.00,,311216,,,A*4F\r\n");
        QTest::newRow("ZDA, talker GN")
            << zda << gn << kMorning << false << true << 0.0 << 0.0 << 0.0
            << QByteArray("$GNZDA,041810.00,18,12,2026,00,00*78\r\n");
        QTest::newRow("GGA, south and west")
            << gga << gp << kMorning << false << true << -33.8639 << -151.212833333 << 58.0
            << QByteArray("$GPGGA,041810.00,3351.8340,S,15112.7700,W,1,08,1.0,58.0,M,0.0,M,,*66"
                          "\r\n");
        QTest::newRow("RMC without a fix: status V, mode N, no position")
            << rmc << gp << kMorning << false << false << 48.1 << 11.5 << 0.0
            << QByteArray("$GPRMC,041810.00,V,,,,,,,181226,,,N*7F\r\n");
        QTest::newRow("ZDA without a fix: no time, no date")
            << zda << gp << kMorning << false << false << 0.0 << 0.0 << 0.0
            << QByteArray("$GPZDA,,,,,00,00*48\r\n");
        QTest::newRow("GGA without a fix: quality 0, no position")
            << gga << gp << kMorning << false << false << 48.1 << 11.5 << 0.0
            << QByteArray("$GPGGA,041810.00,,,,,0,00,99.9,,,,,,*53\r\n");
    }
    void sentencesAreBuiltAsReceiversWriteThem()
    {
        QFETCH(int, sentence);
        QFETCH(int, talker);
        QFETCH(qint64, second);
        QFETCH(bool, leap);
        QFETCH(bool, fix);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(double, altitude);
        QFETCH(QByteArray, expected);
        nmea::Report report;
        report.moment = gps::MomentOf(second, false, leap);
        report.fix = fix;
        report.position = {latitude, longitude, altitude};
        QCOMPARE(nmea::Build(nmea::Sentence(sentence), nmea::Talker(talker), report), expected);
    }

    void sentencesAreReadAsAClockReadsThem_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("time"); // hhmmss read, empty when none
        QTest::addColumn<QByteArray>("date"); // yyyy-mm-dd read, empty when none
        QTest::newRow("RMC") << QByteArray("$GPRMC,235960.00,A,4807.0380,N,01131.0000,E,0.00,,"
                                           "311216,,,A*4F\r\n")
                             << QString() << true << QByteArray("235960")
                             << QByteArray("2016-12-31");
        QTest::newRow("checksum in lower case")
            << QByteArray("$GPRMC,041810.00,V,,,,,,,181226,,,N*7f") << QString() << false
            << QByteArray("041810") << QByteArray("2026-12-18");
        QTest::newRow("ZDA") << QByteArray("$GNZDA,041810.00,18,12,2026,00,00*78") << QString()
                             << true << QByteArray("041810") << QByteArray("2026-12-18");
        QTest::newRow("GGA without a fix")
            << QByteArray("$GPGGA,041810.00,,,,,0,00,99.9,,,,,,*53") << QString() << false
            << QByteArray("041810") << QByteArray();
        QTest::newRow("a byte changed on the line")
            << QByteArray("$GNZDA,041811.00,18,12,2026,00,00*78")
            << QStringLiteral("checksum 78, the bytes make 79") << false << QByteArray()
            << QByteArray();
        QTest::newRow("no checksum")
            << QByteArray("$GNZDA,041810.00,18,12,2026,00,00") << QStringLiteral("no checksum")
            << false << QByteArray() << QByteArray();
        QTest::newRow("cut short")
            << QByteArray("$GNZDA,041810.00,18,12,2026,00,00*7") << QStringLiteral("no checksum")
            << false << QByteArray() << QByteArray();
        QTest::newRow("noise") << QByteArray("\x01\xff") << QStringLiteral("no \"$\" at the start")
                               << false << QByteArray() << QByteArray();
    }
    void sentencesAreReadAsAClockReadsThem()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        QFETCH(bool, valid);
        QFETCH(QByteArray, time);
        QFETCH(QByteArray, date);
        const nmea::Reading reading = nmea::Parse(line);
        QCOMPARE(reading.error, error);
        QCOMPARE(reading.valid, valid);
        QByteArray readTime;
        if (reading.hour)
            readTime = QByteArray::number(*reading.hour).rightJustified(2, '0') +
                       QByteArray::number(*reading.minute).rightJustified(2, '0') +
                       QByteArray::number(*reading.second).rightJustified(2, '0');
        QCOMPARE(readTime, time);
        QByteArray readDate;
        if (reading.year && reading.month && reading.day)
            readDate =
                QDate(*reading.year, *reading.month, *reading.day).toString(Qt::ISODate).toLatin1();
        QCOMPARE(readDate, date);
    }

    // What Build writes, Parse reads back: every kind, both talkers, the position to the
    // 1/10000 minute the fields carry.
    void sentencesReadBackWhatTheySay()
    {
        const nmea::Position where{-0.5, 179.99999, 12.5};
        for (const auto sentence :
             {nmea::Sentence::RMC, nmea::Sentence::ZDA, nmea::Sentence::GGA}) {
            for (const auto talker : {nmea::Talker::GP, nmea::Talker::GN}) {
                const QByteArray line =
                    nmea::Build(sentence, talker, ReportAt(kMorning, true, where));
                const nmea::Reading reading = nmea::Parse(line);
                QVERIFY2(reading.error.isEmpty(), line.constData());
                QCOMPARE(reading.kind, sentence);
                QCOMPARE(reading.talker, nmea::TalkerName(talker));
                QVERIFY(reading.valid);
                QCOMPARE(*reading.second, 10);
                if (sentence != nmea::Sentence::ZDA) {
                    QVERIFY(reading.position);
                    QVERIFY(std::abs(reading.position->latitude - where.latitude) < 2e-6);
                    QVERIFY(std::abs(reading.position->longitude - where.longitude) < 2e-6);
                }
                QVERIFY(line.size() <= 82); // NMEA's longest sentence
            }
        }
    }

    // --- The command line ------------------------------------------------------------------

    void commandLineErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("no port") << QStringList{}
                                 << QStringLiteral("which port? Give --port COMn or --device PATH");
        QTest::newRow("a rate the line does not offer")
            << QStringList{"--port", "COM1", "--baud", "2400"}
            << QStringLiteral("--baud wants 4800 or 9600, not '2400'");
        QTest::newRow("a sentence it does not make")
            << QStringList{"--port", "COM1", "--sentences", "RMC,GSV"}
            << QStringLiteral("--sentences wants a list from RMC, ZDA and GGA, such as RMC,ZDA, "
                              "not 'RMC,GSV'");
        QTest::newRow("a sentence twice") << QStringList{"--port", "COM1", "--sentences", "zda,ZDA"}
                                          << QStringLiteral("--sentences names ZDA twice");
        QTest::newRow("a latitude beyond the pole")
            << QStringList{"--port", "COM1", "--position", "91,0"}
            << QStringLiteral("--position wants degrees north and east, and metres, such as "
                              "48.1173,11.5167,520 (latitude -90..90, longitude -180..180)");
        QTest::newRow("a pulse on the second") << QStringList{"--port", "COM1", "--pulse", "rts"}
                                               << QStringLiteral("--pulse goes with --timing "
                                                                 "receiver");
        QTest::newRow("a timing it does not know")
            << QStringList{"--port", "COM1", "--timing", "early"}
            << QStringLiteral("--timing wants second or receiver, not 'early'");
    }
    void commandLineErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const gps::ParsedArguments parsed =
            gps::ParseArguments(QStringList{QStringLiteral("glowtick-gps")} + arguments);
        QCOMPARE(parsed.error, error);
    }

    void commandLineDefaultsAndChoices()
    {
        const gps::Options defaults = OptionsFor({"--port", "COM3"});
        QCOMPARE(defaults.portNum, 3);
        QCOMPARE(defaults.baud, 9600);
        QCOMPARE(defaults.sentences,
                 (QList<nmea::Sentence>{nmea::Sentence::RMC, nmea::Sentence::ZDA}));
        QCOMPARE(defaults.talker, nmea::Talker::GP);
        QCOMPARE(defaults.timing, gps::Timing::OnTheSecond);
        QVERIFY(!defaults.force && !defaults.local);
        const gps::Options chosen =
            OptionsFor({"--device", "/dev/ttyX", "--baud", "4800", "--sentences", "gga,rmc",
                        "--talker", "gn", "--position", "-33.5,151,20", "--local", "--force",
                        "--timing", "receiver", "--pulse", "rts"});
        QCOMPARE(chosen.devicePath, QStringLiteral("/dev/ttyX"));
        QCOMPARE(chosen.baud, 4800);
        QCOMPARE(chosen.sentences,
                 (QList<nmea::Sentence>{nmea::Sentence::GGA, nmea::Sentence::RMC}));
        QCOMPARE(chosen.talker, nmea::Talker::GN);
        QCOMPARE(chosen.position.latitude, -33.5);
        QCOMPARE(chosen.position.altitude, 20.0);
        QVERIFY(chosen.force && chosen.local);
        QCOMPARE(chosen.timing, gps::Timing::Receiver);
        QCOMPARE(chosen.pulse, gps::PulseLine::Rts);
        // Both timings are named in the help.
        const QString help = gps::ParseArguments({"glowtick-gps", "--help"}).helpText;
        QVERIFY(help.contains(QStringLiteral("second    (the default)")));
        QVERIFY(help.contains(QStringLiteral("receiver  as a GPS receiver does")));
    }

    // --- The simulated GPS clock -----------------------------------------------------------

    // A burst written at once ends as long after the write as the line takes; the clock takes
    // a fix's time with its zone offset, and nothing from a sentence without one or with a
    // damaged checksum.
    void simulatedGpsClockTakesTimesAsFirmwareDoes()
    {
        sim::GpsClock clock({4800, 60});
        const QByteArray rmc =
            nmea::Build(nmea::Sentence::RMC, nmea::Talker::GP, ReportAt(kMorning, true));
        QByteArray zda =
            nmea::Build(nmea::Sentence::ZDA, nmea::Talker::GP, ReportAt(kMorning, true));
        zda[8] = '9'; // damaged on the line
        const QByteArray noFix =
            nmea::Build(nmea::Sentence::GGA, nmea::Talker::GP, ReportAt(kMorning, false));
        const std::chrono::microseconds written = seconds(kMorning) - milliseconds(200);
        const auto sentences = clock.Receive(rmc + zda + noFix, written);
        QCOMPARE(sentences.size(), std::size_t(3));
        const auto byte =
            std::chrono::duration_cast<std::chrono::microseconds>(comm::LineTimeAt(1, 4800));
        QCOMPARE(sentences[0].lastByteAt, written + rmc.size() * byte);
        QVERIFY(sentences[0].taken);
        QCOMPARE(sim::GpsClock::Face(sentences[0]), QStringLiteral("05:18:10 2026-12-18"));
        QVERIFY(!sentences[1].taken);
        QVERIFY2(sentences[1].why.startsWith(QStringLiteral("checksum")),
                 qPrintable(sentences[1].why));
        QVERIFY(!sentences[2].taken);
        QCOMPARE(sentences[2].why, QStringLiteral("no fix (quality 0)"));
        QCOMPARE(sentences[2].lastByteAt,
                 written + (rmc.size() + zda.size() + noFix.size()) * byte);
        // A sentence that comes in pieces is one sentence, dated by its last piece.
        const QByteArray next =
            nmea::Build(nmea::Sentence::ZDA, nmea::Talker::GP, ReportAt(kMorning + 1, true));
        QVERIFY(clock.Receive(next.first(10), seconds(kMorning + 1)).empty());
        const auto pieces =
            clock.Receive(next.sliced(10), seconds(kMorning + 1) + milliseconds(50));
        QCOMPARE(pieces.size(), std::size_t(1));
        QVERIFY(pieces[0].taken);
        QCOMPARE(sim::GpsClock::Face(pieces[0]), QStringLiteral("05:18:11 2026-12-18"));
    }

    // --- The source on a virtual computer ----------------------------------------------------

    // Each second once, in order, its first sentence's last byte leaving the line on the second
    // it names at the rate chosen; as a receiver, a pulse from the top of the second for 100 ms
    // and the sentences right after it.
    void eachSecondLandsOnTheSecond_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("receiver");
        QTest::newRow("RMC,ZDA at 9600") << QStringList{} << 9600 << false;
        QTest::newRow("RMC,ZDA at 4800") << QStringList{"--baud", "4800"} << 4800 << false;
        QTest::newRow("GGA,RMC,ZDA at 4800")
            << QStringList{"--baud", "4800", "--sentences", "GGA,RMC,ZDA"} << 4800 << false;
        QTest::newRow("as a receiver, RTS")
            << QStringList{"--timing", "receiver", "--pulse", "rts"} << 9600 << true;
    }
    void eachSecondLandsOnTheSecond()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, baud);
        QFETCH(bool, receiver);
        const gps::Options options = OptionsFor(QStringList{"--port", "COM1"} + arguments);
        VirtualComputer computer;
        computer.now = seconds(kMorning) + milliseconds(700);
        const Run run = RunSource(computer, options);
        QCOMPARE(run.status, 128 + 15);
        QCOMPARE(computer.hurries, 1);
        QCOMPARE(computer.writes.size(), std::size_t(10));
        QVERIFY(run.err.isEmpty());
        for (std::size_t i = 0; i < computer.writes.size(); ++i) {
            const VirtualComputer::Sent& write = computer.writes[i];
            const qint64 second = kMorning + 1 + qint64(i);
            QCOMPARE(NamedTime(write.bytes), QDateTime::fromSecsSinceEpoch(second, QTimeZone::utc())
                                                 .toString(QStringLiteral("HHmmss"))
                                                 .toLatin1());
            QCOMPARE(write.bytes.count('$'), options.sentences.size());
            if (receiver) {
                const auto& up = computer.pulses[2 * i];
                const auto& down = computer.pulses[2 * i + 1];
                QVERIFY(up.raised && !down.raised);
                QVERIFY(up.at >= seconds(second) && up.at < seconds(second) + milliseconds(1));
                QVERIFY(write.at > up.at && write.at < seconds(second) + milliseconds(1));
                // The last pulse is cut short by the request to end: the line is not left up.
                if (i + 1 < computer.writes.size())
                    QVERIFY(down.at >= seconds(second) + milliseconds(100) &&
                            down.at < seconds(second) + milliseconds(101));
            } else {
                const Nanoseconds end = FirstSentenceEnd(write, baud);
                QVERIFY2(end >= seconds(second) &&
                             end < seconds(second) + std::chrono::microseconds(5),
                         qPrintable(QStringLiteral("second %1 ended %2 ns after it")
                                        .arg(i)
                                        .arg((end - seconds(second)).count())));
            }
        }
        QCOMPARE(computer.pulses.size(), receiver ? 2 * computer.writes.size() : 0);
    }

    // The sentences say what the computer's clock is worth: a fix while a time service keeps
    // it, none (status V, quality 0) while nothing does or the system does not say, unless
    // --force; the user is told which, once, and again when it changes.
    void fixOnlyWhileTheComputersClockIsSynchronized_data()
    {
        QTest::addColumn<int>("sync");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("fix");
        QTest::addColumn<QByteArray>("told");
        using Sync = companion::ClockState::Sync;
        QTest::newRow("synchronized") << int(Sync::Synchronized) << false << true
                                      << QByteArray("the computer's clock is synchronized "
                                                    "(within 0.005 s): sending a fix");
        QTest::newRow("unsynchronized")
            << int(Sync::Unsynchronized) << false << false
            << QByteArray("the computer's clock is not synchronized (the virtual kernel): sending "
                          "no fix (status V, fix quality 0) until it is; --force sends one anyway");
        QTest::newRow("the system does not say")
            << int(Sync::Unknown) << false << false
            << QByteArray("the computer's clock is not known to be synchronized (the virtual "
                          "kernel): sending "
                          "no fix (status V, fix quality 0) until it is; --force sends one anyway");
        QTest::newRow("unsynchronized, --force")
            << int(Sync::Unsynchronized) << true << true
            << QByteArray("the computer's clock is not synchronized (the virtual kernel), but "
                          "--force sends a fix anyway");
    }
    void fixOnlyWhileTheComputersClockIsSynchronized()
    {
        QFETCH(int, sync);
        QFETCH(bool, force);
        QFETCH(bool, fix);
        QFETCH(QByteArray, told);
        QStringList arguments{"--port", "COM1", "--sentences", "RMC,GGA,ZDA"};
        if (force)
            arguments << "--force";
        VirtualComputer computer;
        computer.now = seconds(kMorning);
        computer.state.sync = companion::ClockState::Sync(sync);
        computer.endAfterWrites = 3;
        const Run run = RunSource(computer, OptionsFor(arguments));
        QCOMPARE(run.out.size(), 2); // the start, and the fix's state
        QCOMPARE(run.out[1], told);
        for (const auto& write : computer.writes) {
            const QList<QByteArray> lines = write.bytes.split('\n');
            const nmea::Reading rmc = nmea::Parse(lines[0]);
            const nmea::Reading gga = nmea::Parse(lines[1]);
            const nmea::Reading zda = nmea::Parse(lines[2]);
            QVERIFY(rmc.error.isEmpty() && gga.error.isEmpty() && zda.error.isEmpty());
            QCOMPARE(rmc.valid, fix);
            QCOMPARE(gga.valid, fix);
            QCOMPARE(bool(rmc.position), fix);
            // ZDA has no status: without a fix it carries no time for a clock to take.
            QCOMPARE(bool(zda.hour), fix);
            QCOMPARE(bool(zda.year), fix);
        }
    }

    // The kernel announces a leap second: 23:59:59, 23:59:60, then the new day's first second
    // on the kernel's clock set back by one (and not a second 23:59:60, though the announcement
    // stays up), each on its second.
    void leapSecondIsSent()
    {
        VirtualComputer computer;
        computer.now = seconds(kNewYear2017 - 3) + milliseconds(500);
        computer.state.leap = 1;
        computer.endAfterWrites = 5;
        RunSource(computer, OptionsFor({"--port", "COM1", "--sentences", "ZDA"}));
        QCOMPARE(computer.LeapsInserted(), 1);
        QList<QByteArray> named;
        for (const auto& write : computer.writes)
            named.append(write.bytes.mid(7, 6) + ' ' + write.bytes.mid(17, 10));
        QCOMPARE(named,
                 (QList<QByteArray>{"235958 31,12,2016", "235959 31,12,2016", "235960 31,12,2016",
                                    "000000 01,01,2017", "000001 01,01,2017"}));
        // 23:59:60 lands where the new day would have begun; 00:00:00 a second later, when the
        // kernel's clock reaches that moment again.
        const Nanoseconds leapEnd = FirstSentenceEnd(computer.writes[2], 9600);
        QVERIFY(leapEnd >= seconds(kNewYear2017) &&
                leapEnd < seconds(kNewYear2017) + milliseconds(1));
        const Nanoseconds dayEnd = FirstSentenceEnd(computer.writes[3], 9600);
        QVERIFY(dayEnd >= seconds(kNewYear2017) &&
                dayEnd < seconds(kNewYear2017) + milliseconds(1));
        QVERIFY(computer.writes[3].at > computer.writes[2].at - seconds(1));
    }

    // The computer's clock set while the source sleeps: the next second is the computer's next
    // one, never one already sent right before, and none skipped but the ones the step jumps.
    void clockStepsAreFollowed_data()
    {
        QTest::addColumn<qint64>("stepMs");
        QTest::addColumn<QList<qint64>>("named"); // seconds after the first one sent
        QTest::newRow("10 s ahead") << qint64(10000) << QList<qint64>{0, 1, 12, 13};
        QTest::newRow("10 s back") << qint64(-10000) << QList<qint64>{0, 1, -8, -7};
        QTest::newRow("300 ms back") << qint64(-300) << QList<qint64>{0, 1, 2, 3};
        QTest::newRow("600 ms ahead") << qint64(600) << QList<qint64>{0, 1, 2, 3};
    }
    void clockStepsAreFollowed()
    {
        QFETCH(qint64, stepMs);
        QFETCH(QList<qint64>, named);
        VirtualComputer computer;
        computer.now = seconds(kMorning) + milliseconds(500);
        // Just after the second one sent, while the source sleeps towards the third.
        computer.stepAt = seconds(kMorning + 2) + milliseconds(100);
        computer.stepBy = milliseconds(stepMs);
        computer.endAfterWrites = 4;
        RunSource(computer, OptionsFor({"--port", "COM1", "--sentences", "ZDA"}));
        QList<qint64> got;
        for (const auto& write : computer.writes) {
            const QTime time = QTime::fromString(QString::fromLatin1(write.bytes.mid(7, 6)),
                                                 QStringLiteral("HHmmss"));
            got.append(qint64(time.msecsSinceStartOfDay() / 1000) - (kMorning + 1) % 86400);
            // Every one still lands on its second, on the clock as it is after the step.
            const Nanoseconds end = FirstSentenceEnd(write, 9600);
            const qint64 second = kMorning + 1 + got.back();
            QVERIFY(end >= seconds(second) && end < seconds(second) + milliseconds(1));
        }
        QCOMPARE(got, named);
    }

    // The port not there at the start, then gone in the middle: each reason told once, tries
    // every 2 s of the clock (never a busy loop), the sentences again once it is back, and the
    // pulse's line that the device lacks told once.
    void portThatGoesAwayIsWaitedFor()
    {
        VirtualComputer computer;
        computer.now = seconds(kMorning);
        computer.opensFailing = 2;
        computer.hangUpAtWrite = 2;
        computer.endAfterWrites = 5;
        gps::Options options = OptionsFor({"--port", "COM1", "--timing", "receiver"});
        Run run;
        gps::Surroundings surroundings;
        surroundings.out = [&run](const QByteArray& line) { run.out.append(line); };
        surroundings.err = [&run](const QByteArray& line) { run.err.append(line); };
        surroundings.close = [&computer] { ++computer.closes; };
        surroundings.pulse = [](bool) { return 25; };
        surroundings.errorText = [](int) {
            return QStringLiteral("Inappropriate ioctl for device");
        };
        run.status = gps::Source(computer, computer, options, surroundings).Run();
        QCOMPARE(run.status, 143);
        QCOMPARE(
            run.err,
            (QList<QByteArray>{
                "Specified device not found (COM1). Trying again every 2 s.",
                "COM1: can't raise DTR (Inappropriate ioctl for device; a pseudo-terminal or "
                "an adapter without the line): the sentences go on without the pulse",
                "COM1 went away: the device hung up or was unplugged. Trying again every 2 s."}));
        QCOMPARE(computer.closes, 1);
        QCOMPARE(computer.opens.size(), std::size_t(4));
        QVERIFY(computer.opens[1] - computer.opens[0] >= seconds(2) &&
                computer.opens[1] - computer.opens[0] < seconds(2) + milliseconds(1));
        QVERIFY(computer.opens[3] - computer.opens[2] >= seconds(2));
        QCOMPARE(run.out.count(QByteArray("COM1: sending GPRMC,GPZDA at 9600 bit/s every second, "
                                          "after a pulse on DTR at the top of the second, in "
                                          "UTC")),
                 2);
        QCOMPARE(computer.writes.size(), std::size_t(5));
    }
};

QTEST_GUILESS_MAIN(TestGps)
#include "tst_gps.moc"
