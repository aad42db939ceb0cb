// SPDX-License-Identifier: MIT
// Faults of the line and of the device folder met through the window and its four handlers, on
// real pseudo-terminals: what the user reads in the failure box, and that the window goes on
// doing what its buttons say afterwards. The far ends are held by the test itself, by the
// simulated clock, or by a second instance of the window in a process of its own.
#include "app/failurebox.h"
#include "app/main.h"
#include "clock/messages.h"
#include "clock/regional.h"
#include "comm/vacomm.h"
#include "tests/support/eventloop.h"
#include "tests/support/pty.h"
#include "tests/support/refusals.h"
#include "tests/support/simprocess.h"
#include "tests/support/windowdriver.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using testing::DeviceFolder;
using testing::kBoxCaption;
using testing::Pty;
using testing::RunEventLoop;
using testing::SimProcess;
using Window = testing::WindowDriver;
using testing::WakeCounter;

// How QCOMPARE shows a failure box that differs.
char* toString(const FailureNotice& notice)
{
    return QTest::toString(notice.caption + QStringLiteral(" | ") + notice.text);
}

namespace
{

// Every sync command the window sends under the fixed regional settings of these tests has this
// form and length: "x" HH:mm:ss "," dd.MM.yyyy "y".
const QRegularExpression
    kSyncCommand(QStringLiteral("x\\d\\d:\\d\\d:\\d\\d,\\d\\d\\.\\d\\d\\.\\d{4}y"));
constexpr int kSyncLength = 21;

void UseFixedRegionalSettings()
{
    UseRegionalSettings(RegionalSettingsFromFormats(QStringLiteral("HH:mm:ss"),
                                                    QStringLiteral("dd.MM.yyyy"),
                                                    QStringLiteral("AM"), QStringLiteral("PM")));
}

// True when `bytes` are whole read and sync commands one after another, nothing else.
bool WholeCommands(const QByteArray& bytes)
{
    static const QRegularExpression whole(
        QStringLiteral("\\A(?:b|%1)*\\z").arg(kSyncCommand.pattern()));
    return whole.match(QString::fromLatin1(bytes)).hasMatch();
}

// The lock file other serial programs look for while `pty`'s port end is in use.
QString LockFileOf(const DeviceFolder& folder, const Pty& pty)
{
    return folder.lockFolder() + QStringLiteral("/LCK..") +
           pty.slavePath().mid(5).replace(u'/', u'_');
}

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// A lock file's content for process `pid`, in the classic form.
QByteArray LockOf(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// Bytes this process has read with read() so far: with no display, nearly all from the line.
qint64 BytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = io.readAll();
    return text.mid(text.indexOf("rchar:") + 6).trimmed().split('\n').value(0).toLongLong();
}

qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tells whether anything opened, read or wrote the watched files since the watch began.
class AccessWatch
{
public:
    AccessWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    bool add(const QString& path)
    {
        return ::inotify_add_watch(m_fd.get(), QFile::encodeName(path).constData(),
                                   IN_OPEN | IN_ACCESS | IN_MODIFY) >= 0;
    }
    bool touched() const
    {
        alignas(inotify_event) char events[4096];
        return ::read(m_fd.get(), events, sizeof events) > 0;
    }

private:
    process::UniqueFd m_fd;
};

// Reads the lines a second instance prints, up to and including its next "state: " line.
QStringList LinesUpToState(QProcess& process)
{
    QStringList lines;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (!process.canReadLine()) {
            process.waitForReadyRead(100);
            continue;
        }
        lines.append(QString::fromLocal8Bit(process.readLine()).trimmed());
        if (lines.constLast().startsWith(QLatin1String("state: ")))
            break;
    }
    return lines;
}

// Second-instance mode: the window in a process of its own on COM1 of the inherited device
// folder. It clicks "Open Com", prints each failure box as "box: <caption> | <text>" and then
// "state: open" or "state: closed"; after a line on standard input it does so again and clicks
// "Read Nixie"; after another line it ends.
int SecondInstance(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(ApplicationTitle(QStringLiteral("glowtick")));
    FailureBoxRecorder boxes;
    Window window;
    window.choose(1);
    const auto attempt = [&] {
        boxes.clear();
        window.clickOpen();
        for (const FailureNotice& notice : boxes.notices())
            std::printf("box: %s | %s\n", qPrintable(notice.caption), qPrintable(notice.text));
        std::printf("state: %s\n", window.isOpen()     ? "open"
                                   : window.isClosed() ? "closed"
                                                       : "neither");
        std::fflush(stdout);
    };
    attempt();
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        return 1;
    attempt();
    window.clickRead();
    // Closing drops what the device has not passed on yet, so the window stays until the far
    // end has read what was sent.
    return std::fgets(line, sizeof line, stdin) == nullptr ? 1 : 0;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(ApplicationTitle(QStringLiteral("glowtick")));
        UseFixedRegionalSettings();
    }

    void peerHangsUpTwiceInOneSession()
    {
        DeviceFolder folder;
        FailureBoxRecorder boxes;
        Window window;
        QSignalSpy received(&window.port(), &TVaComm::RxChar);
        const FailureNotice hungUp{
            kBoxCaption,
            QStringLiteral("Connection to COM1 lost: the device hung up or was unplugged. "
                           "Close the port, and open it again once the device is back.")};
        window.choose(1);

        for (int round = 1; round <= 2; ++round) {
            Pty pty;
            folder.link(1, pty.slavePath());
            window.clickOpen();
            QVERIFY(window.isOpen());
            window.clickRead();
            QCOMPARE(pty.read(1), QByteArray("b"));
            pty.write("b093015");
            QTRY_VERIFY(window.log().contains(QLatin1String("Nixie  Time   <<    09:30:15    >>")));
            const qsizetype notifications = received.size();

            pty.hangUp();
            QTRY_COMPARE(boxes.notices().size(), 1);
            WakeCounter wakes;
            RunEventLoop(500);
            QCOMPARE(boxes.notices(), QList<FailureNotice>{hungUp});
            QCOMPARE(received.size(), notifications);
            QVERIFY2(wakes.wakes() < 50, qPrintable(QString::number(wakes.wakes())));

            // The window still shows the port open with this opening's lines; a click on
            // "Read Nixie" says why nothing can be sent, and "Close Com" closes.
            QVERIFY(window.isOpen());
            QVERIFY(window.log().contains(QLatin1String("09:30:15")));
            window.clickRead();
            QCOMPARE(boxes.notices(), QList<FailureNotice>(2, hungUp));
            window.clickOpen();
            QVERIFY(window.isClosed());
            QVERIFY(window.log().isEmpty());

            // Opened again while the device is still gone (its link removed, as the simulated
            // clock removes it): not found, and the window stays closed.
            folder.unlink(1);
            boxes.clear();
            window.clickOpen();
            QCOMPARE(boxes.notices(),
                     (QList<FailureNotice>{{kBoxCaption, "Specified device not found (COM1)."}}));
            QVERIFY(window.isClosed());
            boxes.clear();
        }

        // A third device under the same name: the same choice opens it and it works both ways.
        Pty pty;
        folder.link(1, pty.slavePath());
        window.clickOpen();
        QVERIFY(window.isOpen());
        window.clickSync();
        const QByteArray sync = pty.read(kSyncLength);
        QVERIFY2(WholeCommands(sync) && sync.size() == kSyncLength, sync.constData());
        pty.write("k");
        QTRY_COMPARE(window.log(), QString::fromLatin1(SyncAcknowledgedLine) + u'\n');
        QVERIFY(boxes.notices().isEmpty());
    }

    void floodWhileTheUserClicks()
    {
        DeviceFolder folder;
        const QString record = folder.runtime() + QStringLiteral("/received");
        SimProcess sim({QStringLiteral("--flood"), QStringLiteral("--seed"), QStringLiteral("5"),
                        QStringLiteral("--record"), record});
        QVERIFY(sim.ready());
        FailureBoxRecorder boxes;
        Window window;
        QSignalSpy received(&window.port(), &TVaComm::RxChar);
        window.choose(1);
        window.clickOpen();
        QVERIFY(window.isOpen());

        int reads = 0;
        int syncs = 0;
        // Clicks for `ms`, and on until the flood has brought `notifications` since the start: a
        // loaded machine (or a sanitizer's build) reads fewer in the same time, and the flood
        // is what is tested.
        const auto clickFor = [&](int ms, qsizetype notifications = 0) {
            QElapsedTimer flood;
            flood.start();
            while (flood.elapsed() < ms ||
                   (received.size() < notifications && flood.elapsed() < 120000)) {
                if ((reads + syncs) % 2 == 0) {
                    window.clickRead();
                    ++reads;
                } else {
                    window.clickSync();
                    ++syncs;
                }
                QTest::qWait(20);
            }
        };
        // A first second settles what any log costs once (layout, fonts, the allocator's own
        // pools); the growth after it is measured against the text added after it.
        clickFor(1000);
        const qint64 residentBefore = ResidentBytes();
        const qint64 readBefore = BytesRead();
        const qint64 logBefore = window.log().size();
        clickFor(3000, 101);
        const qint64 grown = ResidentBytes() - residentBefore;
        const qint64 streamed = BytesRead() - readBefore;

        // Every command reached the clock whole, in between the flood.
        QTRY_COMPARE(ReadFile(record).count('b'), reads);
        QTRY_COMPARE(ReadFile(record).count('x'), syncs);
        QVERIFY(WholeCommands(ReadFile(record)));

        // One line for each notification, and nothing went wrong.
        const QString log = window.log();
        const qsizetype notifications = received.size();
        QVERIFY2(notifications > 100, qPrintable(QString::number(notifications)));
        QCOMPARE(window.logLines(), notifications);
        QCOMPARE(boxes.notices(), QList<FailureNotice>{});

        // The process grows with the log's text and its layout (about 6 bytes for each byte of
        // text), not with the bytes that streamed through (some 30 for each byte of text).
        const qint64 logAdded = (log.size() - logBefore) * qint64(sizeof(QChar));
        qInfo("%lld notifications; in the last 3 s %lld bytes read, log text grew by %lld bytes, "
              "resident memory by %lld bytes",
              qint64(notifications), streamed, logAdded, grown);
        if (!kAddressSanitizer) // its quarantine holds freed memory back on purpose
            QVERIFY2(grown <= 16 * logAdded + 2 * 1024 * 1024,
                     qPrintable(QStringLiteral("grew by %1 bytes").arg(grown)));

        // Still in the flood, "Close Com" closes and a new opening works.
        window.clickOpen();
        QVERIFY(window.isClosed());
        QVERIFY(window.log().isEmpty());
        window.clickOpen();
        QVERIFY(window.isOpen());
        window.clickRead();
        QTRY_COMPARE(ReadFile(record).count('b'), reads + 1);
        QTRY_VERIFY(window.logLines() > 0);
        window.clickOpen();
        QVERIFY(window.isClosed());
        QCOMPARE(boxes.notices(), QList<FailureNotice>{});
    }

    void lineBreaksFromTheLineStayInsideItsLogLine_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line feed in a time reply")
            << QByteArray("b09\n015") << QStringLiteral("Nixie  Time   <<    09:\u21930:15    >>");
        QTest::newRow("carriage return in a date reply")
            << QByteArray("c1\r0608") << QStringLiteral("Nixie  Date   <<  1\u21B5.06.2008  >>");
        QTest::newRow("CR LF in a time reply")
            << QByteArray("b\r\n3015")
            << QStringLiteral("Nixie  Time   <<    \u21B5\u2193:30:15    >>");
    }

    // The clock's characters are shown as they came, inside the line: a line break among them
    // appears as an arrow and does not split the reply's line in two.
    void lineBreaksFromTheLineStayInsideItsLogLine()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, shown);
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        Window window;
        QSignalSpy received(&window.port(), &TVaComm::RxChar);
        window.choose(1);
        window.clickOpen();
        QVERIFY(window.isOpen());
        pty.write(reply);
        QTRY_COMPARE(received.size(), 1);
        pty.write("k");
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(window.logLines(), 2);
        const QStringList lines = window.log().split(u'\n');
        QVERIFY2(lines.value(0).startsWith(shown), qPrintable(lines.value(0)));
        QCOMPARE(lines.value(1), QString::fromLatin1(SyncAcknowledgedLine));
    }

    void peerStopsReadingWhileTheUserSyncs()
    {
        DeviceFolder folder;
        Pty pty; // its far end reads nothing until told to
        folder.link(1, pty.slavePath());
        FailureBoxRecorder boxes;
        Window window;
        window.choose(1);
        window.clickOpen();
        QVERIFY(window.isOpen());

        // The pseudo-terminal takes about 20 kB and the component's queue 2 kB more; after that
        // a sync waits its second for room and fails. The message ends with its own full stop,
        // so the box adds none.
        const FailureNotice full{
            kBoxCaption, QStringLiteral("Output buffer is full. Please check comm status.")};
        int accepted = 0;
        for (int click = 0; click < 5000 && boxes.notices().isEmpty(); ++click) {
            window.clickSync();
            if (boxes.notices().isEmpty())
                ++accepted;
        }
        QCOMPARE(boxes.notices(), QList<FailureNotice>{full});
        QVERIFY(accepted * kSyncLength > TVaComm::OutQueueSize);
        WakeCounter wakes;
        RunEventLoop(300);
        QVERIFY2(wakes.wakes() < 50, qPrintable(QString::number(wakes.wakes())));

        // Again and again: each sync fails the same way and the port stays open.
        window.clickSync();
        window.clickSync();
        QCOMPARE(boxes.notices(), QList<FailureNotice>(3, full));
        QVERIFY(window.isOpen());

        // Reading again, the far end gets the accepted commands, each whole, and nothing of the
        // refused ones.
        const QByteArray arrived = pty.read(qsizetype(accepted) * kSyncLength);
        QCOMPARE(arrived.size(), qsizetype(accepted) * kSyncLength);
        QVERIFY(WholeCommands(arrived));
        QCOMPARE(arrived.count('x'), accepted);
        QTest::qWait(100);
        QCOMPARE(pty.readAvailable(), QByteArray());
        QCOMPARE(window.port().OutQueueCount(), 0);

        window.clickSync();
        const QByteArray sync = pty.read(kSyncLength);
        QVERIFY2(WholeCommands(sync) && sync.size() == kSyncLength, sync.constData());
        window.clickRead();
        QCOMPARE(pty.read(1), QByteArray("b"));
        pty.write("k");
        QTRY_COMPARE(window.log(), QString::fromLatin1(SyncAcknowledgedLine) + u'\n');
        QCOMPARE(boxes.notices().size(), 3);
    }

    void secondInstanceOnTheSamePort()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        FailureBoxRecorder boxes;
        Window first;
        first.choose(1);
        first.clickOpen();
        QVERIFY(first.isOpen());

        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--second-instance")});
        // The first carries the port's lock, for every serial program to see.
        const QString lockFile = LockFileOf(folder, pty);
        QCOMPARE(Content(lockFile), LockOf(QCoreApplication::applicationPid()));
        QCOMPARE(LinesUpToState(second),
                 (QStringList{"box: Glowtick | Can't open specified device COM1 (Error 16, Device "
                              "or resource busy)",
                              "state: closed"}));

        // The first is unharmed: it still sends and receives.
        first.clickRead();
        QCOMPARE(pty.read(1), QByteArray("b"));
        pty.write("b093015");
        QTRY_VERIFY(first.log().contains(QLatin1String("Nixie  Time   <<    09:30:15    >>")));
        QVERIFY(first.isOpen());
        QCOMPARE(boxes.notices(), QList<FailureNotice>{});

        // Once the first lets go, the second's window opens the port and sends.
        first.clickOpen();
        QVERIFY(first.isClosed());
        QCOMPARE(Content(lockFile), QByteArray("(none)"));
        second.write("again\n");
        QCOMPARE(LinesUpToState(second), QStringList{"state: open"});
        QCOMPARE(Content(lockFile), LockOf(second.processId()));
        QCOMPARE(pty.read(1), QByteArray("b"));
        second.write("done\n");
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // Its end removed its lock.
        QCOMPARE(Content(lockFile), QByteArray("(none)"));
    }

    // A serial program that takes the usual lock file and no exclusive claim on the device (or
    // runs as root, whom no claim stops) keeps the port for itself: the window says it is busy
    // and leaves the device alone; once that program is gone, its stale lock is taken over.
    void anotherProgramsLockFileKeepsThePortClosed()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        QProcess other;
        other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(other.waitForStarted());
        const QString lockFile = LockFileOf(folder, pty);
        {
            QFile lock(lockFile);
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(LockOf(other.processId()));
        }

        FailureBoxRecorder boxes;
        Window window;
        window.choose(1);
        window.clickOpen();
        QCOMPARE(
            boxes.notices(),
            (QList<FailureNotice>{{kBoxCaption, QStringLiteral("Can't open specified device COM1 "
                                                               "(Error 16, Device or resource "
                                                               "busy)")}}));
        QVERIFY(window.isClosed());
        termios tio{};
        QCOMPARE(::tcgetattr(pty.master(), &tio), 0);
        QVERIFY2(tio.c_lflag & ICANON, "the device was set up although it is taken");

        // The other program is killed and leaves its lock behind.
        other.kill();
        QVERIFY(other.waitForFinished());
        boxes.clear();
        window.clickOpen();
        QVERIFY(window.isOpen());
        QCOMPARE(Content(lockFile), LockOf(QCoreApplication::applicationPid()));
        window.clickRead();
        QCOMPARE(pty.read(1), QByteArray("b"));
        window.clickOpen();
        QVERIFY(window.isClosed());
        QCOMPARE(Content(lockFile), QByteArray("(none)"));
        QCOMPARE(boxes.notices(), QList<FailureNotice>{});
    }

    // Bytes that are not UTF-8 (a clock at the wrong speed) each show as a character of their
    // own, while the computer's own time text, UTF-8 with a Korean marker, reads right.
    void highBytesFromTheLineEachShowAsTheirOwnCharacter()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        UseRegionalSettings(RegionalSettingsFrom(QLocale(QStringLiteral("ko_KR"))));
        Window window;
        QSignalSpy received(&window.port(), &TVaComm::RxChar);
        window.choose(1);
        window.clickOpen();
        QVERIFY(window.isOpen());
        pty.write("b\xe9\xe8\x80\xff"
                  "12");
        QTRY_COMPARE(received.size(), 1);
        UseFixedRegionalSettings();
        const QString line = window.log().split(u'\n').value(0);
        const QString clock =
            QStringLiteral("Nixie  Time   <<    \u00e9\u00e8:\u0080\u00ff:12    >>");
        QVERIFY2(line.startsWith(clock), qPrintable(line));
        static const QRegularExpression korean(QStringLiteral(
            " ,    Sys Time:   <<    (\uc624\uc804|\uc624\ud6c4) \\d{1,2}:\\d\\d:\\d\\d    >>$"));
        QVERIFY2(korean.match(line.mid(clock.size())).hasMatch(), qPrintable(line));
    }

    void deviceFolderRefusals_data() { testing::AddFolderRefusalRows(); }

    void deviceFolderRefusals()
    {
        QFETCH(testing::RefusalSetUp, refusal);
        DeviceFolder folder;
        Pty pty;
        AccessWatch watch;
        QVERIFY(watch.add(pty.slavePath()));
        const testing::Refusal refused = refusal(folder, pty);
        if (!refused.skip.isEmpty())
            QSKIP(qPrintable(refused.skip));
        QVERIFY(!QTest::currentTestFailed());
        if (!refused.target.isEmpty())
            QVERIFY(watch.add(refused.target));
        const QString expected = refused.shown;

        FailureBoxRecorder boxes;
        Window window;
        window.choose(2);
        window.clickOpen();
        QCOMPARE(boxes.notices(), (QList<FailureNotice>{{kBoxCaption, expected}}));
        QVERIFY(window.isClosed());
        QVERIFY(window.log().isEmpty());
        if (!refused.tooltip.isEmpty())
            QCOMPARE(window.portTooltip(2), refused.tooltip);
        QVERIFY2(!watch.touched(), "the refused entry was followed");

        // Once the folder is put right, the same choice opens the device and sends.
        refused.mend();
        boxes.clear();
        window.clickOpen();
        QVERIFY(window.isOpen());
        window.clickRead();
        QCOMPARE(pty.read(1), QByteArray("b"));
        QVERIFY(watch.touched()); // the watch does see an opening
        QCOMPARE(boxes.notices(), QList<FailureNotice>{});
    }
};

int main(int argc, char* argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--second-instance") == 0)
        return SecondInstance(argc, argv);
    QApplication app(argc, argv);
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
