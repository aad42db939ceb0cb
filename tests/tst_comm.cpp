// SPDX-License-Identifier: MIT
// The serial port component on real pseudo-terminals: line settings as the far end sees them,
// every failure of opening, the send queue, raw bytes both ways, receive notifications and the
// hang-up.
#include "comm/failure.h"
#include "comm/faults.h"
#include "comm/portlock_posix.h"
#include "comm/vacomm.h"
#include "process/uniquefd_posix.h"
#include "sim/adapter.h"
#include "tests/support/eventloop.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "tests/support/refusals.h"
#include "tests/support/ttysettings.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

using testing::DeviceFolder;
using testing::MakePort;
using testing::Pty;
using testing::Refusal;
using testing::RefusalSetUp;
using testing::RestoredText;
using testing::RunEventLoop;
using testing::SettingsText;
using testing::WakeCounter;

namespace
{

// The message `action` fails with, or nothing when it does not fail.
std::optional<QString> FailureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const comm::Failure& failure) {
        return failure.message();
    }
    return std::nullopt;
}

// Reads what each notification announces, as the window's receive handler does.
struct Reader {
    explicit Reader(TVaComm& port) : m_port(port)
    {
        QObject::connect(&port, &TVaComm::RxChar, &port, [this](int count) {
            counts.append(count);
            threads.append(QThread::currentThread());
            notifiedAt.append(std::chrono::system_clock::now());
            try {
                texts.append(m_port.ReadText());
            } catch (const comm::Failure& failure) {
                failures.append(failure.message());
            }
        });
    }
    QList<int> counts;
    QList<QThread*> threads;
    QList<std::chrono::system_clock::time_point> notifiedAt;
    QList<QByteArray> texts;
    QStringList failures;

private:
    TVaComm& m_port;
};

// A refusal of COMn that only the component itself is asked about.
Refusal Refused(int portNum, const QString& message)
{
    Refusal refusal;
    refusal.portNum = portNum;
    refusal.message = message;
    return refusal;
}

// Another program's settings (testing::SomeoneElsesSettings) put on the pseudo-terminal; returns
// them as the device holds them.
termios SomeoneElsesSettings(const Pty& pty)
{
    termios tio{};
    if (::tcgetattr(pty.master(), &tio) != 0)
        qFatal("tcgetattr: %s", strerror(errno));
    tio = testing::SomeoneElsesSettings(tio);
    if (::tcsetattr(pty.master(), TCSANOW, &tio) != 0 || ::tcgetattr(pty.master(), &tio) != 0)
        qFatal("tcsetattr: %s", strerror(errno));
    return tio;
}

// The pseudo-terminal's settings now.
QByteArray SettingsNow(const Pty& pty)
{
    termios tio{};
    if (::tcgetattr(pty.master(), &tio) != 0)
        qFatal("tcgetattr: %s", strerror(errno));
    return SettingsText(tio);
}

// A lock file's content for the process `pid`.
using LockContent = std::function<QByteArray(int pid)>;
// Puts something in the place of the lock file `lockFile`; says what went wrong, "skip" when it
// can't be done here, else nothing.
using LockMaker = std::function<QString(const QString& lockFile)>;

QByteArray AllByteValues()
{
    QByteArray bytes(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

// Helper mode: run as an unprivileged user, try to open COMn and print what happened.
int OpenAsHelper(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int portNum = QByteArray(argv[2]).toInt();
    const auto port = MakePort(portNum);
    const auto failure = FailureOf([&] { port->Open(); });
    std::printf("%s\n", failure ? qPrintable(*failure) : "opened");
    return 0;
}

// Helper mode: hold a lock on `path` as another program would, until standard input ends.
int HoldLock(const char* path)
{
    const process::UniqueFd fd(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(LockContent)
Q_DECLARE_METATYPE(LockMaker)

class TestComm : public QObject
{
    Q_OBJECT

private slots:
    void init() { comm::faults::ClearAll(); }

    void lineSettingsAsTheFarEndSeesThem()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);

        constexpr TVaComm::TVaLineSettings line = TVaComm::LineSettings;
        QCOMPARE(line.Baudrate, TVaComm::br9600);
        QCOMPARE(line.Databits, TVaComm::db8);
        QCOMPARE(line.Parity, TVaComm::paNone);
        QCOMPARE(line.Stopbits, TVaComm::sb1);
        QVERIFY(!line.OutCtsFlow && !line.OutDsrFlow && !line.XonXoffOut && !line.XonXoffIn &&
                !line.DsrSensitivity && !line.TxContinueOnXoff);
        QCOMPARE(line.ControlDtr, TVaComm::dtrDisabled);
        QCOMPARE(line.ControlRts, TVaComm::rtsDisabled);
        QCOMPARE(line.MonitorEvents, int(TVaComm::ceRxChar));

        port->Open(); // a pseudo-terminal refuses the modem lines with ENOTTY: not a failure
        QVERIFY(port->Active());
        termios tio{};
        QCOMPARE(::tcgetattr(pty.master(), &tio), 0);
        QCOMPARE(::cfgetispeed(&tio), speed_t(B9600));
        QCOMPARE(::cfgetospeed(&tio), speed_t(B9600));
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), tcflag_t(0));
        QCOMPARE(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
        QCOMPARE(tio.c_iflag & (IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | IGNPAR | BRKINT |
                                IGNBRK | ICRNL | INLCR | IGNCR),
                 tcflag_t(0));
        QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        QCOMPARE(int(tio.c_cc[VMIN]), 1);
        QCOMPARE(int(tio.c_cc[VTIME]), 0);
    }

    // The device folder's refusals, and what the component alone refuses.
    void openFailures_data()
    {
        testing::AddFolderRefusalRows();
        QTest::newRow("device missing") << RefusalSetUp([](const DeviceFolder&, const Pty&) {
            return Refused(2, "Specified device not found (COM2).");
        });
        QTest::newRow("COM0, even when linked")
            << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
                   folder.link(0, pty.slavePath());
                   return Refused(0, "Specified device not found (COM0).");
               });
        QTest::newRow("a character device that is not a terminal")
            << RefusalSetUp([](const DeviceFolder& folder, const Pty&) {
                   folder.link(2, "/dev/null");
                   return Refused(2, "Can't open specified device COM2 (Error 25, "
                                     "Inappropriate ioctl for device)");
               });
    }

    void openFailures()
    {
        QFETCH(RefusalSetUp, refusal);
        auto folder = std::make_unique<DeviceFolder>();
        Pty pty;
        const Refusal refused = refusal(*folder, pty);
        if (!refused.skip.isEmpty())
            QSKIP(qPrintable(refused.skip));
        QVERIFY(!QTest::currentTestFailed());

        const auto port = MakePort(refused.portNum);
        QCOMPARE(FailureOf([&] { port->Open(); }), refused.message);
        QVERIFY(!port->Active());
        if (!refused.tooltip.isEmpty())
            QCOMPARE(port->DeviceDescription(refused.portNum), refused.tooltip);

        // The same component opens a good port afterwards.
        folder = std::make_unique<DeviceFolder>();
        folder->link(1, pty.slavePath());
        port->SetPortNum(1);
        port->Open();
        QVERIFY(port->Active());
    }

    void busyWhileAnotherProgramHoldsIt()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const QString busy = "Can't open specified device COM1 (Error 16, Device or resource busy)";

        const auto first = MakePort(1);
        first->Open();
        const auto second = MakePort(1);
        QCOMPARE(FailureOf([&] { second->Open(); }), busy);
        QVERIFY(!second->Active());
        first->WriteText("b"); // the first is unharmed
        QCOMPARE(pty.read(1), QByteArray("b"));
        first->Close();

        // Another program's lock, held until its input ends.
        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(), {"--hold-lock", pty.slavePath()});
        QVERIFY(holder.waitForReadyRead(5000));
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("locked\n"));
        QCOMPARE(FailureOf([&] { second->Open(); }), busy);
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(5000));
        second->Open();
        QVERIFY(second->Active());
    }

    void lockFileOfAnotherProgram_data()
    {
        QTest::addColumn<LockContent>("content"); // the lock file's content for the holder's pid
        QTest::addColumn<bool>("alive");          // the holder's process still runs
        QTest::addColumn<bool>("held");           // and the lock keeps the port closed
        const std::pair<const char*, LockContent> forms[] = {
            {"ten digits",
             [](int pid) { return QByteArray::number(pid).rightJustified(10, ' ') + '\n'; }},
            {"pid, program, host",
             [](int pid) { return QByteArray::number(pid) + "\nminicom\nbench\n"; }},
            {"binary",
             [](int pid) { return QByteArray(reinterpret_cast<const char*>(&pid), sizeof pid); }},
        };
        for (const bool alive : {true, false}) {
            const char* state = alive ? "held" : "stale";
            for (const auto& [form, content] : forms)
                QTest::addRow("%s, %s", form, state) << content << alive << alive;
        }
        QTest::newRow("names no process")
            << LockContent([](int) { return QByteArray("not a pid\n"); }) << false << false;
        QTest::newRow("empty") << LockContent([](int) { return QByteArray(); }) << false << false;
        // Digits with more after them name nothing, though the digits alone are a live process.
        QTest::newRow("a live pid run into letters")
            << LockContent([](int pid) { return QByteArray::number(pid) + "ab\n"; }) << true
            << false;
    }

    // Another serial program's lock file keeps the port closed to us, however the device
    // itself would let us in (this program may run as root, the other may take no exclusive
    // claim); once its process is gone, the lock is stale and becomes ours.
    void lockFileOfAnotherProgram()
    {
        QFETCH(LockContent, content);
        QFETCH(bool, alive);
        QFETCH(bool, held);
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const QString lockFile =
            folder.lockFolder() + "/LCK.." + pty.slavePath().mid(5).replace('/', '_');

        QProcess other;
        other.start("sleep", {"60"});
        QVERIFY(other.waitForStarted());
        const int pid = int(other.processId());
        const auto end = [&] {
            other.kill();
            QVERIFY(other.waitForFinished());
        };
        if (!alive)
            end();
        const QByteArray written = content(pid);
        QFile file(lockFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(written);
        file.close();

        const auto port = MakePort(1);
        if (held) {
            QCOMPARE(FailureOf([&] { port->Open(); }),
                     QString("Can't open specified device COM1 (Error 16, Device or resource "
                             "busy)"));
            QVERIFY(!port->Active());
            // Never touched: the line is still in the terminal's cooked mode, the lock as it was.
            termios tio{};
            QCOMPARE(::tcgetattr(pty.master(), &tio), 0);
            QVERIFY(tio.c_lflag & ICANON);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), written);
            file.close();
            end(); // it ends without removing its lock
        }
        port->Open();
        QVERIFY(port->Active());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n');
        file.close();
        port->Close();
        QVERIFY(!QFile::exists(lockFile));
        if (other.state() != QProcess::NotRunning)
            end();
    }

    // A lock whose content can't be checked is held: it is never taken over. Another user's
    // live process is held too, though the system only says it may not be signalled (EPERM):
    // init, pid 1, is root's, which the ordinary user's run of these tests shows.
    void lockThatCannotBeCheckedIsHeld_data()
    {
        QTest::addColumn<LockMaker>("make");
        QTest::newRow("another user's live process") << LockMaker([](const QString& lockFile) {
            QFile file(lockFile);
            if (!file.open(QIODevice::WriteOnly))
                return QStringLiteral("can't write the lock");
            file.write("         1\n");
            return QString();
        });
        QTest::newRow("a folder in its place, which can't be read")
            << LockMaker([](const QString& lockFile) {
                   return QDir().mkdir(lockFile) ? QString() : QStringLiteral("can't make it");
               });
        QTest::newRow("a link in its place, which is not followed")
            << LockMaker([](const QString& lockFile) {
                   return QFile::link(lockFile + ".elsewhere", lockFile)
                              ? QString()
                              : QStringLiteral("can't make it");
               });
        QTest::newRow("a file we may not read") << LockMaker([](const QString& lockFile) {
            if (::geteuid() == 0)
                return QStringLiteral("skip");
            QFile file(lockFile);
            if (!file.open(QIODevice::WriteOnly))
                return QStringLiteral("can't write the lock");
            file.write("4194304\n"); // no such process: readable, it would be stale
            file.close();
            return file.setPermissions({}) ? QString() : QStringLiteral("can't close it");
        });
    }

    void lockThatCannotBeCheckedIsHeld()
    {
        QFETCH(LockMaker, make);
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const QString lockFile =
            folder.lockFolder() + "/LCK.." + pty.slavePath().mid(5).replace('/', '_');
        const QString problem = make(lockFile);
        if (problem == QLatin1String("skip"))
            QSKIP("root reads every file: the ordinary user's run shows it");
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QFileInfo before(lockFile);
        QVERIFY(before.exists() || before.isSymLink());

        const auto port = MakePort(1);
        QCOMPARE(FailureOf([&] { port->Open(); }),
                 QString("Can't open specified device COM1 (Error 16, Device or resource busy)"));
        QVERIFY(!port->Active());
        QFileInfo after(lockFile);
        QCOMPARE(after.isDir(), before.isDir());
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.size(), before.size());
        QCOMPARE(QDir(folder.lockFolder()).entryList({".*"}, QDir::Files | QDir::Hidden),
                 QStringList{}); // no temporary lock left behind
    }

    // While open, the port carries our lock, readable by every program, in the lock folder only;
    // closing and the component's end remove it, and a folder without room for a lock does not
    // stop the opening.
    void ownLockWhileOpen()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const QString name = "LCK.." + pty.slavePath().mid(5).replace('/', '_');
        const QString lockFile = folder.lockFolder() + '/' + name;
        const QByteArray ours = QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n';
        const auto lockContent = [&] {
            QFile file(lockFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
        };

        auto port = MakePort(1);
        port->Open();
        QCOMPARE(lockContent(), ours);
        struct stat info {
        };
        QCOMPARE(::stat(QFile::encodeName(lockFile).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0644));
        QCOMPARE(QDir(folder.lockFolder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{name});       // no temporary file left behind
        QFile system("/run/lock/" + name); // another program's (or a stale one) may be there
        QVERIFY(!system.open(QIODevice::ReadOnly) || system.readAll() != ours);
        // Another component of this same program finds the port busy by the lock alone.
        const auto second = MakePort(1);
        QCOMPARE(FailureOf([&] { second->Open(); }),
                 QString("Can't open specified device COM1 (Error 16, Device or resource busy)"));
        QCOMPARE(lockContent(), ours);
        port->Close();
        QCOMPARE(lockContent(), QByteArray("(none)"));

        // The component's end removes it too, as when the program ends with the port open.
        port->Open();
        QCOMPARE(lockContent(), ours);
        port.reset();
        QCOMPARE(lockContent(), QByteArray("(none)"));

        // A lock another program has taken over meanwhile is its own: closing leaves it.
        port = MakePort(1);
        port->Open();
        const QByteArray theirs = QByteArray("4194304\n"); // no such process
        {
            QFile file(lockFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(theirs);
        }
        port->Close();
        QCOMPARE(lockContent(), theirs);
        QVERIFY(QFile::remove(lockFile));

        // No lock folder, or a lock folder that is not a folder: opened anyway, without a lock.
        for (const QString& unusable : {folder.runtime() + "/no-such-folder", lockFile}) {
            QFile(lockFile).open(QIODevice::WriteOnly); // a file in the place of a folder
            if (unusable != lockFile)
                QFile::remove(lockFile);
            qputenv("GLOWTICK_LOCK_DIR", QFile::encodeName(unusable));
            port->Open();
            QVERIFY(port->Active());
            port->WriteText("b");
            QCOMPARE(pty.read(1), QByteArray("b"));
            port->Close();
        }
        qputenv("GLOWTICK_LOCK_DIR", QFile::encodeName(folder.lockFolder()));
    }

    void lockFileNames_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("lockFile");
        QTest::newRow("USB adapter") << "/dev/ttyUSB0"
                                     << "LCK..ttyUSB0";
        QTest::newRow("CDC-ACM adapter") << "/dev/ttyACM10"
                                         << "LCK..ttyACM10";
        QTest::newRow("pseudo-terminal") << "/dev/pts/5"
                                         << "LCK..pts_5";
        QTest::newRow("outside /dev") << "/tmp/x/tty"
                                      << "LCK.._tmp_x_tty";
    }

    void lockFileNames()
    {
        QFETCH(QString, device);
        QFETCH(QString, lockFile);
        QCOMPARE(comm::LockFileName(device), lockFile);
    }

    void permissionDeniedForAnUnprivilegedUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to run the opening as the unprivileged user nobody");
        const passwd* nobody = ::getpwnam("nobody");
        QVERIFY(nobody != nullptr);
        Pty pty; // root's, mode 0620: nobody may not open it

        // A folder nobody can reach, holding its own device folder and a copy of this program.
        QTemporaryDir base("/tmp/glowtick-test-XXXXXX");
        ::chmod(QFile::encodeName(base.path()).constData(), 0711);
        const QString devices = base.path() + "/glowtick";
        QVERIFY(QDir().mkdir(devices));
        QVERIFY(::symlink(QFile::encodeName(pty.slavePath()).constData(),
                          QFile::encodeName(devices + "/COM1").constData()) == 0);
        QVERIFY(::lchown(QFile::encodeName(devices + "/COM1").constData(), nobody->pw_uid,
                         nobody->pw_gid) == 0);
        QVERIFY(::chown(QFile::encodeName(devices).constData(), nobody->pw_uid, nobody->pw_gid) ==
                0);
        ::chmod(QFile::encodeName(devices).constData(), 0700);
        const QString helper = base.path() + "/helper";
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), helper));
        ::chmod(QFile::encodeName(helper).constData(), 0755);

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", base.path());
        process.setProcessEnvironment(env);
        process.start("setpriv", {"--reuid=" + QString::number(nobody->pw_uid),
                                  "--regid=" + QString::number(nobody->pw_gid), "--clear-groups",
                                  "--", helper, "--open-as-helper", "1"});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(process.readAllStandardOutput().trimmed(),
                 QByteArray("Can't open specified device COM1 (Error 13, Permission denied)"));
    }

    // Callers tell failures apart by kind(), so each maker's text must come with its own kind; a
    // set-up failure asked for a kind that is no set-up step is still a set-up failure with its
    // error, never a text without one.
    void theCatalogueGivesEachTextItsKind_data()
    {
        using comm::FailureKind;
        namespace failures = comm::failures;
        QTest::addColumn<int>("madeKind");
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const auto row = [](const char* name, const comm::Failure& failure, FailureKind kind,
                            const char* message) {
            QTest::newRow(name) << int(failure.kind()) << failure.message()
                                << QString::fromLocal8Bit(failure.what()) << int(kind)
                                << QString(message);
        };
        row("port open", failures::PortOpen(), FailureKind::PortOpen,
            "Can't perform this operation while port is open");
        row("not open", failures::NotOpen("COM2"), FailureKind::NotOpen, "Port COM2 is not open");
        row("not found", failures::NotFound("COM0"), FailureKind::NotFound,
            "Specified device not found (COM0).");
        row("can't open", failures::CantOpen("COM3", EBUSY), FailureKind::CantOpen,
            "Can't open specified device COM3 (Error 16, Device or resource busy)");
        row("refused", failures::Refused("COM4", "why"), FailureKind::Refused,
            "Can't open specified device COM4: why");
        row("line settings", failures::SetUp(FailureKind::LineSettings, EIO),
            FailureKind::LineSettings, "Error writing dcb (5), Input/output error");
        row("buffers", failures::SetUp(FailureKind::Buffers, ENOMEM), FailureKind::Buffers,
            "Error initializing buffers (12), Cannot allocate memory");
        row("timeouts", failures::SetUp(FailureKind::Timeouts, EINVAL), FailureKind::Timeouts,
            "Error setting timeouts (22), Invalid argument");
        row("event mask", failures::SetUp(FailureKind::EventMask, EBADF), FailureKind::EventMask,
            " Error setting EventMask (9), Bad file descriptor");
        row("set-up of no step", failures::SetUp(FailureKind::Read, EIO), FailureKind::LineSettings,
            "Error writing dcb (5), Input/output error");
        row("queue full", failures::QueueFull(), FailureKind::QueueFull,
            "Output buffer is full. Please check comm status.");
        row("hang-up", failures::HangUp("/dev/x"), FailureKind::HangUp,
            "Connection to /dev/x lost: the device hung up or was unplugged. Close the port, and "
            "open it again once the device is back.");
        row("read", failures::ReadError(EIO), FailureKind::Read,
            "Read error (5), Input/output error");
        row("statistics", failures::Statistics(EIO), FailureKind::Statistics,
            "Error retrieving statistics (5), Input/output error");
        row("raised elsewhere", comm::Failure("Anything."), FailureKind::Other, "Anything.");
    }

    void theCatalogueGivesEachTextItsKind()
    {
        QFETCH(int, madeKind);
        QFETCH(QString, made);
        QFETCH(QString, what);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QCOMPARE(madeKind, kind);
        QCOMPARE(made, message);
        QCOMPARE(what, message);
    }

    void setUpFailuresCloseTheDeviceAgain_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("message");
        QTest::newRow("line settings")
            << int(comm::faults::Step::LineSettings) << "Error writing dcb (5), Input/output error";
        QTest::newRow("buffers") << int(comm::faults::Step::Buffers)
                                 << "Error initializing buffers (12), Cannot allocate memory";
        QTest::newRow("timeouts") << int(comm::faults::Step::Timeouts)
                                  << "Error setting timeouts (22), Invalid argument";
        QTest::newRow("event mask") << int(comm::faults::Step::EventMask)
                                    << " Error setting EventMask (9), Bad file descriptor";
    }

    void setUpFailuresCloseTheDeviceAgain()
    {
        QFETCH(int, step);
        QFETCH(QString, message);
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const int error = message.section('(', 1).section(')', 0, 0).toInt();
        const termios found = SomeoneElsesSettings(pty);
        comm::faults::Set(comm::faults::Step(step), error);
        const auto port = MakePort(1);
        QCOMPARE(FailureOf([&] { port->Open(); }), message);
        QVERIFY(!port->Active());
        // The settings as they were found: untouched when reading them is what failed, else put
        // back, hardware flow control off.
        const bool touched = comm::faults::Step(step) != comm::faults::Step::LineSettings;
        QCOMPARE(SettingsNow(pty), touched ? RestoredText(found) : SettingsText(found));

        // Closed again: nothing holds the device, so another component takes it at once.
        comm::faults::ClearAll();
        const auto other = MakePort(1);
        other->Open();
        QVERIFY(other->Active());
    }

    // Closing leaves the device as the next program expects it: with the settings found at
    // opening, speed, framing, canonical mode and echo, software flow control and the special
    // characters included; only hardware flow control stays off (it would hand RTS to the chip).
    void closingPutsBackTheSettingsFound_data()
    {
        QTest::addColumn<bool>("hungUp");
        QTest::newRow("closed") << false;
        QTest::newRow("closed after the peer hung up") << true;
    }

    void closingPutsBackTheSettingsFound()
    {
        QFETCH(bool, hungUp);
        DeviceFolder folder;
        auto pty = std::make_unique<Pty>();
        folder.link(1, pty->slavePath());
        const termios found = SomeoneElsesSettings(*pty);
        // Held open by the test, so that the settings can be read once the component is gone.
        process::UniqueFd slave(::open(QFile::encodeName(pty->slavePath()).constData(),
                                       O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        QVERIFY(slave.valid());
        const auto port = MakePort(1);
        port->Open();
        termios ours{};
        QCOMPARE(::tcgetattr(slave.get(), &ours), 0);
        QCOMPARE(::cfgetospeed(&ours), speed_t(B9600));
        QCOMPARE(ours.c_lflag & (ICANON | ECHO), tcflag_t(0));
        QSignalSpy failures(port.get(), &TVaComm::LineFailure);
        if (hungUp) {
            pty.reset();
            QTRY_COMPARE(failures.count(), 1);
        }
        port->Close();
        if (hungUp)
            return; // nothing is left to read the settings of; closing worked all the same
        termios now{};
        QCOMPARE(::tcgetattr(slave.get(), &now), 0);
        QCOMPARE(SettingsText(now), RestoredText(found));
    }

    void refusedWhileOpen()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(3, pty.slavePath());
        const auto port = MakePort(3);
        QCOMPARE(port->DeviceName(), QString("COM3"));
        port->Open();
        const QString refusal = "Can't perform this operation while port is open";
        QCOMPARE(FailureOf([&] { port->SetPortNum(2); }), refusal);
        QCOMPARE(port->PortNum(), 3);
        QCOMPARE(FailureOf([&] { port->Open(); }), refusal);
        QVERIFY(port->Active());
        port->WriteText("b");
        QCOMPARE(pty.read(1), QByteArray("b"));
        port->Close();
        port->SetPortNum(0);
        QCOMPARE(port->DeviceName(), QString("COM0"));
    }

    void fullQueueFailsAfterTheWaitWithNothingQueued()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        port->Open();

        // The far end reads nothing: the pseudo-terminal takes about 20 kB, the queue 2048.
        const QByteArray chunk(500, 'a');
        qsizetype accepted = 0;
        std::optional<QString> failure;
        QElapsedTimer waited;
        for (int i = 0; i < 200 && !failure; ++i) {
            waited.start();
            failure = FailureOf([&] { port->WriteText(chunk); });
            if (!failure)
                accepted += chunk.size();
        }
        QCOMPARE(failure, QString("Output buffer is full. Please check comm status."));
        QVERIFY2(waited.elapsed() >= 900, "the write gave up without waiting for room");
        QVERIFY(accepted > 19968);
        const int queued = port->OutQueueCount();
        QVERIFY(queued > TVaComm::OutQueueSize - chunk.size() && queued <= TVaComm::OutQueueSize);

        // Nothing of the failed text was queued, and the port still works.
        QCOMPARE(FailureOf([&] { port->WriteText(QByteArray(600, 'Z')); }), failure);
        QCOMPARE(port->OutQueueCount(), queued);
        QVERIFY(port->Active());
        const QByteArray arrived = pty.read(accepted);
        QCOMPARE(arrived.size(), accepted);
        QCOMPARE(arrived, QByteArray(accepted, 'a'));
        QCOMPARE(port->OutQueueCount(), 0);
        port->WriteText("b");
        QCOMPARE(pty.read(1), QByteArray("b"));
    }

    void closeDropsUnsentBytesAndPausesOnlyWhenOpen()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        port->Open();
        qsizetype accepted = 0;
        while (port->OutQueueCount() == 0) {
            port->WriteText(QByteArray(1000, 'a'));
            accepted += 1000;
        }
        const int unsent = port->OutQueueCount();

        QElapsedTimer timer;
        timer.start();
        port->Close();
        QVERIFY(!port->Active());
        QVERIFY(timer.elapsed() >= TVaComm::ClosePauseMs - 10);
        QVERIFY(pty.read(accepted, 500).size() <= accepted - unsent);

        timer.start();
        port->Close(); // closed already: no pause
        QVERIFY(timer.elapsed() < TVaComm::ClosePauseMs);
    }

    void allByteValuesArriveUnchangedBothWays()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        Reader reader(*port);
        port->Open();
        const QByteArray bytes = AllByteValues() + QByteArray(3, '\0') + "\r\n\x11\x13";

        port->WriteText(bytes);
        QCOMPARE(pty.read(bytes.size()), bytes);

        pty.write(bytes);
        QTRY_COMPARE(reader.texts.join().size(), bytes.size());
        QCOMPARE(reader.texts.join(), bytes);
    }

    void notificationsFollowTheArrivals_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::newRow("a reply in two pieces gives two") << QList<QByteArray>{"b09", "3015"};
        QTest::newRow("two replies in one piece give one") << QList<QByteArray>{"b093015c190608"};
        QTest::newRow("a lone zero byte") << QList<QByteArray>{QByteArray(1, '\0')};
    }

    void notificationsFollowTheArrivals()
    {
        QFETCH(QList<QByteArray>, pieces);
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        Reader reader(*port);
        port->Open();
        QTest::qWait(50);
        QVERIFY(reader.counts.isEmpty()); // nothing waits, nothing is announced

        for (const QByteArray& piece : pieces) {
            const qsizetype before = reader.texts.size();
            const auto written = std::chrono::system_clock::now();
            pty.write(piece);
            QTRY_COMPARE(reader.texts.size(), before + 1);
            // The notification follows the piece's last byte by the quiet gap at least.
            QVERIFY(reader.notifiedAt.constLast() - written >=
                    std::chrono::milliseconds(TVaComm::QuietGapMs));
        }
        QTest::qWait(200);
        QCOMPARE(reader.texts, pieces);
        QList<int> sizes;
        for (const QByteArray& piece : pieces)
            sizes.append(int(piece.size()));
        QCOMPARE(reader.counts, sizes);
        for (QThread* thread : reader.threads)
            QCOMPARE(thread, QThread::currentThread());
        QCOMPARE(port->ReadText(), QByteArray()); // nothing left: an empty text, at once
    }

    // The program is held up (a busy machine) while the rest of a reply arrives: when it wakes,
    // the quiet gap's time has passed, yet the bytes that came meanwhile are the same burst's and
    // reach the listener with it, never as a reply of their own.
    void aReaderHeldUpGetsTheBytesThatCameMeanwhile()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        Reader reader(*port);
        port->Open();

        pty.write("b09");
        QTest::qWait(10); // gathered by now, unless the machine is slower still
        pty.write("3015");
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * TVaComm::QuietGapMs));
        QTRY_VERIFY(!reader.texts.isEmpty());
        QTest::qWait(100);
        QCOMPARE(reader.texts, QList<QByteArray>{"b093015"});
    }

    void aListenerThatNeverReadsIsNotWokenAgainAndAgain()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        QSignalSpy notified(port.get(), &TVaComm::RxChar);
        port->Open();
        pty.write("b093015");
        QTRY_COMPARE(notified.size(), 1);
        pty.write("k"); // more while unread: the device holds it, no notification again
        WakeCounter counter;
        RunEventLoop(300);
        QCOMPARE(notified.size(), 1);
        QVERIFY2(counter.wakes() < 50, qPrintable(QString::number(counter.wakes())));

        QCOMPARE(port->ReadText(), QByteArray("b093015k"));
        pty.write("k");
        QTRY_COMPARE(notified.size(), 2);
        QCOMPARE(notified.at(1).at(0).toInt(), 1);
    }

    void hangUpIsReportedOnceWithoutSpinning_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("on a silent line") << QByteArray();
        QTest::newRow("in the middle of a burst") << QByteArray("b09");
    }

    // What came before the hang-up is notified first, then the hang-up, each once.
    void hangUpIsReportedOnceWithoutSpinning()
    {
        QFETCH(QByteArray, before);
        DeviceFolder folder;
        auto pty = std::make_unique<Pty>();
        folder.link(1, pty->slavePath());
        const auto port = MakePort(1);
        Reader reader(*port);
        QSignalSpy failures(port.get(), &TVaComm::LineFailure);
        QList<qsizetype> textsAtFailure;
        QObject::connect(port.get(), &TVaComm::LineFailure, port.get(),
                         [&] { textsAtFailure.append(reader.texts.size()); });
        port->Open();
        port->WriteText("b");
        QCOMPARE(pty->read(1), QByteArray("b"));

        // The bytes are read before the hang-up, which drops what the terminal still holds.
        pty->write(before);
        QTest::qWait(5);
        pty->hangUp();
        QTRY_COMPARE(failures.size(), 1);
        const QString message = "Connection to COM1 lost: the device hung up or was unplugged. "
                                "Close the port, and open it again once the device is back.";
        const auto failure = failures.at(0).at(0).value<comm::Failure>();
        QCOMPARE(failure.message(), message);
        QCOMPARE(failure.kind(), comm::FailureKind::HangUp);
        QCOMPARE(port->HangUpMessage(), message);
        WakeCounter counter;
        RunEventLoop(500);
        QCOMPARE(failures.size(), 1);
        const QList<QByteArray> delivered =
            before.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{before};
        QCOMPARE(reader.texts, delivered);
        QCOMPARE(textsAtFailure, QList<qsizetype>{delivered.size()});
        QVERIFY2(counter.wakes() < 50, qPrintable(QString::number(counter.wakes())));

        // Still open for the window; writing says why it can't; Close still closes.
        QVERIFY(port->Active());
        QCOMPARE(FailureOf([&] { port->WriteText("b"); }), message);
        QCOMPARE(port->ReadText(), QByteArray());
        port->Close();
        QVERIFY(!port->Active());

        // The device comes back (a new one under the same name): opening finds it and it works.
        pty = std::make_unique<Pty>();
        folder.link(1, pty->slavePath());
        port->Open();
        port->WriteText("b");
        QCOMPARE(pty->read(1), QByteArray("b"));
        pty->write("k");
        QTRY_COMPARE(reader.texts, delivered + QList<QByteArray>{"k"});
        QCOMPARE(failures.size(), 1);
    }

    // What a USB adapter's removal can give instead of EIO, from either query of the watched
    // line, is the hang-up too: reported once, with nothing read as a failure.
    void errorsOfARemovedAdapterAreAHangUp_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("error");
        for (const auto& [name, step] : {std::pair{"counting", comm::faults::Step::Statistics},
                                         std::pair{"reading", comm::faults::Step::Read}}) {
            QTest::addRow("ENXIO from %s", name) << int(step) << ENXIO;
            QTest::addRow("ENODEV from %s", name) << int(step) << ENODEV;
        }
    }

    void errorsOfARemovedAdapterAreAHangUp()
    {
        QFETCH(int, step);
        QFETCH(int, error);
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        Reader reader(*port);
        QSignalSpy failures(port.get(), &TVaComm::LineFailure);
        port->Open();
        comm::faults::Set(comm::faults::Step(step), error);
        pty.write("b09");
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).at(0).value<comm::Failure>().message(), port->HangUpMessage());
        RunEventLoop(300);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(reader.failures, QStringList{});
        QCOMPARE(FailureOf([&] { port->WriteText("b"); }), port->HangUpMessage());
        QVERIFY(port->Active());
        port->Close();
    }

    // A read of the listener's own right after the far end went, before the line is watched
    // again: the read meets the end of the line (0 bytes) and fails with the hang-up, which is
    // then not reported a second time.
    void aReadRightAfterTheHangUpFailsWithIt()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        QSignalSpy failures(port.get(), &TVaComm::LineFailure);
        port->Open();
        pty.hangUp();
        QCOMPARE(FailureOf([&] { port->ReadText(); }), port->HangUpMessage());
        RunEventLoop(300);
        QCOMPARE(failures.size(), 0);
        QCOMPARE(FailureOf([&] { port->WriteText("b"); }), port->HangUpMessage());
        port->Close();
        QVERIFY(!port->Active());
    }

    // The kernel's exclusive claim (TIOCEXCL) keeps every further opener but root out while the
    // port is open, and is undone on Close, even while another descriptor keeps the terminal
    // itself open (root passes it, so the ordinary user's run of these tests shows it).
    void exclusiveClaimOnlyWhileOpen()
    {
        if (::geteuid() == 0)
            QSKIP("root passes the exclusive claim: the ordinary user's run shows it");
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const QByteArray path = QFile::encodeName(pty.slavePath());
        const process::UniqueFd held(::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(held.valid());
        const auto opener = [&] {
            const process::UniqueFd fd(::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            return fd.valid() ? 0 : errno;
        };
        const auto port = MakePort(1);
        port->Open();
        QCOMPARE(opener(), EBUSY);
        port->Close();
        QCOMPARE(opener(), 0);
        port->Open();
        QVERIFY(port->Active());
    }

    // A text of exactly the queue's size fits once the queue is empty: it waits for room as any
    // other that fits; one byte more can never fit and fails, while the line drains all along.
    void aTextOfTheWholeQueueWaitsForRoom()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        port->Open();
        QByteArray sent;
        while (port->OutQueueCount() == 0) {
            port->WriteText(QByteArray(1000, 'a'));
            sent += QByteArray(1000, 'a');
        }
        // The far end starts reading a little later, while the write waits.
        const QByteArray whole(TVaComm::OutQueueSize, 'c');
        const qsizetype expected = sent.size() + whole.size();
        std::atomic<qsizetype> count = 0;
        QByteArray arrived; // the reader's until it has ended
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QDeadlineTimer deadline(10000);
            while (arrived.size() < expected && !deadline.hasExpired()) {
                pollfd in{pty.master(), POLLIN, 0};
                ::poll(&in, 1, 10);
                arrived += pty.readAvailable();
                count = arrived.size();
            }
        });
        const auto wrote = FailureOf([&] { port->WriteText(whole); });
        const auto tooLong =
            FailureOf([&] { port->WriteText(QByteArray(TVaComm::OutQueueSize + 1, 'd')); });
        QTRY_VERIFY_WITH_TIMEOUT(count >= expected, 10000); // the queue is sent as room comes
        reader.join();
        QCOMPARE(wrote, std::nullopt);
        QCOMPARE(tooLong, QString("Output buffer is full. Please check comm status."));
        QCOMPARE(arrived, sent + whole);
    }

    // A line that never falls quiet is still notified, at the latest GatherCapMs after each
    // burst began, and nothing of it is lost or held back.
    void aStreamThatNeverPausesIsNotifiedAtTheCap()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        Reader reader(*port);
        port->Open();
        QByteArray stream(1920, Qt::Uninitialized); // two seconds of a full line
        for (qsizetype i = 0; i < stream.size(); ++i)
            stream[i] = char('A' + i % 26);

        QElapsedTimer clock;
        clock.start();
        pty.writeThrough(sim::Adapter::LowLatency, stream);
        QTRY_COMPARE(reader.texts.join().size(), stream.size());
        const qint64 elapsedMs = clock.elapsed();
        QCOMPARE(reader.texts.join(), stream);
        // At most one a cap's length, with room for a loaded machine whose stalls end bursts
        // early; today's unbatched notifications would number in the hundreds.
        const qsizetype bound = 2 * elapsedMs / TVaComm::GatherCapMs + 4;
        QVERIFY2(reader.texts.size() <= bound,
                 qPrintable(QStringLiteral("%1 notifications in %2 ms")
                                .arg(reader.texts.size())
                                .arg(elapsedMs)));
        // Once the line is silent again, nothing wakes the program.
        WakeCounter counter;
        RunEventLoop(300);
        QVERIFY2(counter.wakes() < 20, qPrintable(QString::number(counter.wakes())));
    }

    // Closing (or destroying) the port while a burst is being gathered drops it: no
    // notification comes afterwards, and the next opening starts clean.
    void closingDuringABurstDropsIt_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }

    void closingDuringABurstDropsIt()
    {
        QFETCH(bool, destroy);
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        auto port = MakePort(1);
        auto reader = std::make_unique<Reader>(*port);
        port->Open();
        pty.write("b09");
        QTest::qWait(5); // read into the burst, most likely, and not yet notified
        const qsizetype before = reader->texts.size();
        if (destroy) {
            reader.reset();
            port.reset();
            port = MakePort(1);
            reader = std::make_unique<Reader>(*port);
        } else {
            port->Close();
            RunEventLoop(300);
            QCOMPARE(reader->texts.size(), before);
        }
        port->Open();
        pty.write("k");
        QTRY_VERIFY(!reader->texts.isEmpty());
        QTest::qWait(100);
        QCOMPARE(reader->texts.constLast(), QByteArray("k"));
    }

    void receiveFailuresAreReportedOnceAndTheLineRecovers_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("counting the waiting bytes")
            << int(comm::faults::Step::Statistics)
            << "Error retrieving statistics (22), Invalid argument" << true;
        QTest::newRow("reading them")
            << int(comm::faults::Step::Read) << "Read error (71), Protocol error" << false;
    }

    void receiveFailuresAreReportedOnceAndTheLineRecovers()
    {
        QFETCH(int, step);
        QFETCH(QString, message);
        QFETCH(bool, bySignal);
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        const auto port = MakePort(1);
        Reader reader(*port);
        QSignalSpy failures(port.get(), &TVaComm::LineFailure);
        port->Open();

        const int error = message.section('(', 1).section(')', 0, 0).toInt();
        comm::faults::Set(comm::faults::Step(step), error);
        pty.write("b093015");
        WakeCounter counter;
        RunEventLoop(1000);
        const QStringList reported =
            bySignal && !failures.isEmpty()
                ? QStringList{failures.at(0).at(0).value<comm::Failure>().message()}
                : reader.failures;
        if (bySignal && !failures.isEmpty())
            QCOMPARE(failures.at(0).at(0).value<comm::Failure>().error(), error);
        QCOMPARE(reported, QStringList{message});
        QCOMPARE(failures.size() + reader.failures.size(), 1);
        QVERIFY2(counter.wakes() < 50, qPrintable(QString::number(counter.wakes())));
        QVERIFY(port->Active());
        if (!bySignal) // told once: a read of the listener's own meanwhile comes back empty
            QCOMPARE(FailureOf([&] { QCOMPARE(port->ReadText(), QByteArray()); }), std::nullopt);

        comm::faults::ClearAll();
        QTRY_VERIFY(reader.texts.contains("b093015"));
        QCOMPARE(failures.size() + reader.failures.size(), 1);
    }

    void systemPortsServeWhenTheFolderHasNoLink()
    {
        DeviceFolder folder;
        Pty listed;
        Pty linked;
        const auto port = MakePort(2);
        port->SetSystemPorts([&] {
            return QList<comm::SystemPort>{{"ttyUSB0", "/dev/null", "", true},
                                           {"ttyUSB1", listed.slavePath(), "FT232R", true}};
        });
        port->Open();
        port->WriteText("b");
        QCOMPARE(listed.read(1), QByteArray("b"));
        port->Close();

        folder.link(2, linked.slavePath()); // a link comes first
        port->Open();
        port->WriteText("k");
        QCOMPARE(linked.read(1), QByteArray("k"));
        QCOMPARE(listed.readAvailable(), QByteArray());
        port->Close();

        port->SetPortNum(3); // past the end of the list
        QCOMPARE(FailureOf([&] { port->Open(); }), QString("Specified device not found (COM3)."));
    }

    // A device given by its path instead of COMn, checked as a COM link is: nothing there, or a
    // link to nothing (an unplugged adapter's by-id link), is not found; what is no terminal is
    // refused with its opening's error; the failures name the path.
    void devicePathInsteadOfComN_data()
    {
        QTest::addColumn<QString>("path"); // {runtime} is the device folder's parent
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing there") << "{runtime}/ttyUSB9"
                                       << "Specified device not found ({runtime}/ttyUSB9).";
        QTest::newRow("a link to nothing") << "{runtime}/dangling"
                                           << "Specified device not found ({runtime}/dangling).";
        QTest::newRow("a regular file")
            << "{runtime}/file"
            << "Can't open specified device {runtime}/file (Error 25, Inappropriate ioctl for "
               "device)";
    }

    void devicePathInsteadOfComN()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        DeviceFolder folder;
        Pty pty;
        path.replace("{runtime}", folder.runtime());
        message.replace("{runtime}", folder.runtime());
        QVERIFY(QFile::link(folder.runtime() + "/gone", folder.runtime() + "/dangling"));
        QFile file(folder.runtime() + "/file");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const auto port = MakePort(1);
        port->SetDevicePath(path);
        QCOMPARE(port->DeviceName(), path);
        QCOMPARE(FailureOf([&] { port->Open(); }), message);
        QVERIFY(!port->Active());

        port->SetDevicePath(pty.slavePath());
        port->Open();
        port->WriteText("b");
        QCOMPARE(pty.read(1), QByteArray("b"));
    }

    void destructionClosesThePort()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        MakePort(1)->Open(); // opened and destroyed at once
        const auto port = MakePort(1);
        port->Open();
        QVERIFY(port->Active());
    }
};

int main(int argc, char* argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--open-as-helper") == 0)
        return OpenAsHelper(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0)
        return HoldLock(argv[2]);
    QCoreApplication app(argc, argv);
    TestComm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_comm.moc"
