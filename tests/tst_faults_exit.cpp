// SPDX-License-Identifier: MIT
// The real program in an X server of its own (no window manager), its window closed as a close
// box closes it (WM_DELETE_WINDOW) while the line is busy: bytes waiting to go out, in the device
// and in the program's own queue, and a reply arriving in a stream of bytes. It must end at once
// with exit code 0. The device is a pseudo-terminal linked in a private device folder; the
// window is clicked and typed at with xdotool.
#include "tests/support/pty.h"
#include "tests/support/windowlayout.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <optional>
#include <random>
#include <thread>

using testing::DeviceFolder;
using testing::kOpenButton;
using testing::kPortChoice;
using testing::kReadButton;
using testing::kSyncButton;
using testing::kWindowCaption;
using testing::Pty;

namespace
{

// The shortest sync command the program sends in the C locale: "x" H:mm:ss "," d MMM yyyy "y".
constexpr int kShortestSync = 21;

// Xvfb on a display number of its own choosing, so that parallel tests never collide.
class XServer
{
public:
    XServer()
    {
        m_process.start(QStringLiteral("Xvfb"),
                        {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QDeadlineTimer deadline(20000);
        while (!m_process.canReadLine() && !deadline.hasExpired() &&
               m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(100);
        const QByteArray number = m_process.readLine().trimmed();
        if (!number.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~XServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// Runs an X client on `display` to its end: its standard output, or nothing when it failed.
std::optional<QByteArray> RunOn(const QString& display, const QString& program,
                                const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// Whether process `pid` has `device` open.
bool HoldsDevice(qint64 pid, const QString& device)
{
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(folder).entryList(QDir::AllEntries | QDir::System)) {
        if (QFile::symLinkTarget(folder + u'/' + fd) == device)
            return true;
    }
    return false;
}

int Waiting(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// Random bytes into `fd` as fast as it takes them, from a thread of its own, until destroyed.
class Stream
{
public:
    explicit Stream(int fd)
        : m_thread([this, fd] {
              std::mt19937 random(3);
              std::uniform_int_distribution<int> byte(0, 255);
              char chunk[512];
              while (!m_stop) {
                  for (char& c : chunk)
                      c = char(byte(random));
                  pollfd room{fd, POLLOUT, 0};
                  if (::poll(&room, 1, 50) > 0 && ::write(fd, chunk, sizeof chunk) < 0)
                      break;
              }
          })
    {
    }
    ~Stream()
    {
        m_stop = true;
        m_thread.join();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

class TestFaultsExit : public QObject
{
    Q_OBJECT

private slots:
    void closedWhileTheLineIsBusy_data()
    {
        QTest::addColumn<int>("waitingInDevice"); // syncs the far end leaves unread
        QTest::addColumn<int>("waitingInQueue");  // syncs the device takes no more of
        QTest::addColumn<bool>("replyArriving");
        QTest::addColumn<bool>("terminated"); // ended by SIGTERM (a log-out, kill) instead
        QTest::newRow("bytes waiting to go out") << 20 << 20 << false << false;
        QTest::newRow("a reply arriving") << 0 << 0 << true << false;
        QTest::newRow("both at once") << 20 << 20 << true << false;
        QTest::newRow("both at once, ended by SIGTERM") << 20 << 20 << true << true;
    }

    void closedWhileTheLineIsBusy()
    {
        QFETCH(int, waitingInDevice);
        QFETCH(int, waitingInQueue);
        QFETCH(bool, replyArriving);
        QFETCH(bool, terminated);

        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        // The test's own hold on the device, taken before the program takes it for itself, to
        // stop its output as a device that takes no more does.
        const process::UniqueFd device(::open(QFile::encodeName(pty.slavePath()).constData(),
                                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        QVERIFY(device.valid());
        XServer server;
        QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
        const QString display = server.display();

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Under AddressSanitizer, strict string checks take libxkbcommon-x11's strndup of a
        // counted, unterminated buffer for an overflow and stop the program as it connects to
        // the X server.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":strict_string_checks=0"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(GLOWTICK_EXE));
        const auto found = RunOn(display, QStringLiteral("xdotool"),
                                 {"search", "--sync", "--name", u'^' + kWindowCaption + u'$'});
        QVERIFY2(found, "no window with the caption");
        const QString window = QString::fromLatin1(*found).section(u'\n', 0, 0);
        // Clicks `at` `times` times. (Clicks, not key presses: Qt takes a key released and
        // pressed again within the same millisecond for the key's auto-repeat.)
        const auto click = [&](QPoint at, int times = 1) {
            return RunOn(display, QStringLiteral("xdotool"),
                         {"mousemove", "--window", window, QString::number(at.x()),
                          QString::number(at.y()), "click", "--repeat", QString::number(times),
                          "--delay", "5", "1"})
                .has_value();
        };
        const auto press = [&](const QStringList& keys) {
            return RunOn(display, QStringLiteral("xdotool"),
                         QStringList{"key", "--delay", "1"} + keys)
                .has_value();
        };

        // COM1 chosen by typing and opened, as a user does; "Read Nixie" sends.
        QVERIFY(click(kPortChoice));
        QVERIFY(press({"ctrl+a", "c"}));
        QVERIFY(click(kOpenButton));
        QVERIFY(QTest::qWaitFor([&] { return HoldsDevice(program.processId(), pty.slavePath()); },
                                20000));
        // The port's lock names the program while it is open.
        const QString lockFile = folder.lockFolder() + QStringLiteral("/LCK..") +
                                 pty.slavePath().mid(5).replace(u'/', u'_');
        const auto lockContent = [&] {
            QFile file(lockFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
        };
        QCOMPARE(lockContent(),
                 QByteArray::number(program.processId()).rightJustified(10, ' ') + '\n');
        QVERIFY(click(kReadButton));
        QCOMPARE(pty.read(1), QByteArray("b"));

        if (waitingInDevice > 0) {
            QVERIFY(click(kSyncButton, waitingInDevice));
            QVERIFY2(QTest::qWaitFor(
                         [&] { return Waiting(pty.master()) >= waitingInDevice * kShortestSync; },
                         20000),
                     qPrintable(
                         QStringLiteral("%1 bytes wait in the device").arg(Waiting(pty.master()))));
        }
        if (waitingInQueue > 0) {
            QCOMPARE(::tcflow(device.get(), TCOOFF), 0);
            QVERIFY(click(kSyncButton, waitingInQueue));
        }
        std::optional<Stream> stream;
        if (replyArriving) {
            // The first piece of a reply, then an endless stream: the close comes in between.
            pty.write("b09");
            stream.emplace(pty.master());
        }

        if (terminated)
            QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        else
            QVERIFY(RunOn(display, QStringLiteral(X11_CLOSE), {window}));
        const bool ended = program.waitForFinished(15000);
        stream.reset();
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(ended, "the program did not end after its window was closed or it was told to");
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 errors.constData());
        // Its end closed the port and removed the lock.
        QCOMPARE(lockContent(), QByteArray("(none)"));
    }
};

QTEST_GUILESS_MAIN(TestFaultsExit)
#include "tst_faults_exit.moc"
