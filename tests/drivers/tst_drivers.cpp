// SPDX-License-Identifier: MIT
// The serial link on the kernel's real serial drivers, run inside the guest machine
// (tests/drivers/guest.sh) as root in a chroot of the host's root, offscreen: a 16550A UART as
// ttyS1 (8250 driver) and an FTDI FT232 adapter as ttyUSB0 (ftdi_sio). The host side of each
// port is the simulated clock's bridge (tests/drivers/bridge.cpp), reached through hvc1: it says
// which bytes came, sends replies paced as each device hands them over, pulls the adapter, and
// passes on QEMU's trace of what the drivers did to the hardware.
// Lines starting "figure:" are the run's measurements; guest.sh repeats them.
#include "app/failurebox.h"
#include "app/main.h"
#include "clock/messages.h"
#include "comm/devices.h"
#include "comm/devices_posix.h"
#include "comm/failure.h"
#include "process/syserror.h"
#include "process/uniquefd_posix.h"
#include "tests/support/eventloop.h"
#include "tests/support/ttysettings.h"
#include "tests/support/windowdriver.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

using namespace testing;

namespace
{

// The uid the second opener runs as: nobody.
constexpr uid_t kOtherUser = 65534;

// The guest's request line to the bridge on the host (hvc1, see bridge.cpp).
class HostLink
{
public:
    HostLink()
    {
        m_fd.reset(::open("/dev/hvc1", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!m_fd.valid())
            qFatal("can't open /dev/hvc1: %s", strerror(errno));
        termios tio{};
        ::tcgetattr(m_fd.get(), &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_fd.get(), TCSANOW, &tio);
    }

    // Sends `request` and returns the answer's line; the event loop runs meanwhile, so the
    // window sees what arrives on its port.
    QByteArray ask(const QByteArray& request)
    {
        const QByteArray line = request + '\n';
        if (::write(m_fd.get(), line.constData(), std::size_t(line.size())) != line.size())
            qFatal("can't write to /dev/hvc1: %s", strerror(errno));
        return readLine();
    }

    QByteArray readLine()
    {
        QDeadlineTimer deadline(15000);
        for (;;) {
            if (const qsizetype end = m_pending.indexOf('\n'); end >= 0) {
                QByteArray line = m_pending.first(end);
                m_pending.remove(0, end + 1);
                return line;
            }
            if (deadline.hasExpired())
                qFatal("the host's bridge does not answer");
            char buffer[4096];
            const ssize_t got = ::read(m_fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                m_pending.append(buffer, got);
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            pollfd in{m_fd.get(), POLLIN, 0};
            ::poll(&in, 1, 2);
        }
    }

    // The value after the answer's first word, checked to be `word`.
    QByteArray value(const QByteArray& request, const QByteArray& word)
    {
        const QByteArray answer = ask(request);
        if (!answer.startsWith(word + ' ') && answer != word)
            qFatal("the bridge answered \"%s\" to \"%s\"", answer.constData(), request.constData());
        return answer.mid(word.size() + 1);
    }

    QByteArray received(const QByteArray& port)
    {
        return QByteArray::fromHex(value("bytes " + port, "bytes"));
    }

    void send(const QByteArray& port, const QByteArray& bytes)
    {
        QCOMPARE(ask("send " + port + ' ' + bytes.toHex()), QByteArray("ok"));
    }

    // The guest's clock set to the host's, to within half the request's round trip.
    void setClock()
    {
        timespec before{};
        ::clock_gettime(CLOCK_MONOTONIC, &before);
        const qint64 hostNs = value("time", "time").toLongLong();
        timespec after{};
        ::clock_gettime(CLOCK_MONOTONIC, &after);
        const qint64 tripNs =
            (after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec);
        const qint64 nowNs = hostNs + tripNs / 2;
        const timespec set{time_t(nowNs / 1000000000), long(nowNs % 1000000000)};
        if (::clock_settime(CLOCK_REALTIME, &set) != 0)
            qFatal("can't set the clock: %s", strerror(errno));
        std::printf("figure: guest clock set from the host's, round trip %.1f ms\n",
                    double(tripNs) / 1e6);
    }

    struct TraceLine {
        double at = 0; // seconds, host clock
        QByteArray event;
        QByteArray args;
    };
    // QEMU's trace lines since the last call: "pid@seconds.micros:event args".
    QList<TraceLine> trace()
    {
        const int count = value("trace", "trace").toInt();
        QList<TraceLine> lines;
        for (int i = 0; i < count; ++i) {
            const QByteArray line = readLine();
            const qsizetype at = line.indexOf('@');
            const qsizetype colon = line.indexOf(':', at);
            const qsizetype space = line.indexOf(' ', colon);
            if (at < 0 || colon < 0)
                continue;
            lines.append({line.mid(at + 1, colon - at - 1).toDouble(),
                          line.mid(colon + 1, space - colon - 1), line.mid(space + 1)});
        }
        return lines;
    }

private:
    process::UniqueFd m_fd;
    QByteArray m_pending;
};

HostLink& Host()
{
    static HostLink link;
    return link;
}

// One of the two ports, as the rows of the tables name it.
struct Device {
    const char* name; // the row's name
    int portNum;      // COMn
    const char* path;
    QByteArray bridgePort; // its name at the bridge
    bool usb;
};
const Device kUart{"16550", 2, "/dev/ttyS1", "uart", false};
const Device kFtdi{"FTDI", 1, "/dev/ttyUSB0", "ftdi", true};

void AddDeviceRows()
{
    QTest::addColumn<int>("device");
    QTest::newRow(kUart.name) << 0;
    QTest::newRow(kFtdi.name) << 1;
}
const Device& RowDevice()
{
    QFETCH(int, device);
    return device == 0 ? kUart : kFtdi;
}

bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(5);
    return done();
}

// The modem lines as the hardware got them: from the trace of one opening, the moment the
// kernel raised DTR and RTS, the moment they were cleared, and any raise after that.
struct ModemLines {
    std::optional<double> raisedAt;
    std::optional<double> clearedAt;
    int laterRaises = 0;   // DTR or RTS raised again after the clear
    QByteArray clearValue; // what the clear wrote
};

ModemLines ReadModemLines(const QList<HostLink::TraceLine>& trace, bool usb)
{
    ModemLines lines;
    for (const HostLink::TraceLine& line : trace) {
        bool raise = false;
        bool clear = false;
        QByteArray value;
        if (!usb && line.event == "serial_write" && line.args.startsWith("write addr 0x04 val ")) {
            value = line.args.mid(20);
            const int mcr = value.toInt(nullptr, 16);
            raise = (mcr & 0x03) != 0;
            clear = (mcr & 0x03) == 0;
        } else if (usb && line.event == "usb_serial_handle_control" &&
                   line.args.contains("control 0x4001,")) {
            // FTDI's modem-control request: the high byte masks the lines it sets, the low
            // byte their new state (bit 0 DTR, bit 1 RTS).
            value = line.args.mid(line.args.indexOf("value ") + 6);
            const int request = value.toInt(nullptr, 16);
            raise = (request & (request >> 8) & 0x03) != 0;
            clear = (request & 0x0300) == 0x0300 && (request & 0x03) == 0;
        }
        if (raise && !lines.clearedAt && !lines.raisedAt)
            lines.raisedAt = line.at;
        else if (raise && lines.clearedAt)
            ++lines.laterRaises;
        if (clear && lines.raisedAt && !lines.clearedAt) {
            lines.clearedAt = line.at;
            lines.clearValue = value;
        }
    }
    return lines;
}

QString Lines(const QList<HostLink::TraceLine>& trace)
{
    QStringList all;
    for (const HostLink::TraceLine& line : trace)
        all.append(QString::fromLatin1(line.event + ' ' + line.args));
    return all.join(u'\n');
}

// The last log line as the box shows it, and the one a reply gives: its closing CR is not shown.
QString LastLine(const WindowDriver& window)
{
    return window.log().section(u'\n', -2, -2);
}
QString Shown(const QByteArray& line)
{
    return QString::fromLatin1(line.endsWith('\r') ? line.chopped(1) : line);
}

// The component's own descriptor of `path`, found through /proc, to ask the kernel about it.
int HeldDescriptor(const char* path)
{
    for (int fd = 0; fd < 1024; ++fd) {
        char target[256] = {};
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 &&
            qstrcmp(target, path) == 0)
            return fd;
    }
    return -1;
}

QString Descriptors()
{
    QStringList all;
    for (int fd = 0; fd < 64; ++fd) {
        char target[256] = {};
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        if (::readlink(link.constData(), target, sizeof target - 1) > 0)
            all.append(QStringLiteral("%1 %2").arg(fd).arg(QString::fromLocal8Bit(target)));
    }
    return all.join(u", ");
}

qint64 CpuMicros()
{
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return qint64(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000000 + use.ru_utime.tv_usec +
           use.ru_stime.tv_usec;
}

// A window whose COMn are the system's own ports: the guest's, here.
struct GuestWindow : WindowDriver {
    GuestWindow() { port().SetSystemPorts(comm::SystemComPorts); }
};

} // namespace

class TestDrivers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void comMapping();
    void session_data() { AddDeviceRows(); }
    void session();
    void closingPutsBackTheSettingsFound_data() { AddDeviceRows(); }
    void closingPutsBackTheSettingsFound();
    void modemLinesAtOpen_data();
    void modemLinesAtOpen();
    void closeDropsWhatTheDeviceHolds();
    void secondOpener_data() { AddDeviceRows(); }
    void secondOpener();
    void pulledAdapter();
    void syncThrough16550();

private:
    QTemporaryDir m_runtime{QStringLiteral("/tmp/glowtick-drivers-XXXXXX")};
};

void TestDrivers::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // No device folder: COMn are the system's ports alone.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    QVERIFY2(WaitFor([] { return QFile::exists(QLatin1String(kFtdi.path)); }, 20000),
             "the FTDI adapter did not appear as /dev/ttyUSB0");
    for (const Device& device : {kUart, kFtdi})
        QVERIFY(::chmod(device.path, 0666) == 0); // as a group like dialout would let users in
    Host().setClock();
    Host().trace();
    Host().received(kUart.bridgePort);
    Host().received(kFtdi.bridgePort);
}

void TestDrivers::comMapping()
{
    const QStringList consoles = comm::ConsoleNames();
    QVERIFY2(consoles.contains(QLatin1String("hvc0")), qPrintable(consoles.join(u' ')));
    Host().trace();
    QStringList names;
    for (const comm::SystemPort& port : comm::SystemComPorts())
        names.append(port.name);
    // Listing the ports opens none: a clock that DTR resets would be reset by a tooltip.
    const QList<HostLink::TraceLine> listing = Host().trace();
    QVERIFY2(ReadModemLines(listing, false).raisedAt == std::nullopt, qPrintable(Lines(listing)));
    // USB first; the console, and the 8250's ports with no UART behind them, never.
    QCOMPARE(names, (QStringList{QStringLiteral("ttyUSB0"), QStringLiteral("ttyS1")}));

    GuestWindow window;
    const QStringList expected{
        QStringLiteral("COM1: /dev/ttyUSB0, serial port ttyUSB0 of this machine"),
        QStringLiteral("COM2: /dev/ttyS1, serial port ttyS1 of this machine"),
        QStringLiteral("COM3: no device now"),
    };
    for (int i = 0; i < int(expected.size()); ++i) {
        emit window.window().sel_port->highlighted(i);
        const QString tooltip = window.window().sel_port->itemData(i, Qt::ToolTipRole).toString();
        QVERIFY2(tooltip.startsWith(expected.at(i)), qPrintable(tooltip));
    }
}

// One whole session through the window on each device: the line as the hardware was programmed,
// DTR and RTS held off from the settings to after Close, the exact bytes of Read and Sync, and
// replies of every kind, paced as the device hands them over, one log line each.
void TestDrivers::session()
{
    const Device& device = RowDevice();
    Host().trace();
    GuestWindow window;
    window.choose(device.portNum);
    window.clickOpen();
    QVERIFY(window.isOpen());
    const QList<HostLink::TraceLine> opening = Host().trace();

    if (device.usb) {
        QVERIFY2(Lines(opening).contains(QLatin1String("baud rate 9600")),
                 qPrintable(Lines(opening)));
        QVERIFY2(Lines(opening).contains(QLatin1String("parity N, data bits 8, stop bits 1")),
                 qPrintable(Lines(opening)));
        // A tty that is new (the adapter just plugged in) starts with the kernel's default
        // settings, XON/XOFF among them, and ftdi_sio programs those at open before any program
        // can set its own: the line ends up without flow control once ours are applied.
        double flowOnAt = -1;
        QByteArray lastFlow;
        for (const HostLink::TraceLine& line : opening) {
            if (line.event != "usb_serial_set_flow_control")
                continue;
            lastFlow = line.args.mid(line.args.lastIndexOf(' ') + 1);
            if (lastFlow != "0" && flowOnAt < 0) {
                flowOnAt = line.at;
            } else if (lastFlow == "0" && flowOnAt >= 0) {
                std::printf("figure: FTDI: the kernel's own flow control at open (a new tty) "
                            "lasted %.3f ms\n",
                            (line.at - flowOnAt) * 1e3);
                flowOnAt = -1;
            }
        }
        QVERIFY2(lastFlow == "0", qPrintable(Lines(opening)));
    } else {
        int lcr = 0;
        int divisor = -1;
        bool fifo = false;
        QByteArray parameters;
        for (const HostLink::TraceLine& line : opening) {
            if (line.event == "serial_update_parameters")
                parameters = line.args;
            if (line.event != "serial_write")
                continue;
            const int addr = line.args.mid(11, 4).toInt(nullptr, 16);
            const int value = line.args.mid(line.args.lastIndexOf(' ') + 1).toInt(nullptr, 16);
            if (addr == 3)
                lcr = value;
            else if (addr == 0 && (lcr & 0x80) != 0)
                divisor = value;
            else if (addr == 2)
                fifo = (value & 0x01) != 0;
        }
        QCOMPARE(parameters, QByteArray("baudrate=9600 parity='N' data=8 stop=1"));
        // 8 data bits, 1 stop bit, no parity; 8250 sets the even-parity bit (0x10) whenever
        // odd parity is not asked for, with parity itself off.
        QVERIFY2((lcr & 0x0f) == 0x03, qPrintable(QString::number(lcr, 16)));
        std::printf("figure: 16550: LCR 0x%02x, divisor %d, FIFO on\n", lcr, divisor);
        QVERIFY2(divisor == 12 || divisor == -1, qPrintable(Lines(opening))); // -1: kept as it was
        QVERIFY2(fifo, "the FIFO is not enabled");
    }
    const ModemLines modem = ReadModemLines(opening, device.usb);
    QVERIFY2(modem.raisedAt && modem.clearedAt, qPrintable(Lines(opening)));
    QCOMPARE(modem.clearValue, device.usb ? QByteArray("0x300") : QByteArray("0x08"));
    std::printf("figure: %s: the kernel's raise of DTR and RTS at open lasted %.3f ms\n",
                device.name, (*modem.clearedAt - *modem.raisedAt) * 1e3);
    const int held = HeldDescriptor(device.path);
    QVERIFY2(held >= 0, qPrintable(Descriptors()));
    int bits = 0;
    QVERIFY(::ioctl(held, TIOCMGET, &bits) == 0);
    QCOMPARE(bits & (TIOCM_DTR | TIOCM_RTS), 0);

    window.clickRead();
    QVERIFY2(WaitFor([&] { return window.logLines() == 1; }), qPrintable(window.log()));
    QCOMPARE(Host().received(device.bridgePort), QByteArray("b"));
    QVERIFY2(LastLine(window).startsWith(QLatin1String("Nixie  Time   <<    ")),
             qPrintable(window.log()));

    const QByteArray timeBefore = CurrentTimeText();
    window.clickSync();
    const QByteArray timeAfter = CurrentTimeText();
    QVERIFY2(WaitFor([&] { return window.logLines() == 2; }), qPrintable(window.log()));
    const QByteArray sent = Host().received(device.bridgePort);
    QVERIFY2(sent == MakeSyncCommand(timeBefore, CurrentDateText()) ||
                 sent == MakeSyncCommand(timeAfter, CurrentDateText()),
             sent.constData());
    QCOMPARE(LastLine(window), Shown(SyncAcknowledgedLine));

    // Replies of every kind, as the device's hardware hands them to the driver.
    const QList<QByteArray> replies{"b093015", "c171226", "k", "zz", "b09"};
    for (const QByteArray& reply : replies) {
        const int before = window.logLines();
        const auto expected = [&] { return Shown(ReplyLine(reply)); };
        const QString early = expected();
        Host().send(device.bridgePort, reply);
        QVERIFY2(WaitFor([&] { return window.logLines() == before + 1; }), reply.constData());
        RunEventLoop(2 * TVaComm::QuietGapMs + 20); // a second line would be here by now
        QVERIFY2(window.logLines() == before + 1, qPrintable(window.log()));
        QVERIFY2(LastLine(window) == early || LastLine(window) == expected(),
                 qPrintable(LastLine(window)));
    }

    window.clickOpen();
    QVERIFY(window.isClosed());
    const ModemLines after = ReadModemLines(opening + Host().trace(), device.usb);
    QVERIFY2(after.laterRaises == 0, "DTR or RTS raised while the port was open or at Close");
}

// How long DTR and RTS are high at open: an auto-resetting clock resets on a long enough pulse.
// The kernel raises both as it opens a tty whose speed is not 0, and raises them again when a
// speed is set on a tty left at speed 0; the component clears them right after open() and again
// right after its line settings, so either raise is cleared before the device is told anything
// else. That order is what each opening is judged by, on the requests the device was told
// (register writes on the 16550, control transfers on the FTDI): between the raise and the clear
// only the modem lines, and, where the raise comes from setting the speed, the rest of that
// setting, which for ftdi_sio is its flow-control request (it sends that after the raise). The
// order does not depend on the machine's load; the length does: it is measured on QEMU's trace,
// whose time stamps are the host's clock (its log backend), so a busy host that stops the guest
// in between stretches it (0.1 to 0.5 ms on a calm host, 7 to 16 ms beside 16 hogs for the
// FTDI's speed-0 case, where each step is a USB transfer through the emulated controller). So
// the bound is the trace's own pace: the lines must be high no longer than the same opening took
// from its first request to the raise, which has as much of the same work in it (requests to
// the device and a return to the program) as the raise has. It must be met by one of a few
// openings, so that one host stall fails nothing and a clear that always waits fails.
void TestDrivers::modemLinesAtOpen_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<bool>("speedZero"); // the tty was left at speed 0 by another program
    for (const bool speedZero : {false, true})
        for (const int device : {0, 1})
            QTest::addRow("%s%s", device == 0 ? kUart.name : kFtdi.name,
                          speedZero ? ", left at speed 0" : "")
                << device << speedZero;
}

void TestDrivers::modemLinesAtOpen()
{
    const Device& device = RowDevice();
    QFETCH(bool, speedZero);
    constexpr int kTries = 5;
    // Another program's descriptor, holding the tty at speed 0 (as "stty 0" leaves it); while
    // it is open, the component's opening is no first opening that the kernel raises the lines
    // for: the raise is the one that setting 9600 makes.
    process::UniqueFd other;
    if (speedZero) {
        other.reset(::open(device.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        QVERIFY2(other.valid(), strerror(errno));
    }
    // What the device is told: QEMU's other lines decode these or are reads.
    const auto told = [&](const HostLink::TraceLine& line) {
        return line.event == (device.usb ? "usb_serial_handle_control" : "serial_write");
    };
    const auto modemLine = [&](const HostLink::TraceLine& line) {
        return device.usb ? line.args.contains("control 0x4001,")
                          : line.args.startsWith("write addr 0x04 ");
    };
    QStringList lasted;
    for (int attempt = 1;; ++attempt) {
        if (speedZero) {
            termios tio{};
            QVERIFY(::tcgetattr(other.get(), &tio) == 0);
            ::cfsetospeed(&tio, B0);
            ::cfsetispeed(&tio, B0);
            QVERIFY(::tcsetattr(other.get(), TCSANOW, &tio) == 0);
            int bits = 0;
            QVERIFY(::ioctl(other.get(), TIOCMGET, &bits) == 0);
            QCOMPARE(bits & (TIOCM_DTR | TIOCM_RTS), 0); // speed 0 drops them
        }
        Host().trace();
        TVaComm port;
        port.SetSystemPorts(comm::SystemComPorts);
        port.SetPortNum(device.portNum);
        port.Open();
        const QList<HostLink::TraceLine> opening = Host().trace();
        const ModemLines modem = ReadModemLines(opening, device.usb);
        QVERIFY2(modem.raisedAt && modem.clearedAt, qPrintable(Lines(opening)));
        QVERIFY2(modem.laterRaises == 0, qPrintable(Lines(opening)));
        std::optional<double> firstAt;
        QStringList between;
        int settingsRest = speedZero && device.usb ? 1 : 0;
        for (const HostLink::TraceLine& line : opening) {
            if (!told(line))
                continue;
            if (!firstAt)
                firstAt = line.at;
            if (line.at <= *modem.raisedAt || line.at >= *modem.clearedAt || modemLine(line))
                continue;
            if (settingsRest > 0 && line.args.contains("control 0x4002,"))
                --settingsRest;
            else
                between.append(QString::fromLatin1(line.event + ' ' + line.args));
        }
        QVERIFY2(between.isEmpty(),
                 qPrintable(QStringLiteral("told between the raise and the clear:\n") +
                            between.join(u'\n') + QStringLiteral("\nthe opening:\n") +
                            Lines(opening)));
        const int held = HeldDescriptor(device.path);
        int bits = 0;
        QVERIFY(held >= 0 && ::ioctl(held, TIOCMGET, &bits) == 0);
        QCOMPARE(bits & (TIOCM_DTR | TIOCM_RTS), 0);
        port.Close();
        const double ms = (*modem.clearedAt - *modem.raisedAt) * 1e3;
        const double boundMs = (*modem.raisedAt - *firstAt) * 1e3;
        lasted.append(QStringLiteral("%1 ms (bound %2 ms)")
                          .arg(QString::number(ms, 'f', 3), QString::number(boundMs, 'f', 3)));
        if (ms <= boundMs)
            break;
        QVERIFY2(attempt < kTries,
                 qPrintable(QStringLiteral("DTR and RTS high for %1; each bound is the "
                                           "opening's time from its first request to the raise")
                                .arg(lasted.join(QStringLiteral(", ")))));
    }
    std::printf("figure: %s%s: DTR and RTS high at open for %s (bound: the opening's time "
                "from its first request to the raise)\n",
                device.name, speedZero ? " left at speed 0" : "",
                qPrintable(lasted.join(QStringLiteral(", "))));
    if (speedZero) {
        termios tio{};
        ::tcgetattr(other.get(), &tio);
        ::cfsetospeed(&tio, B9600);
        ::cfsetispeed(&tio, B9600);
        ::tcsetattr(other.get(), TCSANOW, &tio);
    }
}

// Close drops what the device still holds rather than wait for it (a line that does not drain,
// under flow control, would hold Close up). The 16550's output is stopped (tcflow, through a
// descriptor of the test's own, which also keeps the tty open after Close), the text is written,
// the port closed and the output started again: nothing of the text may reach the host.
void TestDrivers::closeDropsWhatTheDeviceHolds()
{
    const process::UniqueFd other(::open(kUart.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    QVERIFY2(other.valid(), strerror(errno));
    TVaComm port;
    port.SetSystemPorts(comm::SystemComPorts);
    port.SetPortNum(kUart.portNum);
    port.Open();
    Host().received(kUart.bridgePort);
    QVERIFY(::tcflow(other.get(), TCOOFF) == 0);
    port.WriteText(QByteArray(1000, 'z'));
    const int held = port.DeviceQueueCount();
    port.Close();
    QVERIFY(::tcflow(other.get(), TCOON) == 0);
    RunEventLoop(500);
    const QByteArray came = Host().received(kUart.bridgePort);
    std::printf("figure: 16550: %d bytes held by the stopped device at Close, %lld reached the "
                "host after it\n",
                held, static_cast<long long>(came.size()));
    QVERIFY2(held > 0, "the device took nothing: the output was not stopped");
    QCOMPARE(came, QByteArray());
}

// Closing puts back the settings the device had before the component opened it, so that the
// next program finds the port as it was left (another program's here: 4800 7E1 with flow
// control, canonical); hardware flow control alone stays off. DTR and RTS stay low through it:
// the kernel's raise at the component's open is cleared as ever, and nothing raises them again,
// neither the settings put back nor the close. The test holds the device meanwhile, as a
// program that shares it would, with the lines lowered after its own open raised them.
void TestDrivers::closingPutsBackTheSettingsFound()
{
    const Device& device = RowDevice();
    process::UniqueFd held(::open(device.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    QVERIFY2(held.valid(), strerror(errno));
    termios found{};
    QVERIFY(::tcgetattr(held.get(), &found) == 0);
    found = SomeoneElsesSettings(found);
    QVERIFY(::tcsetattr(held.get(), TCSANOW, &found) == 0);
    QVERIFY(::tcgetattr(held.get(), &found) == 0);
    int lines = TIOCM_DTR | TIOCM_RTS;
    QVERIFY(::ioctl(held.get(), TIOCMBIC, &lines) == 0);
    Host().trace();

    GuestWindow window;
    window.choose(device.portNum);
    window.clickOpen();
    QVERIFY(window.isOpen());
    termios ours{};
    QVERIFY(::tcgetattr(held.get(), &ours) == 0);
    QCOMPARE(::cfgetospeed(&ours), speed_t(B9600));
    QCOMPARE(ours.c_cflag & (CSIZE | PARENB | CRTSCTS), tcflag_t(CS8));
    window.clickOpen();
    QVERIFY(window.isClosed());

    termios now{};
    QVERIFY(::tcgetattr(held.get(), &now) == 0);
    QCOMPARE(SettingsText(now), RestoredText(found));
    const QList<HostLink::TraceLine> trace = Host().trace();
    if (device.usb) {
        // The chip is told the found line again: 4800 baud, 7 bits, even parity.
        QVERIFY2(Lines(trace).contains(QLatin1String("baud rate 4800")), qPrintable(Lines(trace)));
    }
    const ModemLines modem = ReadModemLines(trace, device.usb);
    QVERIFY2(modem.laterRaises == 0, qPrintable(Lines(trace)));
    int bits = 0;
    QVERIFY(::ioctl(held.get(), TIOCMGET, &bits) == 0);
    QCOMPARE(bits & (TIOCM_DTR | TIOCM_RTS), 0);
}

// A second opener that is not root meets the exclusive claim: the busy message, error 16; the
// holder goes on as before, and the failed opening never reached the driver.
void TestDrivers::secondOpener()
{
    const Device& device = RowDevice();
    GuestWindow window;
    window.choose(device.portNum);
    window.clickOpen();
    QVERIFY(window.isOpen());
    Host().trace();

    QProcess other;
    other.setChildProcessModifier([] {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            ::_exit(99);
    });
    other.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--open-as-other"), QString::number(device.portNum),
                 QString::fromLatin1(device.path)});
    QVERIFY(other.waitForFinished(20000));
    QCOMPARE(other.exitCode(), 0);
    const QStringList said =
        QString::fromLocal8Bit(other.readAllStandardOutput()).trimmed().split(u'\n');
    // The other user's COM numbers are everyone's, with a port held by someone else too.
    QCOMPARE(said.value(0), QStringLiteral("ports: ttyUSB0 ttyS1"));
    const QString message = said.value(1);
    QCOMPARE(message, QStringLiteral("Can't open specified device COM%1 (Error 16, %2)")
                          .arg(device.portNum)
                          .arg(process::SystemText(EBUSY)));
    const QList<HostLink::TraceLine> during = Host().trace();
    QVERIFY2(ReadModemLines(during, device.usb).raisedAt == std::nullopt,
             qPrintable(Lines(during)));

    window.clickRead();
    QVERIFY2(WaitFor([&] { return window.logLines() == 1; }), qPrintable(window.log()));
    QVERIFY(window.isOpen());
    QCOMPARE(Host().received(device.bridgePort), QByteArray("b"));
    window.clickOpen();
    QVERIFY(window.isClosed());
}

// The FTDI adapter pulled while open: the hang-up message once, no busy loop, the window usable
// and Close Com closing; plugged back, Open Com finds the new device and a read works.
void TestDrivers::pulledAdapter()
{
    FailureBoxRecorder boxes;
    GuestWindow window;
    window.choose(kFtdi.portNum);
    window.clickOpen();
    QVERIFY(window.isOpen());

    QCOMPARE(Host().ask("pull ftdi"), QByteArray("ok"));
    QVERIFY2(WaitFor([&] { return !boxes.notices().isEmpty(); }), "no message for the hang-up");
    const qint64 cpuBefore = CpuMicros();
    RunEventLoop(3000);
    const qint64 cpuMs = (CpuMicros() - cpuBefore) / 1000;
    std::printf("figure: FTDI pulled while open: %lld ms of CPU time in the next 3 s\n",
                static_cast<long long>(cpuMs));
    QVERIFY2(cpuMs < 500, qPrintable(QStringLiteral("%1 ms: a busy loop").arg(cpuMs)));
    QCOMPARE(boxes.notices().size(), 1);
    QCOMPARE(boxes.notices().first().text, comm::FailureText(window.port().HangUpMessage()));
    QVERIFY(window.isOpen());
    window.clickOpen();
    QVERIFY(window.isClosed());
    QVERIFY(!window.port().Active());
    QCOMPARE(boxes.notices().size(), 1);

    QElapsedTimer back;
    back.start();
    QCOMPARE(Host().ask("plug ftdi"), QByteArray("ok"));
    QVERIFY2(WaitFor([] { return QFile::exists(QLatin1String(kFtdi.path)); }, 10000),
             "the adapter did not come back");
    std::printf("figure: FTDI plugged back: /dev/ttyUSB0 after %lld ms\n",
                static_cast<long long>(back.elapsed()));
    window.clickOpen();
    QVERIFY2(window.isOpen(),
             boxes.notices().isEmpty() ? "not open" : qPrintable(boxes.notices().last().text));
    window.clickRead();
    QVERIFY2(WaitFor([&] { return window.logLines() == 1; }), qPrintable(window.log()));
    QVERIFY(LastLine(window).startsWith(QLatin1String("Nixie  Time")));
    window.clickOpen();
    QCOMPARE(boxes.notices().size(), 1);
    QVERIFY(::chmod(kFtdi.path, 0666) == 0);
}

// glowtick-sync through the 16550, whose output queue is real: it answers, and the bridge says
// when the command's last byte reached the host against the second it names.
void TestDrivers::syncThrough16550()
{
    {
        // What the device still holds right after a write, as glowtick-sync reckons with it
        // (bytes the clock ignores).
        TVaComm port;
        port.SetSystemPorts(comm::SystemComPorts);
        port.SetPortNum(kUart.portNum);
        port.Open();
        port.WriteText(QByteArray(1000, 'z'));
        QElapsedTimer sending;
        sending.start();
        const int held = port.DeviceQueueCount();
        QByteArray came;
        QVERIFY(WaitFor([&] { return (came += Host().received(kUart.bridgePort)).size() >= 1000; },
                        10000));
        std::printf("figure: 16550: %d of 1000 bytes in the device right after the write; all "
                    "reached the host after %lld ms (9600 bit/s: 1042 ms)\n",
                    held, static_cast<long long>(sending.elapsed()));
        QCOMPARE(came, QByteArray(1000, 'z'));
        port.Close();
        Host().received(kUart.bridgePort);
    }
    Host().setClock();
    QProcess sync;
    sync.setProcessChannelMode(QProcess::MergedChannels);
    // The guest has no time service: its clock is unsynchronized, which is not what this row
    // is about.
    sync.start(qEnvironmentVariable("GLOWTICK_SYNC"),
               {QStringLiteral("--port"), QStringLiteral("COM2"), QStringLiteral("--force")});
    QVERIFY(sync.waitForFinished(20000));
    const QByteArray said = sync.readAll().trimmed();
    QVERIFY2(sync.exitCode() == 0, said.constData());
    std::printf("figure: glowtick-sync said: %s\n", said.constData());
    const QByteArray landing = Host().value("landing", "landing");
    std::printf("figure: 16550: the sync command's last byte reached the host %s ms after the "
                "second it names (%s)\n",
                landing.split(' ').value(0).constData(), landing.split(' ').value(1).constData());
    QVERIFY2(qAbs(landing.split(' ').value(0).toDouble()) < 1000, landing.constData());
    QCOMPARE(Host().received(kUart.bridgePort).right(1), QByteArray("y"));
}

// --open-as-other N DEVICE: run as another user by secondOpener; opens COMn, linked to DEVICE
// in a device folder of its own, and prints the system's ports as it sees them ("ports: ...")
// and the failure's message (nothing when it opened).
static int OpenAsOther(int portNum, const QString& device)
{
    QTemporaryDir runtime(QStringLiteral("/tmp/glowtick-other-XXXXXX"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("GLOWTICK_LOCK_DIR", "/nonexistent/glowtick-other-locks");
    const QString folder = comm::DeviceFolderPath();
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    QFile::link(device, folder + QStringLiteral("/COM%1").arg(portNum));
    QStringList names;
    for (const comm::SystemPort& port : comm::SystemComPorts())
        names.append(port.name);
    std::printf("ports: %s\n", qPrintable(names.join(u' ')));
    TVaComm port;
    port.SetPortNum(portNum);
    try {
        port.Open();
    } catch (const comm::Failure& failure) {
        std::printf("%s\n", qPrintable(failure.message()));
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--open-as-other") == 0) {
        QCoreApplication app(argc, argv);
        return OpenAsOther(QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]));
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    TestDrivers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_drivers.moc"
