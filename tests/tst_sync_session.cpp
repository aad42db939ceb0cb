// SPDX-License-Identifier: MIT
// The companion's policies (sync/session.h) on a simulated computer and clock
// (tests/support/simline.h): late wake-ups and the next second, the send that leaves late when
// the machine can't wake on time, what is told and recorded of a sync whatever follows, --verify,
// the read's asks and bracket with replies late, lost, split, or from a clock that reacts late,
// skips, repeats or stands still. Deterministic and instant: no real time passes. Runs with
// LC_ALL=C and TZ=UTC, so the texts are "HH:mm:ss" and "d MMM yyyy" and local time is UTC.
#include "clock/regional.h"
#include "clock/timereply.h"
#include "sync/history.h"
#include "sync/offset.h"
#include "sync/sendplan.h"
#include "sync/session.h"
#include "sync/texts.h"
#include "tests/support/regions.h"
#include "tests/support/simline.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <thread>

using companion::Nanoseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::SimClockSetup;
using testing::SimComputer;
using testing::SimLine;

namespace
{

constexpr qint64 kNs = 1'000'000'000;

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 2026-12-17 03:30:00.200 UTC, early in a second.
const Nanoseconds kStart = seconds(1'797'478'200) + milliseconds(200);

Nanoseconds Ms(double ms)
{
    return Nanoseconds(std::llround(ms * 1e6));
}

double InMs(Nanoseconds span)
{
    return double(span.count()) / 1e6;
}

struct Outcome {
    int status = -1;
    QList<QByteArray> out;
    QList<QByteArray> err;
    QList<companion::Record> records;
};

// Runs one session of glowtick-sync --port COM1 `arguments` on `line`; `history` is what a
// --drift finds.
Outcome Run(SimLine& line, const QStringList& arguments,
            const QList<companion::Record>& history = {})
{
    const companion::ParsedArguments parsed =
        companion::ParseArguments(QStringList{"glowtick-sync", "--port", "COM1"} + arguments);
    if (!parsed.error.isEmpty())
        qFatal("%s", qPrintable(parsed.error));
    Outcome outcome;
    companion::Surroundings surroundings;
    surroundings.out = [&](const QByteArray& text) { outcome.out.append(text); };
    surroundings.err = [&](const QByteArray& text) { outcome.err.append(text); };
    surroundings.record = [&](const QString& clockName, const companion::Record& record) {
        QCOMPARE(clockName, QStringLiteral("COM1"));
        outcome.records.append(record);
    };
    surroundings.history = [&](const QString&) { return companion::History{history, {}, {}}; };
    surroundings.failureHint = [](const comm::Failure&, const QString&) { return QString(); };
    outcome.status = companion::Session(line, line, parsed.options, surroundings).Run();
    return outcome;
}

// The whole second a sync command names, as the clock reads it back (TZ=UTC).
Nanoseconds NamedSecond(const QByteArray& command)
{
    const qsizetype comma = command.indexOf(',');
    const QTime time = QTime::fromString(QString::fromLatin1(command.mid(1, comma - 1)),
                                         QStringLiteral("HH:mm:ss"));
    const QDate date =
        QDate::fromString(QString::fromLatin1(command.mid(comma + 1, command.size() - comma - 2)),
                          QStringLiteral("d MMM yyyy"));
    return milliseconds(QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch());
}

// The moment a sync line says the last byte left ("last byte left at HH:mm:ss.zzz"), on the
// day of `near`.
std::optional<Nanoseconds> LeftAt(const QByteArray& line, Nanoseconds near)
{
    static const QRegularExpression left(
        QStringLiteral("last byte left at (\\d\\d:\\d\\d:\\d\\d\\.\\d{3})"));
    const QRegularExpressionMatch match = left.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day = QDateTime::fromMSecsSinceEpoch(
                          std::chrono::duration_cast<milliseconds>(near).count(), Qt::UTC)
                          .date();
    const QTime time = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss.zzz"));
    return milliseconds(QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch());
}

std::vector<Nanoseconds> MsList(const QList<double>& values)
{
    std::vector<Nanoseconds> spans;
    for (const double value : values)
        spans.push_back(Ms(value));
    return spans;
}

std::set<int> From(int first, int last)
{
    std::set<int> numbers;
    for (int i = first; i <= last; ++i)
        numbers.insert(i);
    return numbers;
}

SimComputer Starting()
{
    SimComputer computer;
    computer.start = kStart;
    return computer;
}

companion::Record At(const QString& utc, double offset, double uncertainty, const char* action)
{
    return {QDateTime::fromString(utc, Qt::ISODateWithMs), offset, uncertainty, action,
            std::nullopt};
}

using Records = QList<companion::Record>;

} // namespace

Q_DECLARE_METATYPE(SimComputer)
Q_DECLARE_METATYPE(SimClockSetup)
Q_DECLARE_METATYPE(Records)
Q_DECLARE_METATYPE(std::optional<companion::DeviceAccess>)

class TestSyncSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), 0); // TZ=UTC
        ReadRegionalSettings();
    }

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
        QTest::newRow("exactly the lead away") << 0.976125 << 0 << QList<int>{21, 21} << 1;
        QTest::newRow("a nanosecond less") << 0.976125001 << 0 << QList<int>{21, 21} << 2;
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
        QTest::newRow("exactly 12 h ahead is 12 h slow")
            << QByteArray("b213015") << QTime(9, 30, 15)
            << QByteArray("clock 21:30:15, computer 09:30:15: 43200 s slow");
        QTest::newRow("12 h less a second ahead")
            << QByteArray("b213014") << QTime(9, 30, 15)
            << QByteArray("clock 21:30:14, computer 09:30:15: 43199 s fast");
        QTest::newRow("hour 24") << QByteArray("b240000") << QTime(9, 30, 15)
                                 << QByteArray("clock 24:00:00, computer 09:30:15: not a time of "
                                               "day");
        QTest::newRow("DEL is not for the terminal")
            << QByteArray("b09\x7f\x80\\5") << QTime(9, 30, 15)
            << QByteArray("clock 09:\\x7f\\x80:\\\\5, computer 09:30:15: not a time of day");
    }

    void reading()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QTime, computer);
        QFETCH(QByteArray, line);
        const QDateTime arrival(QDate(2026, 12, 16), computer);
        QCOMPARE(companion::ReadingLine(companion::CompareTimeReply(reply, arrival)), line);
    }

    // The bracket from asks one after another through a second, the clock 300.5 ms slow: it
    // holds the truth and is as narrow as the asks are apart. A clock that read its time late
    // for one ask (its reply late beside the others') must not push the bracket past the truth;
    // one that reads late every time seems that much fast. The offset holds for the moment
    // midway between the two asks that bound it, the last one the clock read in the earlier
    // second and the first in the later (a late read's ask by its widened end): a clock that
    // drifts is measured there.
    void bracketHoldsTheTruth_data()
    {
        QTest::addColumn<int>("lateAsk");    // which ask was read late; -1: none
        QTest::addColumn<int>("lateUs");     // by how much
        QTest::addColumn<int>("everyAskUs"); // every ask read this late
        QTest::addColumn<double>("widthMs"); // the bracket's width, at most
        QTest::addColumn<int>("highAsk");    // the ask that sets the bracket's high end
        QTest::addColumn<int>("lowAsk");     // and its low end
        // Asks 12.5 ms apart, each answered through a UART's 4.2 ms hold-back: a reading may be
        // anywhere from the ask's arrival to its reply's start, and the bracket takes it so.
        QTest::newRow("all read at once") << -1 << 0 << 0 << 17.0 << 23 << 24;
        QTest::newRow("read 9 ms late just before the turnover")
            << 23 << 9000 << 0 << 26.0 << 22 << 23;
        QTest::newRow("read 9 ms late just after the turnover")
            << 24 << 9000 << 0 << 26.0 << 23 << 24;
        QTest::newRow("every ask read 20 ms late") << -1 << 0 << 20000 << 37.0 << 22 << 23;
    }

    void bracketHoldsTheTruth()
    {
        QFETCH(int, lateAsk);
        QFETCH(int, lateUs);
        QFETCH(int, everyAskUs);
        QFETCH(double, widthMs);
        const double seemsMs = -300.5; // the truth, however late the clock read
        QFETCH(int, highAsk);
        QFETCH(int, lowAsk);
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
        const std::vector<companion::Ask> widened = companion::Widened(asks, replyLine);
        for (const companion::Ask& ask : widened)
            QVERIFY(search.Add(ask));
        const double low = double(search.Low().count()) / 1e6;
        const double high = double(search.High().count()) / 1e6;
        QVERIFY2(low <= seemsMs && seemsMs < high && high - low <= widthMs,
                 qPrintable(QStringLiteral("%1 .. %2 ms").arg(low).arg(high)));
        // The moment, in ms after the second the asks began in.
        const auto after = [&](Nanoseconds moment) { return InMs(moment - second); };
        const double midway = (after(widened.at(std::size_t(highAsk)).sentTo) +
                               after(widened.at(std::size_t(lowAsk)).sentTo)) /
                              2;
        const double at = after(companion::OffsetOf(search).at);
        QVERIFY2(std::abs(at - midway) <= 0.001,
                 qPrintable(QStringLiteral("at %1 ms, not %2 ms (ends dated %3 and %4 ms)")
                                .arg(at)
                                .arg(midway)
                                .arg(after(search.HighAt()))
                                .arg(after(search.LowAt()))));
    }

    // The rate: a least-squares line through the readings since the last sync (an unanswered
    // sync counts as one: it may have set the clock), each weighed by its uncertainty.
    void driftFit_data()
    {
        QTest::addColumn<Records>("records");
        QTest::addColumn<int>("readings"); // 0: no rate can be told
        QTest::addColumn<double>("ppm");
        QTest::addColumn<QByteArray>("line"); // the whole line, an hour after the last record
        const Records dayApart{At("2026-12-01T03:30:00.000Z", -0.5, 0.001, "read"),
                               At("2026-12-02T03:30:00.000Z", 1.5, 0.001, "read")};
        QTest::newRow("2 s gained in a day")
            << dayApart << 2 << 23.148
            << QByteArray("COM1: 2.000 s/day fast (23.1 ppm \xc2\xb1"
                          "0.0 ppm; against true time unknown), from 2 readings over 24.0 h; now "
                          "1.583 s fast, already a second off");
        // ±50 ms of the computer's at each end of a day is ±1.2 ppm, on top of the readings' own.
        Records bounded = dayApart;
        bounded[0].computerBound = 0.05;
        bounded[1].computerBound = 0.05;
        bounded[1].uncertainty = 0.0432;
        QTest::newRow("the computer's error at both ends")
            << bounded << 2 << 23.148
            << QByteArray("COM1: 2.000 s/day fast (23.1 ppm \xc2\xb1"
                          "0.5 ppm; against true time \xc2\xb1"
                          "1.7 ppm), from 2 readings over 24.0 h; now 1.583 s fast, already a "
                          "second off");
        // A refusal set nothing: the readings on both sides of it are of one setting.
        QTest::newRow("a refused sync is no sync")
            << Records{dayApart[0], At("2026-12-01T12:00:00.000Z", 0, 0, "refused"), dayApart[1]}
            << 2 << 23.148
            << QByteArray("COM1: 2.000 s/day fast (23.1 ppm \xc2\xb1"
                          "0.0 ppm; against true time unknown), from 2 readings over 24.0 h; now "
                          "1.583 s fast, already a second off");
        QTest::newRow("what came before the last sync is left out")
            << Records{At("2026-11-01T00:00:00.000Z", 9, 0.001, "read"),
                       At("2026-11-20T00:00:00.000Z", -40, 0.001, "read"),
                       At("2026-11-30T12:00:00.000Z", 0, 0.001, "sync")} +
                   dayApart
            << 2 << 23.148
            << QByteArray("COM1: 2.000 s/day fast (23.1 ppm \xc2\xb1"
                          "0.0 ppm; against true time unknown), from 2 readings over 24.0 h; now "
                          "1.583 s fast, already a second off");
        QTest::newRow("losing time, verified and quick readings count")
            << Records{At("2026-12-01T00:00:00.000Z", 0, 0.0001, "sync"),
                       At("2026-12-01T00:00:05.000Z", 0.0, 0.001, "verify"),
                       At("2026-12-11T00:00:05.000Z", -30.0, 1.0, "quick"),
                       At("2026-12-21T00:00:05.000Z", -60.0, 0.001, "read")}
            << 3 << -34.722
            << QByteArray("COM1: 3.000 s/day slow (34.7 ppm \xc2\xb1"
                          "0.0 ppm; against true time unknown), from 3 readings over 20.0 days; "
                          "now 60.125 s slow, already a second off");
        QTest::newRow("a quick reading weighs little beside millisecond ones")
            << Records{At("2026-12-01T00:00:00.000Z", 0.0, 0.001, "read"),
                       At("2026-12-01T12:00:00.000Z", 1.0, 1.0, "quick"),
                       At("2026-12-02T00:00:00.000Z", 0.0864, 0.001, "read")}
            << 3 << 1.0
            << QByteArray("COM1: 0.086 s/day fast (1.0 ppm \xc2\xb1"
                          "0.0 ppm; against true time unknown), from 3 readings over 24.0 h; now "
                          "0.090 s fast, a second off in 10.5 days (around 2026-12-12 13:46)");
        // Gaining and losing within the second: the moment it will be a second off, either way.
        QTest::newRow("fast, a second off in days")
            << Records{At("2026-12-01T03:30:00.000Z", -0.5, 0.001, "read"),
                       At("2026-12-02T03:30:00.000Z", -0.3, 0.001, "read")}
            << 2 << 2.315
            << QByteArray("COM1: 0.200 s/day fast (2.3 ppm \xc2\xb1"
                          "0.0 ppm; against true time unknown), from 2 readings over 24.0 h; now "
                          "0.292 s slow, a second off in 6.5 days (around 2026-12-08 15:30)");
        QTest::newRow("slow, a second off in hours")
            << Records{At("2026-12-01T03:30:00.000Z", 0.3, 0.001, "read"),
                       At("2026-12-02T03:30:00.000Z", -0.264, 0.001, "read")}
            << 2 << -6.528
            << QByteArray("COM1: 0.564 s/day slow (6.5 ppm \xc2\xb1"
                          "0.0 ppm; against true time unknown), from 2 readings over 24.0 h; now "
                          "0.287 s slow, a second off in 30.3 h (around 2026-12-03 10:49)");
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
        QCOMPARE(shown, line);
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

    // A wake-up a little late is waited out on the clock; one later than 1 ms plans the next
    // second, waking earlier each time; after 4 of them the machine can't wake on time, and the
    // command leaves at once and says how late (--strict: nothing is sent, status 3). Whatever
    // it says of the send is what the clock saw, within a millisecond, in the line and the
    // record alike, the record's offset negative (the clock slow by the lateness). The final
    // wait and the send are hurried, and relaxed after.
    void syncOnABusyMachine_data()
    {
        QTest::addColumn<QList<double>>("wakeLateMs"); // sleep i wakes this late; the last repeats
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("lateMs"); // the command's lateness at the clock; -1: not sent
        QTest::addColumn<int>("second");    // the second it names, after the start's
        QTest::newRow("on time") << QList<double>{0} << QStringList{} << 0 << 0.0 << 1;
        QTest::newRow("woke 0.5 ms late") << QList<double>{0.5} << QStringList{} << 0 << 0.0 << 1;
        QTest::newRow("woke 1 ms late") << QList<double>{1} << QStringList{} << 0 << 0.0 << 1;
        // 3 ms past the moment, then 1 ms past it (the limit is 1 ms, and looking takes time),
        // then woken 8 ms early.
        QTest::newRow("woke 5 ms late every time")
            << QList<double>{5} << QStringList{} << 0 << 0.0 << 3;
        // 38, 36, 32 and 24 ms past the moment: sent for the fourth second, 24 ms late.
        QTest::newRow("woke 40 ms late every time")
            << QList<double>{40} << QStringList{} << 0 << 24.0 << 4;
        QTest::newRow("woke 40 ms late every time, --strict")
            << QList<double>{40} << QStringList{"--strict"} << 3 << -1.0 << 0;
        QTest::newRow("held up once") << QList<double>{800, 0} << QStringList{} << 0 << 0.0 << 2;
        QTest::newRow("held up twice")
            << QList<double>{800, 800, 0} << QStringList{} << 0 << 0.0 << 3;
        // Woken 0.8 s after each second's moment: the command goes for the second that began
        // last, 800 - 16 ms after its moment.
        QTest::newRow("held up every time")
            << QList<double>{800} << QStringList{} << 0 << 784.0 << 4;
        QTest::newRow("held up every time, --strict")
            << QList<double>{800} << QStringList{"--strict"} << 3 << -1.0 << 0;
    }

    void syncOnABusyMachine()
    {
        QFETCH(QList<double>, wakeLateMs);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(double, lateMs);
        QFETCH(int, second);
        SimComputer computer = Starting();
        computer.wakeLate = MsList(wakeLateMs);
        SimLine line(computer, {});
        const Outcome outcome = Run(line, arguments);
        QCOMPARE(outcome.status, status);
        QCOMPARE(line.HurriedNow(), false);
        if (lateMs < 0) {
            QCOMPARE(outcome.err.size(), 1);
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^glowtick-sync: woke up too late to send on the second 4 "
                                        "times \\(last \\d+\\.\\d ms late\\); the clock was "
                                        "not set$"))
                         .match(QString::fromLatin1(outcome.err.constFirst()))
                         .hasMatch(),
                     outcome.err.constFirst().constData());
            QCOMPARE(outcome.out, QList<QByteArray>{});
            QCOMPARE(line.Arrivals().size(), std::size_t(0));
            QCOMPARE(outcome.records.size(), 0);
            return;
        }
        QCOMPARE(outcome.err, QList<QByteArray>{});
        QCOMPARE(line.Arrivals().size(), std::size_t(1));
        const SimLine::Arrival& arrival = line.Arrivals().front();
        QVERIFY(arrival.hurried);
        const Nanoseconds named = NamedSecond(arrival.command);
        QCOMPARE(named, std::chrono::floor<seconds>(kStart) + seconds(second));
        // The clock's side: never early, late as the row says.
        const double late = InMs(arrival.at - named);
        QVERIFY2(late >= 0 && std::abs(late - lateMs) <= 0.1, qPrintable(QString::number(late)));
        // What the companion says and records is what the clock saw.
        QCOMPARE(outcome.out.size(), 1);
        const QByteArray& said = outcome.out.constFirst();
        const auto left = LeftAt(said, named);
        QVERIFY2(left && std::abs(InMs(*left - arrival.at)) <= 1.0, said.constData());
        QCOMPARE(said.contains(" ms late, "), lateMs > 0);
        if (lateMs > 0)
            QVERIFY2(said.contains(", " + QByteArray::number(late, 'f', 1) + " ms late, "),
                     said.constData());
        QVERIFY2(said.endsWith(", acknowledged: k"), said.constData());
        QCOMPARE(outcome.records.size(), 1);
        const companion::Record& record = outcome.records.constFirst();
        QCOMPARE(record.action, QByteArray("sync"));
        QVERIFY2(std::abs(record.offset * 1000 + late) <= 1.0,
                 qPrintable(QString::number(record.offset)));
        // The clock now runs that much slow.
        QVERIFY(std::abs(InMs(line.ClockOffset()) + late) <= 0.1);
    }

    // A command leaves behind what the device still holds: its last byte, and so the moment
    // told and recorded, is that much later.
    void queuedBytesDelayTheSend_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("sent at once behind 40 bytes") << 40 << QStringList{"--no-wait"};
        QTest::newRow("on the second behind 3 bytes") << 3 << QStringList{"--no-wait"};
    }

    void queuedBytesDelayTheSend()
    {
        QFETCH(int, queued);
        QFETCH(QStringList, arguments);
        SimComputer computer = Starting();
        computer.queuedAhead = queued;
        SimLine line(computer, {});
        const Outcome outcome = Run(line, arguments);
        QCOMPARE(outcome.status, 0);
        QCOMPARE(line.Arrivals().size(), std::size_t(1));
        const SimLine::Arrival& arrival = line.Arrivals().front();
        const Nanoseconds named = NamedSecond(arrival.command);
        QCOMPARE(outcome.records.size(), 1);
        // Within a byte's time: the device tells whole bytes.
        QVERIFY2(std::abs(outcome.records.constFirst().offset * 1000 + InMs(arrival.at - named)) <=
                     1.1,
                 qPrintable(QString::number(outcome.records.constFirst().offset)));
        const auto left = LeftAt(outcome.out.constFirst(), named);
        QVERIFY(left && std::abs(InMs(*left - arrival.at)) <= 1.1);
    }

    // Once the command is written, it is told and recorded, whatever comes after it: the line
    // hanging up, a request to end. A request before the write sends and records nothing.
    void aWrittenCommandIsTold_data()
    {
        QTest::addColumn<SimClockSetup>("clock");
        QTest::addColumn<double>("endAfterMs"); // a request to end then; 0: none
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("err");
        QTest::addColumn<QByteArray>("action"); // of the record; empty: none
        QTest::addColumn<QByteArray>("ends");   // how the line ends
        SimClockSetup hangsUp;
        hangsUp.hangUpAfter = 1;
        SimClockSetup silent;
        silent.acknowledges = false;
        QTest::newRow("acknowledged") << SimClockSetup{} << 0.0 << 0 << QList<QByteArray>{}
                                      << QByteArray("sync") << QByteArray(", acknowledged: k");
        QTest::newRow("no acknowledgement")
            << silent << 0.0 << 2 << QList<QByteArray>{} << QByteArray("unanswered")
            << QByteArray(", no acknowledgement within 3 s");
        QTest::newRow("hung up after the command")
            << hangsUp << 0.0 << 1
            << QList<QByteArray>{"COM1 went away: the device hung up or was unplugged."}
            << QByteArray("unanswered") << QByteArray(", no acknowledgement");
        QTest::newRow("asked to end while the answer is awaited")
            << silent << 1500.0 << 143 << QList<QByteArray>{} << QByteArray("unanswered")
            << QByteArray(", no acknowledgement");
        QTest::newRow("asked to end before the send")
            << silent << 300.0 << 143 << QList<QByteArray>{} << QByteArray() << QByteArray();
    }

    void aWrittenCommandIsTold()
    {
        QFETCH(SimClockSetup, clock);
        QFETCH(double, endAfterMs);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, err);
        QFETCH(QByteArray, action);
        QFETCH(QByteArray, ends);
        SimComputer computer = Starting();
        if (endAfterMs > 0)
            computer.endAt = kStart + Ms(endAfterMs);
        SimLine line(computer, clock);
        const Outcome outcome = Run(line, {});
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.err, err);
        if (action.isEmpty()) {
            QCOMPARE(outcome.out, QList<QByteArray>{});
            QCOMPARE(outcome.records.size(), 0);
            QCOMPARE(line.Arrivals().size(), std::size_t(0));
            return;
        }
        QCOMPARE(line.Arrivals().size(), std::size_t(1));
        QCOMPARE(outcome.out.size(), 1);
        QVERIFY2(outcome.out.constFirst().startsWith("sent " + line.Arrivals().front().command +
                                                     ", last byte left at 03:30:01.000, "),
                 outcome.out.constFirst().constData());
        QVERIFY2(outcome.out.constFirst().endsWith(ends), outcome.out.constFirst().constData());
        QCOMPARE(outcome.records.size(), 1);
        QCOMPARE(outcome.records.constFirst().action, action);
    }

    // --verify measures after the sync and sets the clock once more when it is over 5 ms off
    // beyond the read's ±: a late send is corrected; a clock that keeps running off ends with
    // status 4 after the second round; a read whose ± is wider than 5 ms says so and is not
    // taken for "still off".
    void verify_data()
    {
        QTest::addColumn<QList<double>>("wakeLateMs");
        QTest::addColumn<SimClockSetup>("clock");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("syncs");
        QTest::addColumn<double>("offsetMs"); // the clock's offset at the end
        QTest::addColumn<QList<double>>("seenLateMs");
        QTest::addColumn<QList<QByteArray>>("err");
        const QList<QByteArray> stillOff{
            "glowtick-sync: the clock is still more than 5 ms off after setting it twice"};
        SimClockSetup slowToReact;
        slowToReact.reaction = milliseconds(20);
        SimClockSetup quickToReact;
        quickToReact.reaction = milliseconds(3);
        QTest::newRow("on time") << QList<double>{0} << SimClockSetup{} << 0 << 1 << 0.0
                                 << QList<double>{} << QList<QByteArray>{};
        QTest::newRow("within its bound") << QList<double>{0} << quickToReact << 0 << 1 << 0.0
                                          << QList<double>{} << QList<QByteArray>{};
        const QList<QByteArray> notToFive{
            "glowtick-sync: measured, but not to 5 ms: the read's \xc2\xb1 is wider"};
        // Its readings come 20 ms after the asks: a bracket that can't tell 5 ms from 0, so the
        // clock, set right, is not set again.
        QTest::newRow("a clock slow to react: set once")
            << QList<double>{0} << slowToReact << 0 << 1 << 0.0 << QList<double>{} << notToFive;
        SimClockSetup gains;
        gains.driftPpm = 5000; // 5 ms a second: off again by the time it is measured
        QTest::newRow("off beyond its bound twice")
            << QList<double>{0} << gains << 4 << 2 << qQNaN() << QList<double>{} << stillOff;
        QTest::newRow("a late send corrected")
            << QList<double>{40, 40, 40, 40, 0} << SimClockSetup{} << 0 << 2 << 0.0
            << QList<double>{} << QList<QByteArray>{};
        // A companion too busy to see the replies on time: its bracket can't tell 5 ms, and a
        // second round would not help it; said so, and not taken for "still off".
        QTest::newRow("a bound wider than the limit, set once")
            << QList<double>{0} << SimClockSetup{} << 0 << 1 << 0.0
            << QList<double>{12, 16, 14, 13, 19, 20} << notToFive;
    }

    void verify()
    {
        QFETCH(QList<double>, wakeLateMs);
        QFETCH(SimClockSetup, clock);
        QFETCH(int, status);
        QFETCH(int, syncs);
        QFETCH(double, offsetMs);
        QFETCH(QList<double>, seenLateMs);
        QFETCH(QList<QByteArray>, err);
        SimComputer computer = Starting();
        computer.wakeLate = MsList(wakeLateMs);
        computer.seenLate = MsList(seenLateMs);
        SimLine line(computer, clock);
        const Outcome outcome = Run(line, {"--verify"});
        QCOMPARE(outcome.status, status);
        QCOMPARE(line.Arrivals().size(), std::size_t(syncs));
        QCOMPARE(outcome.out.size(), 2 * syncs);
        for (int i = 0; i < syncs; ++i) {
            QVERIFY2(outcome.out.at(2 * i).startsWith("sent "), outcome.out.at(2 * i).constData());
            QVERIFY2(outcome.out.at(2 * i + 1).startsWith("verified: clock "),
                     outcome.out.at(2 * i + 1).constData());
        }
        QCOMPARE(outcome.err, err);
        QCOMPARE(outcome.records.size(), 2 * syncs);
        QCOMPARE(outcome.records.constLast().action, QByteArray("verify"));
        if (!qIsNaN(offsetMs))
            QVERIFY2(std::abs(InMs(line.ClockOffset()) - offsetMs) <= 0.1,
                     qPrintable(QString::number(InMs(line.ClockOffset()))));
    }

    // The computer's own clock decides whether the clock is set: a synchronized one (or one
    // whose state the system does not tell) at once; an unsynchronized one is waited for up to
    // --wait-sync, counted in the waits' virtual time, then refused with status 6, nothing
    // sent, a record and a line that says why and what to do; --force sets it and says from
    // what. A read never waits: it says what the computer's state allows of true time.
    void computerClockDecides_data()
    {
        QTest::addColumn<int>("state");              // ClockState::Sync from the start
        QTest::addColumn<double>("synchronizedAtS"); // from then on synchronized; < 0: never
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("sent");          // commands the clock received
        QTest::addColumn<double>("sentAfterS"); // the first no earlier than this after the start
        QTest::addColumn<QList<QByteArray>>("err");
        QTest::addColumn<QByteArray>("outEnds"); // how the last line ends
        QTest::addColumn<QByteArray>("action");  // the last record's
        const int synchronized = int(companion::ClockState::Sync::Synchronized);
        const int unsynchronized = int(companion::ClockState::Sync::Unsynchronized);
        const int unknown = int(companion::ClockState::Sync::Unknown);
        const QByteArray waiting =
            "glowtick-sync: the computer's clock is not synchronized (the simulated computer: "
            "maximum error 16.0 s); waiting up to 30.0 s for its time service";
        const QByteArray refused =
            "glowtick-sync: the computer's clock is not synchronized (the simulated computer: "
            "maximum error 16.0 s), so the clock was not set from it: start or fix the "
            "computer's time service (chrony, systemd-timesyncd, ntpd), or give --force to set "
            "the clock from this computer's time anyway";
        QTest::newRow("synchronized: set at once")
            << synchronized << -1.0 << QStringList{} << 0 << 1 << 0.0 << QList<QByteArray>{}
            << QByteArray(", acknowledged: k") << QByteArray("sync");
        QTest::newRow("its state unknown: set at once")
            << unknown << -1.0 << QStringList{} << 0 << 1 << 0.0 << QList<QByteArray>{}
            << QByteArray(", acknowledged: k") << QByteArray("sync");
        QTest::newRow("synchronized after 12 s: set then")
            << unsynchronized << 12.0 << QStringList{} << 0 << 1 << 12.0
            << QList<QByteArray>{waiting} << QByteArray(", acknowledged: k") << QByteArray("sync");
        QTest::newRow("never synchronized: refused after 30 s")
            << unsynchronized << -1.0 << QStringList{} << 6 << 0 << 30.0
            << QList<QByteArray>{waiting, refused} << QByteArray() << QByteArray("refused");
        QTest::newRow("synchronized too late for --wait-sync 5")
            << unsynchronized << 12.0 << QStringList{"--wait-sync", "5"} << 6 << 0 << 5.0
            << QList<QByteArray>{QByteArray(waiting).replace("30.0 s", "5.0 s"), refused}
            << QByteArray() << QByteArray("refused");
        QTest::newRow("--wait-sync 0: refused at once")
            << unsynchronized << -1.0 << QStringList{"--wait-sync", "0"} << 6 << 0 << 0.0
            << QList<QByteArray>{refused} << QByteArray() << QByteArray("refused");
        QTest::newRow("--verify refused too")
            << unsynchronized << -1.0 << QStringList{"--verify", "--wait-sync", "0"} << 6 << 0
            << 0.0 << QList<QByteArray>{refused} << QByteArray() << QByteArray("refused");
        QTest::newRow("--force: set at once, and said from what")
            << unsynchronized << -1.0 << QStringList{"--force"} << 0 << 1 << 0.0
            << QList<QByteArray>{}
            << QByteArray(", acknowledged: k; set from an unsynchronized computer")
            << QByteArray("sync");
        QTest::newRow("--read: no wait, true time unknown")
            << unsynchronized << -1.0 << QStringList{"--read"} << 0 << 0 << 0.0
            << QList<QByteArray>{}
            << QByteArray("; against true time unknown: the computer's clock is unsynchronized)")
            << QByteArray("read");
        QTest::newRow("--read, synchronized: both figures")
            << synchronized << -1.0 << QStringList{"--read"} << 0 << 0 << 0.0 << QList<QByteArray>{}
            << QByteArray(" ms; against true time \xc2\xb1") << QByteArray("read");
    }

    void computerClockDecides()
    {
        QFETCH(int, state);
        QFETCH(double, synchronizedAtS);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(int, sent);
        QFETCH(double, sentAfterS);
        QFETCH(QList<QByteArray>, err);
        QFETCH(QByteArray, outEnds);
        QFETCH(QByteArray, action);
        SimComputer computer = Starting();
        if (state == int(companion::ClockState::Sync::Unsynchronized))
            computer.unsynchronizedUntil =
                synchronizedAtS < 0 ? Nanoseconds::max() : kStart + Ms(synchronizedAtS * 1000);
        else if (state == int(companion::ClockState::Sync::Unknown))
            computer.clockState = {companion::ClockState::Sync::Unknown,
                                   std::nullopt,
                                   std::nullopt,
                                   0,
                                   QStringLiteral("the simulated computer"),
                                   {},
                                   {}};
        SimLine line(computer, {});
        const Outcome outcome = Run(line, arguments);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.err, err);
        QCOMPARE(line.Arrivals().size(), std::size_t(sent));
        if (sent > 0)
            QVERIFY(line.Arrivals().front().at >= kStart + Ms(sentAfterS * 1000));
        else
            QVERIFY(line.Clock() >= kStart + Ms(sentAfterS * 1000));
        if (outEnds.isEmpty()) {
            QCOMPARE(outcome.out, QList<QByteArray>{});
        } else {
            QVERIFY(!outcome.out.isEmpty());
            if (!outEnds.startsWith(" ms; "))
                QVERIFY2(outcome.out.constLast().endsWith(outEnds),
                         outcome.out.constLast().constData());
            else
                QVERIFY2(outcome.out.constLast().contains(outEnds),
                         outcome.out.constLast().constData());
        }
        QVERIFY(!outcome.records.isEmpty());
        const companion::Record& record = outcome.records.constLast();
        QCOMPARE(record.action, action);
        // The record keeps the computer's bound when there is one.
        QCOMPARE(record.computerBound.has_value(),
                 state == int(companion::ClockState::Sync::Synchronized) ||
                     (synchronizedAtS >= 0 && status == 0));
    }

    // The ± against the computer is a bound: a clock that reads its time when the ask's last
    // stop bit ends, but a little later now and then (its own wake-up, under a millisecond, as
    // a microcontroller's or a simulated clock's on a loaded machine), through every adapter
    // model. Every read's truth is within its printed offset and ±, not only most of them.
    void boundHoldsForALateReadingClock_data()
    {
        QTest::addColumn<int>("adapter");
        // Every model of a line (Instant has none: its replies take no line time).
        for (int a = int(sim::Adapter::Uart); a <= int(sim::Adapter::LowLatency); ++a)
            QTest::newRow(sim::AdapterNames().at(a).constData()) << a;
    }

    void boundHoldsForALateReadingClock()
    {
        QFETCH(int, adapter);
        std::mt19937 random(std::uint32_t(7 + adapter));
        std::uniform_real_distribution<double> lateMs(0, 0.9);
        static const QRegularExpression figures(
            QStringLiteral(": ([0-9.]+) s (slow|fast) \\(\u00b1([0-9.]+) ms"));
        Nanoseconds resume = kStart;
        for (int run = 0; run < 30; ++run) {
            SimClockSetup clock;
            clock.adapter = sim::Adapter(adapter);
            clock.offset = Ms(-317250.0 + 37.3 * run);
            for (int i = 0; i < 60; ++i)
                clock.lateReads.push_back(Ms(lateMs(random)));
            SimComputer computer = Starting();
            computer.start = resume + Ms(137.0 * run);
            SimLine line(computer, clock);
            const Outcome outcome = Run(line, {"--read"});
            QCOMPARE(outcome.status, 0);
            const QString text = QString::fromUtf8(outcome.out.constFirst());
            const QRegularExpressionMatch match = figures.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            const double shownMs = match.captured(1).toDouble() * 1000 *
                                   (match.captured(2) == QLatin1String("slow") ? -1 : 1);
            const double boundMs = match.captured(3).toDouble();
            QVERIFY2(std::abs(shownMs - InMs(clock.offset)) <= boundMs + 1e-6,
                     qPrintable(QStringLiteral("run %1: %2, truth %3 ms")
                                    .arg(run)
                                    .arg(text)
                                    .arg(InMs(clock.offset))));
            resume = line.Clock();
        }
    }

    // A read, its bracket and what it says: the truth within the stated uncertainty, whatever
    // the clock and the companion's wake-ups do, and as narrow as the answers allow.
    void read_data()
    {
        QTest::addColumn<SimComputer>("computer");
        QTest::addColumn<SimClockSetup>("clock");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("seemsMs");       // what the read must find
        QTest::addColumn<double>("uncertaintyMs"); // at most; at least a tenth of it
        QTest::addColumn<QByteArray>("err");       // what it says besides; a pattern
        const SimComputer computer = Starting();
        const auto clock = [](double offsetMs, sim::Adapter adapter = sim::Adapter::LowLatency) {
            SimClockSetup setup;
            setup.offset = Ms(offsetMs);
            setup.adapter = adapter;
            return setup;
        };
        QTest::newRow("317.250 s slow")
            << computer << clock(-317250) << 0 << -317250.0 << 2.0 << QByteArray();
        QTest::newRow("999 ms slow")
            << computer << clock(-999) << 0 << -999.0 << 2.0 << QByteArray();
        QTest::newRow("on the second") << computer << clock(0) << 0 << 0.0 << 2.0 << QByteArray();
        QTest::newRow("12.004 s fast, through a UART")
            << computer << clock(12004, sim::Adapter::Uart) << 0 << 12004.0 << 4.0 << QByteArray();
        QTest::newRow("1 ms slow, through an FTDI adapter")
            << computer << clock(-1, sim::Adapter::Ftdi) << 0 << -1.0 << 8.0 << QByteArray();
        QTest::newRow("half a second fast, through an Uno")
            << computer << clock(500, sim::Adapter::Uno) << 0 << 500.0 << 2.0 << QByteArray();
        SimClockSetup slowToReact = clock(-1000);
        slowToReact.reaction = milliseconds(20);
        // Where between the ask's arrival and the reply's start a clock reads, the companion
        // can't see: the bound takes all of it.
        QTest::newRow("a clock 20 ms slow to react: within the bound")
            << computer << slowToReact << 0 << -1000.0 << 21.0 << QByteArray();
        SimClockSetup split = clock(-317250, sim::Adapter::Ftdi);
        split.splitAt = 6;
        split.splitPause = milliseconds(16);
        QTest::newRow("replies split after their sixth byte, through an FTDI adapter")
            << computer << split << 0 << -317250.0 << 25.0 << QByteArray();
        // A loaded machine gets to the replies late, by varying amounts: those asks widen the
        // bracket instead of moving it past the truth.
        SimComputer busy = computer;
        busy.seenLate = MsList({0.1, 6, 0.2, 14, 0.1, 3, 9, 0.3, 0.2, 20, 0.1});
        QTest::newRow("replies seen late by a busy companion")
            << busy << clock(-42420.5) << 0 << -42420.5 << 20.0 << QByteArray();
        SimComputer allLate = computer;
        allLate.seenLate = MsList({4});
        QTest::newRow("every reply seen 4 ms late")
            << allLate << clock(-42420.5) << 0 << -42420.5 << 2.0 << QByteArray();
        SimClockSetup lateOnce = clock(-300.5);
        lateOnce.lateReads = MsList({0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
        QTest::newRow("one ask read 9 ms late")
            << computer << lateOnce << 0 << -300.5 << 20.0 << QByteArray();
        SimClockSetup dropsOne = clock(-317250);
        dropsOne.dropped = {4};
        QTest::newRow("one reply lost")
            << computer << dropsOne << 0 << -317250.0 << 4.0
            << QByteArray("glowtick-sync: the clock answered \\d+ of \\d+ asks");
        SimClockSetup answersOnce = clock(-317250);
        answersOnce.dropped = From(1, 1000);
        QTest::newRow("only the first ask answered: whole seconds")
            << computer << answersOnce << 0 << -317250.0 << 501.0
            << QByteArray("glowtick-sync: the clock answered 1 of \\d+ asks");
        SimClockSetup skips = clock(-317250);
        skips.jumpAt = kStart + milliseconds(20);
        skips.jumpBy = seconds(1);
        QTest::newRow("skips a second during the read")
            << computer << skips << 0 << -316250.0 << 4.0 << QByteArray();
        // Between the asks at the turnover, where a skip looks like the turnover itself: the
        // check half a second away shows it.
        SimClockSetup skipsLater = skips;
        skipsLater.jumpAt = kStart + milliseconds(1500);
        QTest::newRow("skips a second between the splitting asks")
            << computer << skipsLater << 0 << -316250.0 << 600.0 << QByteArray();
        SimClockSetup repeats = clock(-317250);
        repeats.jumpAt = kStart + milliseconds(20);
        repeats.jumpBy = -seconds(1);
        QTest::newRow("repeats a second during the read")
            << computer << repeats << 0 << -318250.0 << 2.0 << QByteArray();
    }

    void read()
    {
        QFETCH(SimComputer, computer);
        QFETCH(SimClockSetup, clock);
        QFETCH(int, status);
        QFETCH(double, seemsMs);
        QFETCH(double, uncertaintyMs);
        QFETCH(QByteArray, err);
        SimLine line(computer, clock);
        const Outcome outcome = Run(line, {"--read"});
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.err.size(), err.isEmpty() ? 0 : 1);
        if (!err.isEmpty())
            QVERIFY2(QRegularExpression(QStringLiteral("^%1$").arg(QString::fromLatin1(err)))
                         .match(QString::fromLatin1(outcome.err.constFirst()))
                         .hasMatch(),
                     outcome.err.constFirst().constData());
        QCOMPARE(outcome.out.size(), 1);
        QCOMPARE(outcome.records.size(), 1);
        const companion::Record& record = outcome.records.constFirst();
        QCOMPARE(record.action, QByteArray("read"));
        const double found = record.offset * 1000;
        const double stated = record.uncertainty * 1000;
        // The record has 0.1 ms; the drifting clock's truth moves while it is read.
        const QString what = QStringLiteral("%1: %2 ± %3 ms")
                                 .arg(QString::fromLatin1(outcome.out.constFirst()))
                                 .arg(found)
                                 .arg(stated);
        QVERIFY2(std::abs(found - seemsMs) <= stated + 0.1, qPrintable(what));
        QVERIFY2(stated <= uncertaintyMs, qPrintable(what));
        // The line says the same, to 0.1 ms when the bound is under 10 ms.
        const double step = stated < 10 ? 0.1 : 1;
        const double shown = std::round(found / step) * step;
        const QByteArray amount =
            shown == 0 ? QByteArray("on time")
                       : QByteArray::number(std::abs(shown) / 1000.0, 'f', stated < 10 ? 4 : 3) +
                             (found < 0 ? " s slow" : " s fast");
        QVERIFY2(outcome.out.constFirst().contains(": " + amount + " (\xc2\xb1"), qPrintable(what));
    }

    // What ends a read without an offset: no answer at all, a clock that stands still, answers
    // that keep contradicting each other.
    void readWithoutAnOffset_data()
    {
        QTest::addColumn<SimClockSetup>("clock");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        SimClockSetup silent;
        silent.dropped = From(0, 1000);
        SimClockSetup stopped;
        stopped.stoppedAt = 5 * 3600 + 12;
        SimClockSetup sixBytes;
        sixBytes.splitAt = 6;
        sixBytes.splitPause = seconds(5);
        QTest::newRow("no answer")
            << silent << QStringList{"--read"} << 2 << QByteArray("no time reply within 3 s");
        QTest::newRow("no answer, quick") << silent << QStringList{"--read", "--quick"} << 2
                                          << QByteArray("no time reply within 3 s");
        QTest::newRow("six bytes are not a reply")
            << sixBytes << QStringList{"--read", "--timeout", "1"} << 2
            << QByteArray("no time reply within 1 s, received: b03300");
        QTest::newRow("a stopped clock")
            << stopped << QStringList{"--read"} << 5
            << QByteArray("clock 05:00:12 for 2.0 s: its seconds did not move during the read; "
                          "the clock is stopped");
        QTest::newRow("a stopped clock, verified")
            << stopped << QStringList{"--verify"} << 5
            << QByteArray("clock 05:00:12 for 2.0 s: its seconds did not move during the read; "
                          "the clock is stopped");
    }

    void readWithoutAnOffset()
    {
        QFETCH(SimClockSetup, clock);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        SimLine line(Starting(), clock);
        const Outcome outcome = Run(line, arguments);
        QCOMPARE(outcome.status, status);
        QVERIFY(!outcome.out.isEmpty());
        QCOMPARE(outcome.out.constLast(), out);
        QCOMPARE(outcome.err, QList<QByteArray>{});
        for (const companion::Record& record : outcome.records)
            QVERIFY(record.action == "sync"); // no reading of a clock that said nothing
    }

    // --read --quick: one ask, whole seconds, through a reply split after its sixth byte too.
    void quickRead_data()
    {
        QTest::addColumn<SimClockSetup>("clock");
        QTest::addColumn<QByteArray>("out");
        SimClockSetup slow;
        slow.offset = seconds(-317);
        QTest::newRow("317 s slow")
            << slow << QByteArray("clock 03:24:43, computer 03:30:00: 317 s slow");
        SimClockSetup split = slow;
        split.adapter = sim::Adapter::Uno;
        split.splitAt = 6;
        split.splitPause = milliseconds(30);
        QTest::newRow("split after the sixth byte, through an Uno")
            << split << QByteArray("clock 03:24:43, computer 03:30:00: 317 s slow");
    }

    void quickRead()
    {
        QFETCH(SimClockSetup, clock);
        QFETCH(QByteArray, out);
        SimLine line(Starting(), clock);
        const Outcome outcome = Run(line, {"--read", "--quick"});
        QCOMPARE(outcome.status, 0);
        QCOMPARE(outcome.out, QList<QByteArray>{out});
        QCOMPARE(outcome.records.size(), 1);
        QCOMPARE(outcome.records.constFirst().offset, -317.0);
        QCOMPARE(outcome.records.constFirst().uncertainty, 1.0);
    }

    // Reads of a clock 2000 ppm fast over 30 s show its rate in the history, within a tenth.
    void driftFromReads()
    {
        SimClockSetup clock;
        clock.offset = milliseconds(-400);
        clock.driftPpm = 2000;
        SimLine line(Starting(), clock);
        Records history;
        while (line.Clock() < kStart + seconds(30)) {
            const Outcome outcome = Run(line, {"--read"});
            QCOMPARE(outcome.status, 0);
            history += outcome.records;
            line.Resume(line.Clock() + milliseconds(300));
        }
        const Outcome drift = Run(line, {"--drift"}, history);
        QCOMPARE(drift.status, 0);
        const auto fit = companion::FitDrift(history, LocalAtUtc(line.Clock()));
        QVERIFY(fit);
        QVERIFY2(std::abs(fit->rate * 1e6 - 2000) <= 200, drift.out.constFirst().constData());
        QVERIFY2(drift.out.constFirst().startsWith("COM1: 1") &&
                     drift.out.constFirst().contains(" s/day fast ("),
                 drift.out.constFirst().constData());
    }

    // The bracket from its asks: each ask's window is a second wide plus the time its "b" could
    // have been on the line, and the bracket is their intersection.
    void bracketOfAsks_data()
    {
        QTest::addColumn<QList<double>>("sentFromMs"); // each ask, from a whole second
        QTest::addColumn<QList<double>>("sentToMs");
        QTest::addColumn<QList<int>>("answers"); // the seconds the clock answered, from that one
        QTest::addColumn<double>("lowMs");
        QTest::addColumn<double>("highMs");
        QTest::newRow("one ask, sent in an instant")
            << QList<double>{100} << QList<double>{100} << QList<int>{5} << 4900.0 << 5900.0;
        QTest::newRow("one ask, 10 ms on its way")
            << QList<double>{100} << QList<double>{110} << QList<int>{5} << 4890.0 << 5900.0;
        QTest::newRow("the second turns over between two asks")
            << QList<double>{100, 300} << QList<double>{100, 300} << QList<int>{5, 6} << 5700.0
            << 5900.0;
        QTest::newRow("later asks move both ends")
            << QList<double>{100, 900, 1050} << QList<double>{100, 900, 1050} << QList<int>{5, 5, 6}
            << 4950.0 << 5100.0;
    }

    void bracketOfAsks()
    {
        QFETCH(QList<double>, sentFromMs);
        QFETCH(QList<double>, sentToMs);
        QFETCH(QList<int>, answers);
        QFETCH(double, lowMs);
        QFETCH(double, highMs);
        const Nanoseconds second = std::chrono::seconds(1'797'478'200);
        companion::OffsetSearch search{Nanoseconds(0)};
        for (int i = 0; i < sentFromMs.size(); ++i)
            QVERIFY(search.Add({second + Ms(sentFromMs[i]), second + Ms(sentToMs[i]),
                                int((1'797'478'200 + answers[i]) % 86400)}));
        QCOMPARE(InMs(search.Low()), lowMs);
        QCOMPARE(InMs(search.High()), highMs);
        // The offset is the bracket's middle, the uncertainty half of it.
        const companion::MeasuredOffset measured = companion::OffsetOf(search);
        QCOMPARE(InMs(measured.offset), (lowMs + highMs) / 2);
        QCOMPARE(InMs(measured.uncertainty), (highMs - lowMs) / 2);
    }

    // The moment that splits the bracket: its second turns over there if the offset is the
    // middle; a moment exactly at the earliest allowed is taken, not a second later.
    void splittingMoment_data()
    {
        QTest::addColumn<double>("earliestMs"); // after a whole second
        QTest::addColumn<double>("momentMs");
        // Bracket 5.700 .. 5.900 s: the middle 5.800 s; the clock turns over at .200.
        QTest::newRow("later in the second") << 100.0 << 200.0;
        QTest::newRow("exactly at the earliest") << 200.0 << 200.0;
        QTest::newRow("just past it: the next second") << 200.001 << 1200.0;
    }

    void splittingMoment()
    {
        QFETCH(double, earliestMs);
        QFETCH(double, momentMs);
        const Nanoseconds second = std::chrono::seconds(1'797'478'200);
        companion::OffsetSearch search{Nanoseconds(0)};
        QVERIFY(search.Add({second + Ms(100), second + Ms(100), int((1'797'478'205) % 86400)}));
        QVERIFY(search.Add({second + Ms(300), second + Ms(300), int((1'797'478'206) % 86400)}));
        QCOMPARE(InMs(search.SplittingMoment(second + Ms(earliestMs)) - second), momentMs);
    }

    // The line a read prints: the offset to the resolution its ± needs, the ± made a bound of
    // the printed figure (rounded up, with the offset's rounding in it), and the figure against
    // true time as the computer's clock allows.
    void offsetLine_data()
    {
        QTest::addColumn<double>("offsetMs");
        QTest::addColumn<double>("uncertaintyMs");
        QTest::addColumn<int>("computer"); // ClockState::Sync; a synchronized one within 10 ms
        QTest::addColumn<QByteArray>("line");
        const int synchronized = int(companion::ClockState::Sync::Synchronized);
        const int unsynchronized = int(companion::ClockState::Sync::Unsynchronized);
        const int unknown = int(companion::ClockState::Sync::Unknown);
        QTest::newRow("slow, synchronized")
            << -316312.0 << 1.5 << synchronized
            << QByteArray("clock 03:24:43.688, computer 03:30:00.000: 316.3120 s slow (\xc2\xb1"
                          "1.5 ms; against true time \xc2\xb1"
                          "11.5 ms)");
        QTest::newRow("fast, unsynchronized")
            << 42.4 << 0.8 << unsynchronized
            << QByteArray("clock 03:30:00.042, computer 03:30:00.000: 0.0424 s fast (\xc2\xb1"
                          "0.8 ms; against true time unknown: the computer's clock is "
                          "unsynchronized)");
        QTest::newRow("0.0 ms is on time, the rounding in the bound")
            << 0.03 << 0.5 << unknown
            << QByteArray("clock 03:30:00.000, computer 03:30:00.000: on time (\xc2\xb1"
                          "0.6 ms; against true time unknown)");
        QTest::newRow("a wide bound: to the millisecond")
            << 1234.4 << 25.0 << synchronized
            << QByteArray("clock 03:30:01.234, computer 03:30:00.000: 1.234 s fast (\xc2\xb1"
                          "25.4 ms; against true time \xc2\xb1"
                          "35.4 ms)");
    }

    void offsetLine()
    {
        QFETCH(double, offsetMs);
        QFETCH(double, uncertaintyMs);
        QFETCH(int, computer);
        QFETCH(QByteArray, line);
        const companion::MeasuredOffset measured{Ms(offsetMs), Ms(uncertaintyMs),
                                                 std::chrono::seconds(1'797'478'200) + Ms(200)};
        companion::ClockState state;
        state.sync = companion::ClockState::Sync(computer);
        if (state.Synchronized())
            state.maxError = milliseconds(10);
        QCOMPARE(companion::OffsetLine(measured, state), line);
    }

    // What a system that gives less than a bound lets the second figure say: an estimate said as
    // one (the Windows Time service's), or unknown with the reason the system gives.
    void boundsTextSaysOnlyWhatTheComputerKnows_data()
    {
        QTest::addColumn<int>("computer");      // ClockState::Sync
        QTest::addColumn<double>("maxErrorMs"); // -1: none
        QTest::addColumn<double>("estErrorMs"); // -1: none
        QTest::addColumn<QString>("unknownWhy");
        QTest::addColumn<QByteArray>("text");
        const int synchronized = int(companion::ClockState::Sync::Synchronized);
        const int unknown = int(companion::ClockState::Sync::Unknown);
        QTest::newRow("a bound and an estimate: the bound")
            << synchronized << 10.0 << 2.0 << QString()
            << QByteArray("\xc2\xb1"
                          "1.5 ms; against true time \xc2\xb1"
                          "11.5 ms");
        QTest::newRow("an estimate alone: said as one")
            << synchronized << -1.0 << 3.2 << QString()
            << QByteArray("\xc2\xb1"
                          "1.5 ms; against true time \xc2\xb1"
                          "4.7 ms estimated, not a bound");
        QTest::newRow("neither: unknown") << synchronized << -1.0 << -1.0 << QString()
                                          << QByteArray("\xc2\xb1"
                                                        "1.5 ms; against true time unknown");
        QTest::newRow("unknown, with the system's reason")
            << unknown << -1.0 << -1.0 << QStringLiteral("the Windows Time service is stopped")
            << QByteArray("\xc2\xb1"
                          "1.5 ms; against true time unknown: the Windows Time "
                          "service is stopped");
        QTest::newRow("unknown, an estimate kept from before: still unknown")
            << unknown << -1.0 << 3.2 << QString()
            << QByteArray("\xc2\xb1"
                          "1.5 ms; against true time unknown");
    }

    void boundsTextSaysOnlyWhatTheComputerKnows()
    {
        QFETCH(int, computer);
        QFETCH(double, maxErrorMs);
        QFETCH(double, estErrorMs);
        QFETCH(QString, unknownWhy);
        QFETCH(QByteArray, text);
        companion::ClockState state;
        state.sync = companion::ClockState::Sync(computer);
        if (maxErrorMs >= 0)
            state.maxError = Ms(maxErrorMs);
        if (estErrorMs >= 0)
            state.estError = Ms(estErrorMs);
        state.unknownWhy = unknownWhy;
        QCOMPARE(companion::BoundsText(Ms(1.5), state), text);
        QCOMPARE(companion::TrueTimeBound(Ms(1.5), state).has_value(), maxErrorMs >= 0);
    }

    // A system that names its own time service has the refusal advise that one.
    void refusalAdvisesTheSystemsTimeService()
    {
        SimComputer computer = Starting();
        computer.unsynchronizedUntil = Nanoseconds::max();
        computer.clockState.service = QStringLiteral("the Windows Time service (W32Time)");
        SimLine line(computer, {});
        const Outcome outcome = Run(line, {"--wait-sync", "0"});
        QCOMPARE(outcome.status, 6);
        QCOMPARE(outcome.err,
                 QList<QByteArray>{
                     "glowtick-sync: the computer's clock is not synchronized (the simulated "
                     "computer: maximum error 16.0 s), so the clock was not set from it: start or "
                     "fix the Windows Time service (W32Time), or give --force to set the clock "
                     "from this computer's time anyway"});
        QVERIFY(line.Arrivals().empty());
    }

    // The time reply's one parser: "b" and HHMMSS, a time of day.
    void timeReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("second"); // -1: none
        QTest::newRow("09:30:15") << QByteArray("b093015") << 9 * 3600 + 30 * 60 + 15;
        QTest::newRow("bytes after it") << QByteArray("b235959k") << 86399;
        QTest::newRow("midnight") << QByteArray("b000000") << 0;
        QTest::newRow("hour 24") << QByteArray("b240000") << -1;
        QTest::newRow("minute 60") << QByteArray("b096000") << -1;
        QTest::newRow("second 60") << QByteArray("b095960") << -1;
        QTest::newRow("six bytes") << QByteArray("b09301") << -1;
        QTest::newRow("a date reply") << QByteArray("c190608") << -1;
        QTest::newRow("not digits") << QByteArray("b09:3015") << -1;
        // ':' follows '9': as a digit it would make second 20, a time of day.
        QTest::newRow("the character after 9") << QByteArray("b09301:") << -1;
    }

    void timeReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, second);
        const std::optional<int> parsed = TimeReplySecondOfDay(reply);
        QCOMPARE(parsed.value_or(-1), second);
        if (parsed)
            QCOMPARE(MakeTimeReply(*parsed), reply.left(TimeReplySize));
    }

    // The send moment for a machine that can't wake on time: the second whose command lands
    // least late, never before the second it names.
    void latePlan_data()
    {
        QTest::addColumn<double>("nowMs"); // after a whole second S
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("second"); // past S
        // A 21-byte command takes 21.875 ms.
        QTest::newRow("just past the moment") << 979.0 << 0 << 1;
        QTest::newRow("exactly at it") << 978.125 << 0 << 1;
        QTest::newRow("just before it: the second before") << 978.0 << 0 << 0;
        QTest::newRow("behind queued bytes") << 960.0 << 20 << 1;
    }

    void latePlan()
    {
        QFETCH(double, nowMs);
        QFETCH(int, queued);
        QFETCH(int, second);
        const qint64 s = 1'797'400'000;
        const companion::SyncPlan plan =
            companion::LatePlan(std::chrono::seconds(s) + Ms(nowMs), queued,
                                [](qint64) { return QByteArray(21, 'x'); });
        QCOMPARE(plan.second, s + second);
        QVERIFY(plan.sendAt <= std::chrono::seconds(s) + Ms(nowMs) + comm::LineTime(queued));
    }

    // After "Permission denied": the group to join, or that joining one does not help.
    void permissionHint_data()
    {
        QTest::addColumn<std::optional<companion::DeviceAccess>>("access");
        QTest::addColumn<QString>("hint");
        QTest::newRow("a serial port's group")
            << std::optional<companion::DeviceAccess>({QStringLiteral("uucp"), false, 0660})
            << QStringLiteral("Serial ports are for members of the group 'uucp': add yourself "
                              "with 'sudo adduser $USER uucp', then log out and in again.");
        QTest::newRow("nothing known of the device")
            << std::optional<companion::DeviceAccess>()
            << QStringLiteral("Serial ports are for members of the group 'dialout': add "
                              "yourself with 'sudo adduser $USER dialout', then log out and in "
                              "again.");
        QTest::newRow("root's own group")
            << std::optional<companion::DeviceAccess>({QStringLiteral("root"), true, 0660})
            << QStringLiteral("Joining a group does not help: the device's group is 'root' and "
                              "its mode 0660; a udev rule that gives it a group of users "
                              "(GROUP=, MODE=) can.");
        QTest::newRow("no access for its group")
            << std::optional<companion::DeviceAccess>({QStringLiteral("dialout"), false, 0600})
            << QStringLiteral("Joining a group does not help: the device's group is 'dialout' "
                              "and its mode 0600; a udev rule that gives it a group of users "
                              "(GROUP=, MODE=) can.");
        QTest::newRow("its group may only read")
            << std::optional<companion::DeviceAccess>({QStringLiteral("dialout"), false, 0640})
            << QStringLiteral("Joining a group does not help: the device's group is 'dialout' "
                              "and its mode 0640; a udev rule that gives it a group of users "
                              "(GROUP=, MODE=) can.");
    }

    void permissionHint()
    {
        QFETCH(std::optional<companion::DeviceAccess>, access);
        QFETCH(QString, hint);
        QCOMPARE(companion::PermissionHint(access), hint);
    }

    // Usage errors found before anything is opened.
    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("--drift --no-wait")
            << QStringList{"--drift", "--no-wait"}
            << "--drift only reads the history: give it alone with the port";
        QTest::newRow("--drift --strict")
            << QStringList{"--drift", "--strict"}
            << "--drift only reads the history: give it alone with the port";
        QTest::newRow("--strict --no-wait")
            << QStringList{"--strict", "--no-wait"} << "--strict is for a sync on the second";
        QTest::newRow("--strict --read")
            << QStringList{"--strict", "--read"} << "--strict is for a sync on the second";
        QTest::newRow("--strict --verify") << QStringList{"--strict", "--verify"} << QString();
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QCOMPARE(
            companion::ParseArguments(QStringList{"glowtick-sync", "--port", "COM1"} + arguments)
                .error,
            error);
    }

private:
    static QDateTime LocalAtUtc(Nanoseconds moment) { return companion::LocalAt(moment).toUTC(); }
};

QTEST_GUILESS_MAIN(TestSyncSession)
#include "tst_sync_session.moc"
