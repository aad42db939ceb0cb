// SPDX-License-Identifier: MIT
// The burst rule on plain numbers, without a device or a timer: when gathered bytes are due, the
// cap and the full buffer, and a long burst read as a stream on the timer.
#include "comm/burst.h"

#include <QTest>

#include <cmath>

using comm::BurstRule;
using Next = BurstRule::Next;
using State = BurstRule::State;
using namespace std::chrono_literals;

namespace
{

constexpr qsizetype kRoom = 4096;

BurstRule::Moment Ms(double ms)
{
    return BurstRule::Moment(std::llround(ms * 1e6));
}

} // namespace

class TestBurst : public QObject
{
    Q_OBJECT

private slots:
    void aBurstIsDueWhenTheLineFallsQuietOrAtTheCap_data()
    {
        QTest::addColumn<QList<double>>("pieces"); // when each one-byte piece was read, in ms
        QTest::addColumn<double>("dueMs");
        QTest::newRow("a reply in one piece") << QList<double>{0} << 25.0;
        QTest::newRow("an Uno bridge's pieces, 4.1 ms apart") << QList<double>{0, 4.1, 8.2} << 33.2;
        QTest::newRow("an FTDI adapter's, 16 ms apart") << QList<double>{0, 16} << 41.0;
        QTest::newRow("a gap just short of quiet") << QList<double>{0, 24.9} << 49.9;
        QList<double> slow;
        for (int i = 0; i < BurstRule::StreamPieces - 1; ++i)
            slow.append(24.0 * i); // never quiet, and too few pieces to be a stream
        QTest::newRow("a line that never falls quiet, at the cap") << slow << 250.0;
    }

    void aBurstIsDueWhenTheLineFallsQuietOrAtTheCap()
    {
        QFETCH(QList<double>, pieces);
        QFETCH(double, dueMs);
        BurstRule rule;
        qsizetype held = 0;
        for (const double at : pieces) {
            ++held;
            QCOMPARE(rule.Arrived(Ms(at), 1, held, kRoom), Next::Wait);
            QCOMPARE(rule.state(), State::Burst);
            QVERIFY(!rule.Due(Ms(at)));
        }
        QCOMPARE(rule.WakeAt(Ms(pieces.constLast())), Ms(dueMs));
        QVERIFY(!rule.Due(Ms(dueMs) - 1ns));
        QVERIFY(rule.Due(Ms(dueMs)));

        // Notified and read: the next byte begins a burst of its own, with a cap of its own.
        rule.Notified();
        QVERIFY(rule.Unread());
        QVERIFY(!rule.Read());
        QCOMPARE(rule.state(), State::Quiet);
        QCOMPARE(rule.Arrived(Ms(dueMs + 1000), 1, 1, kRoom), Next::Wait);
        QCOMPARE(rule.WakeAt(Ms(dueMs + 1000)), Ms(dueMs + 1025));
    }

    void aFullBufferIsNotifiedAtOnce_data()
    {
        QTest::addColumn<qsizetype>("before"); // bytes already gathered
        QTest::newRow("filled by one read") << qsizetype(0);
        QTest::newRow("filled by the last piece") << kRoom - 1;
    }

    void aFullBufferIsNotifiedAtOnce()
    {
        QFETCH(qsizetype, before);
        BurstRule rule;
        if (before > 0)
            QCOMPARE(rule.Arrived(Ms(0), before, before, kRoom), Next::Wait);
        QCOMPARE(rule.Arrived(Ms(1), kRoom - before, kRoom, kRoom), Next::Notify);
    }

    // A burst of more pieces than a reply has is a stream: polled on the timer, notified at the
    // cap, and still polled after its notification was read, with the next cap a poll earlier
    // (its first byte may have come up to a poll before it was read).
    void aLongBurstIsAStreamReadOnTheTimer()
    {
        BurstRule rule;
        qsizetype held = 0;
        for (int i = 0; i < BurstRule::StreamPieces; ++i)
            QCOMPARE(rule.Arrived(Ms(i), 1, ++held, kRoom), Next::Wait);
        QCOMPARE(rule.Arrived(Ms(BurstRule::StreamPieces), 1, ++held, kRoom), Next::Poll);
        QVERIFY(rule.Polling());

        // Read a poll at a time, 24 bytes each; the poll past the cap notifies.
        double at = BurstRule::StreamPieces;
        for (;;) {
            at += BurstRule::PollMs;
            held += 24;
            const Next next = rule.Arrived(Ms(at), 24, held, kRoom);
            if (at < 250) {
                QCOMPARE(next, Next::Wait);
                QVERIFY(rule.WakeAt(Ms(at)) <= Ms(at + BurstRule::PollMs));
                continue;
            }
            QCOMPARE(next, Next::Notify);
            break;
        }
        rule.Notified();
        QCOMPARE(rule.state(), State::StreamNotified);
        QVERIFY(rule.Read());
        QVERIFY(rule.Polling());

        const double first = at + BurstRule::PollMs;
        QCOMPARE(rule.Arrived(Ms(first), 24, 24, kRoom), Next::Wait);
        const double cap = first + BurstRule::GatherCapMs - BurstRule::PollMs;
        QCOMPARE(rule.Arrived(Ms(cap) - 1ns, 24, 48, kRoom), Next::Wait);
        QCOMPARE(rule.Arrived(Ms(cap), 24, 72, kRoom), Next::Notify);

        // A failure ends the polling: what is gathered is then due as a burst's is.
        BurstRule failing;
        for (int i = 0; i <= BurstRule::StreamPieces; ++i)
            failing.Arrived(Ms(i), 1, i + 1, kRoom);
        QVERIFY(failing.Polling());
        failing.StopPolling();
        QCOMPARE(failing.state(), State::Burst);
        QVERIFY(failing.Due(Ms(BurstRule::StreamPieces + BurstRule::QuietGapMs)));
    }

    // After a rest the line is watched again although the notification was not read: more
    // bytes then make it a burst that is notified again, with all it holds.
    void aRestEndsTheHoldOfAnUnreadNotification()
    {
        BurstRule rule;
        QCOMPARE(rule.Arrived(Ms(0), 7, 7, kRoom), Next::Wait);
        rule.Notified();
        rule.Resumed();
        QVERIFY(!rule.Unread());
        QCOMPARE(rule.Arrived(Ms(100), 1, 8, kRoom), Next::Wait);
        QCOMPARE(rule.state(), State::Burst);
        QCOMPARE(rule.WakeAt(Ms(100)), Ms(125));
    }
};

QTEST_APPLESS_MAIN(TestBurst)
#include "tst_burst.moc"
