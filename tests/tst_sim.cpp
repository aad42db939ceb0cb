// SPDX-License-Identifier: MIT
// The simulated clock: its parser and clock on plain bytes, and the program itself on a real
// pseudo-terminal, driven through the serial port component as the window drives it.
#include "comm/failure.h"
#include "comm/vacomm.h"
#include "sim/adapter.h"
#include "sim/simclock.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "tests/support/simprocess.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <optional>

using sim::Command;
using testing::DeviceFolder;
using testing::SimProcess;

namespace
{

// These tests check the simulated clock at two levels. The parsers, SimDevice and the adapter
// timing are called directly with fixed bytes and moments, so their results are exact; the rest
// start the program through SimProcess and talk to it over a pseudo-terminal. Most of those make
// the DeviceFolder first, start the program, wait for ready() and only then open a Port, because
// the device entry has to exist by then. Port gathers whatever the serial component reads, piece
// by piece, and its exchange() sends a command and waits for the answer.
struct Port {
    Port(int portNum) : port(testing::MakePort(portNum))
    {
        // The handler keeps this object's address, so a Port has to stay where it was built. Each
        // RxChar adds one element to texts, so the list shows how the bytes were grouped as well
        // as what they were.
        QObject::connect(port.get(), &TVaComm::RxChar, port.get(),
                         [this] { texts.append(port->ReadText()); });
    }
    // Sends `command` and returns the pieces that arrived within `ms` of the first one.
    QList<QByteArray> exchange(const QByteArray& command, int ms = 200)
    {
        // Pieces left from an earlier exchange are dropped, so the result belongs to this command
        // alone.
        texts.clear();
        port->WriteText(command);
        // qWaitFor runs the event loop, without which RxChar could not be handled. Five seconds
        // without a byte gives an empty list, which callers see as a wrong size.
        if (!QTest::qWaitFor([&] { return !texts.isEmpty(); }, 5000))
            return {};
        // The whole time is waited out even when the reply is already complete, so that a late or
        // surplus piece shows up too. A caller that expects a gap between pieces must pass a
        // longer time than that gap.
        QTest::qWait(ms);
        return texts;
    }
    std::unique_ptr<TVaComm> port;
    QList<QByteArray> texts;
};

// Builds the 24-hour, day-first form, such as "x09:30:15,19.06.2008y". The fraction of the second
// is dropped, so a clock set from it can start up to a second behind `when`.
QByteArray SyncCommand(const QDateTime& when)
{
    return "x" + when.toString("HH:mm:ss").toLatin1() + "," +
           when.toString("dd.MM.yyyy").toLatin1() + "y";
}

// Seconds from `expected` to the clock time in a time reply, taken round the clock.
std::optional<int> SecondsOff(const QByteArray& reply, const QTime& expected)
{
    // The letter in front is cut off before parsing: "b093015" gives 09:30:15. Anything that does
    // not parse yields an invalid time, which the next check turns into no result.
    const QTime shown = QTime::fromString(QString::fromLatin1(reply.mid(1)), "HHmmss");
    if (!reply.startsWith('b') || reply.size() != 7 || !shown.isValid())
        return std::nullopt;
    // secsTo knows nothing of midnight. With 00:00:01 expected and 23:59:59 shown it gives 86398,
    // and taking off a day of 86400 leaves the true -2. The result stays within half a day either
    // way.
    int off = expected.secsTo(shown);
    if (off > 43200)
        off -= 86400;
    if (off < -43200)
        off += 86400;
    return off;
}

QByteArray ReadFile(const QString& path)
{
    // A file that cannot be opened reads as empty, so a QTRY_COMPARE on a record simply tries
    // again until the program has created and filled it.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    // An invalid QTime() in the second column means that the text must be refused.
    void timeText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QTime>("time");
        QTest::newRow("24-hour") << QByteArray("09:05:07") << QTime(9, 5, 7);
        QTest::newRow("no leading zero, marker last") << QByteArray("9:05:07 AM") << QTime(9, 5, 7);
        QTest::newRow("afternoon") << QByteArray("9:05:07 PM") << QTime(21, 5, 7);
        // On a 12-hour clock 12 am is hour 0 and 12 pm stays 12, so adding 12 for every afternoon
        // marker would turn 12:30 p.m. into hour 24.
        QTest::newRow("midnight on a 12-hour clock") << QByteArray("12:00:00 am") << QTime(0, 0, 0);
        QTest::newRow("noon on a 12-hour clock") << QByteArray("12:30:00 p.m.") << QTime(12, 30, 0);
        QTest::newRow("marker first, dot separator") << QByteArray("PM 9.05.07") << QTime(21, 5, 7);
        QTest::newRow("any one-character separators") << QByteArray("21h05m07") << QTime(21, 5, 7);
        // A marker the parser does not know is no reason to refuse the text; the hour is taken as
        // written, so 9 stays 9 whichever half of the day was meant.
        QTest::newRow("unknown marker keeps the hour")
            << QByteArray("\xec\x98\xa4\xed\x9b\x84 9:05:07") << QTime(9, 5, 7);
        QTest::newRow("hour 24") << QByteArray("24:00:00") << QTime();
        QTest::newRow("one-digit minutes") << QByteArray("9:5:07") << QTime();
        QTest::newRow("no seconds") << QByteArray("9:05") << QTime();
        QTest::newRow("two markers") << QByteArray("AM 9:05:07 PM") << QTime();
        // A known marker limits the hour to the 12-hour range, so 13 is refused here although
        // "13:05:07" alone would be a valid time.
        QTest::newRow("13 with a marker") << QByteArray("13:05:07 PM") << QTime();
        QTest::newRow("empty") << QByteArray() << QTime();
    }

    void timeText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QTime, time);
        // A refusal becomes the invalid QTime of the table, so one comparison serves good and bad
        // rows alike.
        QCOMPARE(sim::ParseTimeText(text).value_or(QTime()), time);
    }

    void dateText_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The enum travels as its integer value; dateText casts it back.
        QTest::addColumn<int>("order");
        QTest::addColumn<QDate>("date");
        const int automatic = int(sim::DateOrder::Auto);
        QTest::newRow("dd.MM.yyyy") << QByteArray("19.06.2008") << automatic << QDate(2008, 6, 19);
        QTest::newRow("M/d/yyyy") << QByteArray("6/19/2008") << automatic << QDate(2008, 6, 19);
        QTest::newRow("yyyy-MM-dd") << QByteArray("2008-06-19") << automatic << QDate(2008, 6, 19);
        QTest::newRow("d MMM yyyy") << QByteArray("19 Jun 2008") << automatic << QDate(2008, 6, 19);
        // The month's letters include the y that also ends a sync command, so this row has a
        // partner in the command stream table.
        QTest::newRow("month name with a y")
            << QByteArray("19 May 2008") << automatic << QDate(2008, 5, 19);
        // Two-digit years belong to this century: 99 means 2099, not 1999.
        QTest::newRow("two-digit year")
            << QByteArray("31.12.99") << automatic << QDate(2099, 12, 31);
        // Both numbers could be a month. Left to itself the parser takes the day first and gets 6
        // May; the next row asks for the month first and gets 5 June from the same text.
        QTest::newRow("ambiguous: day first")
            << QByteArray("06/05/2008") << automatic << QDate(2008, 5, 6);
        QTest::newRow("ambiguous, month first asked")
            << QByteArray("06/05/2008") << int(sim::DateOrder::MonthDayYear) << QDate(2008, 6, 5);
        // With a two-digit year in front nothing in the text tells the year from a day, and it
        // could as well be 8 June 2019. The order has to be given.
        QTest::newRow("yy. M. d. asked")
            << QByteArray("08. 6. 19.") << int(sim::DateOrder::YearMonthDay) << QDate(2008, 6, 19);
        QTest::newRow("no such day") << QByteArray("31.02.2008") << automatic << QDate();
        QTest::newRow("two numbers") << QByteArray("19.06") << automatic << QDate();
        QTest::newRow("words") << QByteArray("today") << automatic << QDate();
    }

    void dateText()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, order);
        QFETCH(QDate, date);
        QCOMPARE(sim::ParseDateText(text, sim::DateOrder(order)).value_or(QDate()), date);
    }

    void commandStream_data()
    {
        // Each element is one Feed call, so a row also fixes where the stream is cut.
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QString>("commands"); // R, S<time> <date>, B<text>
        QTest::newRow("read") << QList<QByteArray>{"b"} << "R";
        QTest::newRow("sync") << QList<QByteArray>{"x09:05:07,19.06.2008y"}
                              << "S09:05:07 2008-06-19";
        // The cuts fall inside the time and inside the date, so the parser must carry an
        // unfinished command from one call to the next, and must still see the "b" right after the
        // final y.
        QTest::newRow("sync in pieces, then a read")
            << QList<QByteArray>{"x09:0", "5:07,19.0", "6.2008yb"} << "S09:05:07 2008-06-19 R";
        QTest::newRow("12-hour sync")
            << QList<QByteArray>{"x9:05:07 PM,6/19/2008y"} << "S21:05:07 2008-06-19";
        // The y of "May" must not end the command. If it did, the date would lack its year and the
        // rest would be taken as noise.
        QTest::newRow("y inside a month name")
            << QList<QByteArray>{"x12:00:00,19 May 2008yb"} << "S12:00:00 2008-05-19 R";
        // The first comma cannot be taken as the border between time and date: here the time
        // itself holds two, and the third one separates them.
        QTest::newRow("comma as time separator")
            << QList<QByteArray>{"x09,05,07,19.06.2008y"} << "S09:05:07 2008-06-19";
        // A sync that makes no sense is reported with its text, without the x and y around it, and
        // the parser is ready for the next command at once.
        QTest::newRow("malformed sync, then a read")
            << QList<QByteArray>{"xgarbageyb"} << "Bgarbage R";
        // Without a limit, a lost y would swallow every later command. The command is given up
        // with 65 characters collected; the other five digits are then noise between commands, and
        // the "b" counts as a read again.
        QTest::newRow("endless sync is cut")
            << QList<QByteArray>{"x" + QByteArray(70, '1') + "b"} << "B" + QString(65, '1') + " R";
        // An x inside a sync means that the earlier one was broken off: what it had collected is
        // reported as bad, and the new command starts from nothing.
        QTest::newRow("a new x restarts")
            << QList<QByteArray>{"x09:05x09:05:07,19.06.2008y"} << "B09:05 S09:05:07 2008-06-19";
        // The length is given because the text starts with a zero byte, at which a plain
        // conversion would stop. The literal is split after \xff because the "a" behind it would
        // otherwise be read as another hex digit.
        QTest::newRow("noise between commands is ignored") << QList<QByteArray>{QByteArray("\0\xff"
                                                                                           "akB?",
                                                                                           6)}
                                                           << "";
    }

    void commandStream()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QString, commands);
        // One parser takes all the pieces of a row; a new one for each piece would lose the
        // half-read command.
        sim::CommandParser parser;
        QStringList got;
        for (const QByteArray& piece : pieces) {
            for (const Command& command : parser.Feed(piece)) {
                switch (command.kind) {
                case Command::Kind::Read:
                    got.append("R");
                    break;
                case Command::Kind::Sync:
                    got.append("S" + command.time.toString("HH:mm:ss") + " " +
                               command.date.toString(Qt::ISODate));
                    break;
                case Command::Kind::BadSync:
                    got.append("B" + QString::fromLatin1(command.text));
                    break;
                }
            }
        }
        QCOMPARE(got.join(' '), commands);
    }

    void clockKeepsItsOffsetUntilSynced()
    {
        // The computer's time is 0.7 s into its second, so the test can tell a clock with its own
        // second from one that borrows the computer's. At 317 s behind, 09:30:15.7 shows as
        // 09:24:58.
        const QDateTime now(QDate(2008, 6, 19), QTime(9, 30, 15, 700));
        sim::SimDevice device(-317, {});
        auto result = device.Receive("b", now);
        QCOMPARE(result.replies, (std::vector<QByteArray>{"b092458"}));

        // Synced 0.7 s into the computer's second: the clock shows 09:30:15.000 when the
        // command's last byte is in, one line time (21.875 ms) later, and counts from there.
        result = device.Receive("x09:30:15,19.06.2008y", now);
        QCOMPARE(result.replies, (std::vector<QByteArray>{"k"}));
        // The clock shows 15.000 when the computer is at 15.700 + 0.021875 = 15.721875, hence
        // -721,875 µs.
        QCOMPARE(device.Clock().OffsetAt(sim::MicrosOf(now)).count(), -721'875);
        // At 09:30:16.100 by the computer the clock has only reached about 15.379, so it must
        // still answer 15.
        QCOMPARE(device.Receive("b", now.addMSecs(400)).replies,
                 (std::vector<QByteArray>{"b093015"}));

        sim::SimDevice dated(0, {true, false});
        dated.Receive("x23:59:59,31.12.2099y", now);
        // The clock stands at about 23:59:59.979 here, some 21 ms before the new year, so the old
        // date is still right. A sync that ignored the line time would already have passed
        // midnight.
        QCOMPARE(dated.Receive("b", now.addSecs(1)).replies, (std::vector<QByteArray>{"c311299"}));
        sim::SimDevice silent(0, {false, true});
        // Silence holds back the replies only: both commands are still parsed and listed.
        const auto quiet = silent.Receive("bx09:30:15,19.06.2008y", now);
        QCOMPARE(quiet.commands.size(), std::size_t(2));
        QVERIFY(quiet.replies.empty());
    }

    // The clock as hardware keeps time: an offset to the millisecond, a rate of its own, a
    // reaction time, and a sync whose second starts at the command's last byte. Each row reads
    // the clock at `readAt` µs after the computer's 09:30:15.000 (the "b" is in 1041 µs later).
    void keepsTimeLikeHardware_data()
    {
        // QtTest wants each value to have exactly its column's type, hence the LL on the qint64
        // values and the plain 0 for the int delay.
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<double>("ppm");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QByteArray>("sync"); // sent at readAt - 1 s, or nothing
        QTest::addColumn<qint64>("readAt");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("replyAfter"); // µs from the reading's bytes to the reply
        // The "b" is in at 248,000 + 1041 = 249,041 µs, still short of the 250,000 at which the
        // slow clock reaches 09:30:15. One millisecond later, in the next row, it has just passed
        // it.
        QTest::newRow("250 ms slow, before its tick")
            << -250LL << 0.0 << 0 << QByteArray() << 248'000LL << QByteArray("b093014") << 1041LL;
        QTest::newRow("250 ms slow, after its tick")
            << -250LL << 0.0 << 0 << QByteArray() << 249'000LL << QByteArray("b093015") << 1041LL;
        // 1000 s after 09:30:15 is 09:46:55, and 2000 millionths of 1000 s is 2 s, which gives 57
        // for the fast clock and 53 for the slow one.
        QTest::newRow("2000 ppm fast: 2 s gained in 1000 s")
            << 0LL << 2000.0 << 0 << QByteArray() << 1000'000'000LL << QByteArray("b094657")
            << 1041LL;
        QTest::newRow("2000 ppm slow") << 0LL << -2000.0 << 0 << QByteArray() << 1000'000'000LL
                                       << QByteArray("b094653") << 1041LL;
        // The time is read when the reaction time is over, not when the command is in: 851 + 300 -
        // 100 = 1051 ms, so second 16. Read on arrival it would be 751 ms and second 15.
        QTest::newRow("reads its time 300 ms late")
            << -100LL << 0.0 << 300 << QByteArray() << 850'000LL << QByteArray("b093016")
            << 301'041LL;
        // The sync's last byte is in at exactly 1,000,000 µs, where 09:30:16 begins. This read is
        // in at 1,999,999 µs, one before that second ends, and the next row's at 2,000,001. The
        // large offset shows that the sync replaces it.
        QTest::newRow("sync: a hair before the named second")
            << -317'000LL << 0.0 << 0 << QByteArray("x09:30:16,19.06.2008y") << 1'998'958LL
            << QByteArray("b093016") << 1041LL;
        QTest::newRow("sync: the named second's end")
            << -317'000LL << 0.0 << 0 << QByteArray("x09:30:16,19.06.2008y") << 1'998'960LL
            << QByteArray("b093017") << 1041LL;
    }

    void keepsTimeLikeHardware()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(double, ppm);
        QFETCH(int, delayMs);
        QFETCH(QByteArray, sync);
        QFETCH(qint64, readAt);
        QFETCH(QByteArray, reply);
        QFETCH(qint64, replyAfter);
        const sim::Micros start = sim::MicrosOf(QDateTime(QDate(2008, 6, 19), QTime(9, 30, 15)));
        sim::ClockSettings settings;
        settings.offset = std::chrono::milliseconds(offsetMs);
        settings.driftPpm = ppm;
        settings.replyDelay = std::chrono::milliseconds(delayMs);
        // The rate counts from this moment, the same one the readings are measured from, so the
        // gain in a row depends on readAt alone.
        settings.start = start;
        sim::SimDevice device(settings, {}, sim::DateOrder::Auto);
        if (!sync.isEmpty()) {
            // Handed over 21.875 ms (its line time) before 09:30:16.000, as glowtick-sync does.
            const auto result = device.Receive(sync, start + sim::Micros(1'000'000 - 21'875));
            QCOMPARE(result.replies, (std::vector<QByteArray>{"k"}));
        }
        const auto result = device.Receive("b", start + sim::Micros(readAt));
        QCOMPARE(result.replies, (std::vector<QByteArray>{reply}));
        // Counted from handing the command over, so it holds the command's own 1041 µs and the
        // reaction time: 301,041 with a delay of 300 ms.
        QCOMPARE((result.replyAt.at(0) - start).count() - readAt, replyAfter);
    }

    void readShowsTheOffsetUntilSynced()
    {
        DeviceFolder folder;
        const QString record = folder.runtime() + "/received";
        SimProcess sim({"--port", "3", "--offset", "3600", "--record", record});
        QVERIFY(sim.ready());
        Port port(3);
        port.port->Open();

        auto replies = port.exchange("b");
        QCOMPARE(replies.size(), 1);
        // The computer's time is taken after exchange() has waited 200 ms past the reply, so the
        // shown time may lag a little; the tolerance covers that.
        const auto before = SecondsOff(replies.at(0), QTime::currentTime().addSecs(3600));
        // The optional is tested before it is read, so a malformed reply fails here and is
        // printed.
        QVERIFY2(before && std::abs(*before) <= 2, replies.at(0).constData());

        const QByteArray sync = SyncCommand(QDateTime::currentDateTime());
        QCOMPARE(port.exchange(sync), QList<QByteArray>{"k"});
        replies = port.exchange("b");
        QCOMPARE(replies.size(), 1);
        const auto after = SecondsOff(replies.at(0), QTime::currentTime());
        QVERIFY2(after && std::abs(*after) <= 1, replies.at(0).constData());
        // The record holds the commands in the order sent, byte for byte, including the sync.
        QCOMPARE(ReadFile(record), "b" + sync + "b");
    }

    void dateReplyAfterA12HourSync()
    {
        DeviceFolder folder;
        SimProcess sim({"--date-reply"});
        QVERIFY(sim.ready());
        Port port(1);
        port.port->Open();
        // The clock must accept an afternoon time and a month-first date, yet it answers in its
        // own fixed form: day, month and two-digit year, 190608.
        QCOMPARE(port.exchange("x9:05:07 PM,6/19/2008y"), QList<QByteArray>{"k"});
        QCOMPARE(port.exchange("b"), QList<QByteArray>{"c190608"});
    }

    // Bytes cross the line one per 1.04 ms; then each adapter hands them over in its own bursts.
    void adapterDeliveries_data()
    {
        QTest::addColumn<QByteArray>("adapter");
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("startUs");
        QTest::addColumn<QList<qint64>>("atUs");
        QTest::addColumn<QList<int>>("sizes");
        // The seventh byte is in after 7 character times, and four idle ones make 11. In the next
        // row the last four of twenty bytes wait in the same way, 20 + 4 = 24.
        QTest::newRow("uart: a reply whole, 4 character times after its last byte")
            << QByteArray("uart") << 7 << qint64(0) << QList<qint64>{11 * 1042} << QList<int>{7};
        QTest::newRow("uart: eight at a time from the FIFO, the rest after the time-out")
            << QByteArray("uart") << 20 << qint64(0)
            << QList<qint64>{8 * 1042, 16 * 1042, 24 * 1042} << QList<int>{8, 8, 4};
        QTest::newRow("ftdi: within one latency tick, whole")
            << QByteArray("ftdi") << 7 << qint64(0) << QList<qint64>{16000} << QList<int>{7};
        // From 12,000 µs the bytes are in at about 13,042, 14,084, 15,126 and 16,168. Three make
        // the tick at 16,000; the fourth just misses it and waits with the rest until 32,000.
        QTest::newRow("ftdi: across a tick, two pieces 16 ms apart")
            << QByteArray("ftdi") << 7 << qint64(12000) << QList<qint64>{16000, 32000}
            << QList<int>{3, 4};
        // The ticks do not start with the reply: the first byte is in at about 4,042 and leaves at
        // 4,100, while the fifth, at about 8,210, misses the tick at 8,200 and goes with the last
        // three.
        QTest::newRow("uno: every 4.1 ms")
            << QByteArray("uno") << 7 << qint64(3000) << QList<qint64>{4100, 8200, 12300}
            << QList<int>{1, 3, 3};
        QTest::newRow("cp210x: every millisecond")
            << QByteArray("cp210x") << 4 << qint64(0) << QList<qint64>{2000, 3000, 4000, 5000}
            << QList<int>{1, 1, 1, 1};
        QTest::newRow("lowlatency: each byte as it comes")
            << QByteArray("lowlatency") << 3 << qint64(500)
            << QList<qint64>{500 + 1042, 500 + 2 * 1042, 500 + 3 * 1042} << QList<int>{1, 1, 1};
        QTest::newRow("instant: one write at the start")
            << QByteArray("instant") << 7 << qint64(500) << QList<qint64>{500} << QList<int>{7};
    }

    void adapterDeliveries()
    {
        QFETCH(QByteArray, adapter);
        QFETCH(int, size);
        QFETCH(qint64, startUs);
        QFETCH(QList<qint64>, atUs);
        QFETCH(QList<int>, sizes);
        // Every byte is set by the loop below, each to a different letter, so a lost, doubled or
        // swapped byte shows in the joined result.
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char('a' + i);
        const std::vector<sim::Write> writes =
            sim::Deliveries(*sim::AdapterByName(adapter), bytes, sim::Micros(startUs));
        QList<qint64> gotAt;
        QList<int> gotSizes;
        QByteArray joined;
        for (const sim::Write& write : writes) {
            gotAt.append(write.at.count());
            gotSizes.append(int(write.bytes.size()));
            joined.append(write.bytes);
        }
        QCOMPARE(gotAt, atUs);
        QCOMPARE(gotSizes, sizes);
        QCOMPARE(joined, bytes);
    }

    void theProgramPacesItsReplies_data()
    {
        QTest::addColumn<QString>("adapter");
        // The rows come from the simulator's own list, so an adapter added there is tested here
        // without a change.
        for (const QByteArray& name : sim::AdapterNames())
            QTest::newRow(name.constData()) << QString::fromLatin1(name);
    }

    // Read straight from the terminal, without the component's gathering: however late this
    // test gets to look, a reply cannot have come whole sooner than its seven bytes cross a
    // 9600 bit/s line, except through the instant model.
    void theProgramPacesItsReplies()
    {
        QFETCH(QString, adapter);
        DeviceFolder folder;
        SimProcess sim({"--adapter", adapter});
        QVERIFY(sim.ready());
        // The line is opened without blocking, so a read with nothing to fetch returns at once and
        // the loop keeps to its time limit. O_NOCTTY keeps the terminal from becoming this
        // process's controlling one.
        const process::UniqueFd line(::open(QFile::encodeName(folder.entry(1)).constData(),
                                            O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        QVERIFY(line.valid());
        QElapsedTimer clock;
        // Started before the write, so the measured time can only be too long, never too short,
        // for the lower limit below.
        clock.start();
        QCOMPARE(::write(line.get(), "b", 1), ssize_t(1));
        QByteArray reply;
        while (reply.size() < 7 && clock.elapsed() < 5000) {
            // Waiting at most 100 ms at a time lets the loop look at its five-second limit even
            // when nothing comes.
            pollfd ready{line.get(), POLLIN, 0};
            ::poll(&ready, 1, 100);
            char buffer[16];
            const ssize_t got = ::read(line.get(), buffer, sizeof buffer);
            // A read that fails because nothing is there yet returns -1 and must not be appended.
            if (got > 0)
                reply.append(buffer, got);
        }
        const qint64 tookUs = clock.nsecsElapsed() / 1000;
        QVERIFY2(SecondsOff(reply, QTime::currentTime()).has_value(), reply.constData());
        if (adapter != QLatin1String("instant"))
            QVERIFY2(tookUs >= 7 * 1042, qPrintable(QString::number(tookUs)));
    }

    void splitRepliesComeInTwoPieces()
    {
        DeviceFolder folder;
        SimProcess sim({"--split", "300", "--offset", "0"});
        QVERIFY(sim.ready());
        Port port(1);
        port.port->Open();
        // 600 ms outlasts the 300 ms between the pieces; the default 200 ms would return after the
        // first one.
        const QList<QByteArray> pieces = port.exchange("b", 600);
        QCOMPARE(pieces.size(), 2);
        QCOMPARE(pieces.at(0).size(), 3);
        QCOMPARE(pieces.at(1).size(), 4);
        QVERIFY(SecondsOff(pieces.join(), QTime::currentTime()).has_value());
    }

    void noise_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("atLeast");
        QTest::addColumn<int>("atMost");
        // The limits lie at half and double the rate asked for, since the one-second wait is not
        // exact on a busy machine. The flood row has only a lower limit.
        QTest::newRow("bounded rate") << QStringList{"--noise", "100"} << 50 << 200;
        QTest::newRow("flood") << QStringList{"--flood"} << 10000 << INT_MAX;
    }

    void noise()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, atLeast);
        QFETCH(int, atMost);
        DeviceFolder folder;
        SimProcess sim(arguments);
        QVERIFY(sim.ready());
        Port port(1);
        port.port->Open();
        QTest::qWait(1000);
        // Closed before counting, so nothing more is added while the total is taken.
        port.port->Close();
        const qsizetype got = port.texts.join().size();
        QVERIFY2(got >= atLeast && got <= atMost, qPrintable(QString::number(got)));
    }

    void silentClockAnswersNothingButRecords()
    {
        DeviceFolder folder;
        const QString record = folder.runtime() + "/received";
        SimProcess sim({"--silent", "--record", record});
        QVERIFY(sim.ready());
        Port port(1);
        port.port->Open();
        port.port->WriteText("b");
        // Waiting for the record proves that the clock has received the command. Only then does a
        // further 300 ms without a reply mean silence and not merely a slow start.
        QTRY_COMPARE(ReadFile(record), QByteArray("b"));
        QTest::qWait(300);
        QVERIFY(port.texts.isEmpty());
    }

    void aClockThatStopsReadingFillsTheQueue()
    {
        DeviceFolder folder;
        SimProcess sim({"--no-read"});
        QVERIFY(sim.ready());
        Port port(1);
        port.port->Open();
        std::optional<QString> failure;
        // Nobody reads at the other end, so the bytes pile up until a write is refused. The loop
        // stops at the first refusal, and the limit of 200 writes keeps a queue that never fills
        // from hanging the test.
        for (int i = 0; i < 200 && !failure; ++i) {
            try {
                port.port->WriteText(QByteArray(1000, 'b'));
            } catch (const comm::Failure& f) {
                failure = f.message();
            }
        }
        QCOMPARE(failure, QString("Output buffer is full. Please check comm status."));
        // A full queue refuses the write but does not close the port.
        QVERIFY(port.port->Active());
    }

    void hangsUpAndComesBack()
    {
        DeviceFolder folder;
        SimProcess sim({"--hangup-after-commands", "1", "--come-back", "300"});
        QVERIFY(sim.ready());
        Port port(1);
        // The spy is in place before the port opens, so no failure can go unseen.
        QSignalSpy failures(port.port.get(), &TVaComm::LineFailure);
        port.port->Open();
        // The reply to the last command still has to arrive whole before the line goes down.
        QCOMPARE(port.exchange("b").size(), 1);
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).at(0).value<comm::Failure>().message(), port.port->HangUpMessage());
        // The failed port is closed before the device returns; the same component must then open
        // the new one and work as before.
        port.port->Close();

        QVERIFY(sim.ready()); // a new device under the same name
        port.port->Open();
        QCOMPARE(port.exchange("b").size(), 1);
    }

    void hangsUpAfterSecondsAndEnds()
    {
        DeviceFolder folder;
        SimProcess sim({"--hangup-after-seconds", "1"});
        QVERIFY(sim.ready());
        Port port(1);
        QSignalSpy failures(port.port.get(), &TVaComm::LineFailure);
        port.port->Open();
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.process().exitCode(), 0);
        QTRY_COMPARE(failures.size(), 1);
        // exists() follows a link and is also false when its target is gone, so a link left behind
        // is found only by isSymLink().
        QVERIFY(!QFileInfo::exists(folder.entry(1)) && !QFileInfo(folder.entry(1)).isSymLink());
    }

    void recordKeepsEveryByteExactly()
    {
        DeviceFolder folder;
        const QString record = folder.runtime() + "/received";
        SimProcess sim({"--record", record});
        QVERIFY(sim.ready());
        Port port(1);
        port.port->Open();
        // All 256 values are sent, among them the control characters that a terminal outside raw
        // mode would act on or change. The zeros at the end show that no length is taken from a
        // terminating zero.
        QByteArray bytes(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            bytes[i] = char(i);
        bytes += QByteArray(3, '\0');
        port.port->WriteText(bytes);
        QTRY_COMPARE(ReadFile(record), bytes);
    }

    void endsCleanlyOnSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void endsCleanlyOnSignals()
    {
        QFETCH(int, signal);
        DeviceFolder folder;
        SimProcess sim({"--port", "5"});
        QVERIFY(sim.ready());
        // Checked first, since the link's absence at the end would otherwise prove nothing.
        QVERIFY(QFileInfo(folder.entry(5)).isSymLink());
        ::kill(pid_t(sim.process().processId()), signal);
        QVERIFY(sim.process().waitForFinished(5000));
        // A process killed by the signal's default action would count as a crash here; a normal
        // exit with code 0 means that it caught the signal and ended by itself.
        QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process().exitCode(), 0);
        QVERIFY(!QFileInfo(folder.entry(5)).isSymLink());
    }

    // A benchmark starts the simulated clock with a real-time policy (chrt -f) so that its side
    // of the line stands for hardware rather than for a process that waits behind the load; the
    // clock's own request for prompt wake-ups must not hand it back to the ordinary scheduler.
    void keepsTheRealTimePolicyItIsStartedWith()
    {
        sched_param fifo{};
        fifo.sched_priority = 1;
        // Set before the program starts, because a child inherits the policy of the thread that
        // creates it. Without the right to do so the test is skipped, not failed.
        if (::sched_setscheduler(0, SCHED_FIFO, &fifo) != 0)
            QSKIP("no real-time priority to be had here (root or RLIMIT_RTPRIO grants it)");
        // The simulated clock inherits the policy; this thread goes back to the ordinary one.
        const auto ordinary = qScopeGuard([] {
            // The ordinary policy accepts priority 0 only, which the empty braces give. As a guard
            // it also runs when a check below returns early, so later tests do not stay real-time.
            sched_param none{};
            ::sched_setscheduler(0, SCHED_OTHER, &none);
        });
        DeviceFolder folder;
        SimProcess sim({"--port", "5"});
        QVERIFY(sim.ready());
        // The kernel may report the reset-on-fork flag together with the policy, so it is masked
        // out before comparing.
        QCOMPARE(::sched_getscheduler(sim.pid()) & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
        sched_param held{};
        QCOMPARE(::sched_getparam(sim.pid(), &held), 0);
        QCOMPARE(held.sched_priority, 1);
    }

    void helpAndRefusals()
    {
        DeviceFolder folder;
        {
            SimProcess help({"--help"});
            QVERIFY(help.process().waitForFinished(5000));
            QCOMPARE(help.process().exitCode(), 0);
            const QByteArray text = help.process().readAllStandardOutput();
            for (const char* option :
                 {"--port", "--offset", "--split", "--adapter", "--date-reply", "--noise",
                  "--flood", "--silent", "--no-read", "--hangup-after-seconds",
                  "--hangup-after-commands", "--record"})
                QVERIFY2(text.contains(option), option);
            // Each option's description is one paragraph that the help wraps where the next word
            // would pass the 79th column, never a break inside a sentence of its own.
            const QList<QByteArray> lines = text.mid(text.indexOf("Options:")).split('\n');
            for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
                const QByteArray next = lines[i + 1].trimmed();
                // Only a continuation line, one indented by at least five spaces, is judged
                // against the line before it; blank lines and the start of an option are passed
                // over.
                if (lines[i].isEmpty() || next.isEmpty() || !lines[i + 1].startsWith("     "))
                    continue;
                const qsizetype word = next.indexOf(' ') < 0 ? next.size() : next.indexOf(' ');
                // A break is right only if the next word did not fit. After 70 characters a word
                // of ten would reach 81, so the break is fine; a word of five would reach 76, so
                // the line was broken too early and the test fails.
                QVERIFY2(lines[i].size() + 1 + word >= 79, lines[i] + "\n" + lines[i + 1]);
            }
        }
        {
            SimProcess first({});
            QVERIFY(first.ready());
            // Both use the default port, and the first still runs, so the second must report the
            // taken name and leave it alone.
            SimProcess second({});
            QVERIFY(second.process().waitForFinished(5000));
            QCOMPARE(second.process().exitCode(), 1);
            QVERIFY(second.process().readAllStandardError().contains("COM1 is already linked to"));
        }
        {
            SimProcess version({"--version"});
            QVERIFY(version.process().waitForFinished(5000));
            QCOMPARE(version.process().exitCode(), 0);
            QCOMPARE(version.process().readAllStandardOutput(), QByteArray("glowtick-sim 1.0\n"));
        }
        {
            // Half a millisecond is refused with a message, not rounded away without a word.
            SimProcess tooFine({"--offset", "-2.2505"});
            QVERIFY(tooFine.process().waitForFinished(5000));
            QCOMPARE(tooFine.process().exitCode(), 1);
            QCOMPARE(tooFine.process().readAllStandardError(),
                     QByteArray("glowtick-sim: --offset wants seconds from -315360000 to "
                                "315360000, to the millisecond (e.g. -2.250)\n"));
        }
        {
            SimProcess unknown({"--adapter", "usb"});
            QVERIFY(unknown.process().waitForFinished(5000));
            QCOMPARE(unknown.process().exitCode(), 1);
            QCOMPARE(unknown.process().readAllStandardError(),
                     QByteArray("glowtick-sim: --adapter wants one of uart, ftdi, uno, cp210x, "
                                "lowlatency, instant\n"));
        }
        ::chmod(QFile::encodeName(folder.path()).constData(), 0777);
        // This comes last because the folder stays open to everyone from here on, and a program
        // started in it afterwards would be refused as well.
        SimProcess unsafe({});
        QVERIFY(unsafe.process().waitForFinished(5000));
        QCOMPARE(unsafe.process().exitCode(), 1);
        QCOMPARE(unsafe.process().readAllStandardError(),
                 QString("glowtick-sim: the device folder %1 is writable by other users (mode "
                         "0777); not linking there\n")
                     .arg(folder.path())
                     .toLocal8Bit());
    }
};

// The application has no window system, so the tests run without a display, yet it still has the
// event loop that qWait and the port's signals need.
QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
