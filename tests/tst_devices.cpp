// SPDX-License-Identifier: MIT
// COM numbers to devices: the order of the system's ports, the console left out, where the
// device folder is, and what a port choice's tooltip says.
#include "comm/devices.h"
#include "comm/devices_posix.h"
#include "comm/portorder.h"
#include "tests/support/pty.h"

#include <QFileInfo>
#include <QTest>

using comm::SystemPort;
using testing::DeviceFolder;
using testing::Pty;

Q_DECLARE_METATYPE(QList<SystemPort>)

namespace
{

QStringList Names(const QList<SystemPort>& ports)
{
    QStringList names;
    for (const SystemPort& port : ports)
        names.append(port.name);
    return names;
}

SystemPort Port(const QString& name, bool usb)
{
    return {name, "/dev/" + name, {}, usb};
}

} // namespace

class TestDevices : public QObject
{
    Q_OBJECT

private slots:
    void comOrder_data()
    {
        QTest::addColumn<QList<SystemPort>>("ports");
        QTest::addColumn<QStringList>("consoles");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("adapters first, natural order, console left out")
            << QList<SystemPort>{Port("ttyS0", false),   Port("ttyS10", false),
                                 Port("ttyUSB10", true), Port("ttyS2", false),
                                 Port("ttyUSB2", true),  Port("ttyACM0", true),
                                 Port("ttyS1", false)}
            << QStringList{"tty0", "ttyS0"}
            << QStringList{"ttyACM0", "ttyUSB2", "ttyUSB10", "ttyS1", "ttyS2", "ttyS10"};
        QTest::newRow("a console adapter is left out too")
            << QList<SystemPort>{Port("ttyUSB1", true), Port("ttyUSB0", true)}
            << QStringList{"ttyUSB0"} << QStringList{"ttyUSB1"};
        // Listed by another name than its device node's (a link, say): the node tells.
        QTest::newRow("a console known by its device node")
            << QList<SystemPort>{{"serial0", "/dev/ttyS0", {}, false}, Port("ttyS1", false)}
            << QStringList{"ttyS0"} << QStringList{"ttyS1"};
        // "0" is a value like any other; a run of zeros is the least one whether one "0" is kept
        // or all are stripped, so which of the two NaturalLess does is not to be seen.
        QTest::newRow("leading zeros and long numbers")
            << QList<SystemPort>{Port("ttyS100000000000000000000", false), Port("ttyS007", false),
                                 Port("ttyS8", false)}
            << QStringList{} << QStringList{"ttyS007", "ttyS8", "ttyS100000000000000000000"};
    }

    void comOrder()
    {
        QFETCH(QList<SystemPort>, ports);
        QFETCH(QStringList, consoles);
        QFETCH(QStringList, order);
        QCOMPARE(Names(comm::OrderComPorts(ports, consoles)), order);
    }

    void consoleNamesFromTheKernelList()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("active");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("tty0 ttyS0\n");
        out.close();
        QCOMPARE(comm::ConsoleNames(file), (QStringList{"tty0", "ttyS0"}));
        QCOMPARE(comm::ConsoleNames(dir.filePath("missing")), QStringList{});
    }

    void deviceFolderPath()
    {
        qputenv("XDG_RUNTIME_DIR", "/run/user/1000/");
        QCOMPARE(comm::DeviceFolderPath(), QString("/run/user/1000/glowtick"));
        const QString fallback = QString("/tmp/glowtick-%1").arg(::geteuid());
        qputenv("XDG_RUNTIME_DIR", "relative/dir");
        QCOMPARE(comm::DeviceFolderPath(), fallback);
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(comm::DeviceFolderPath(), fallback);
    }

    void tooltipNamesTheDeviceOfTheMoment()
    {
        DeviceFolder folder;
        Pty pty;
        folder.link(1, pty.slavePath());
        folder.link(4, folder.runtime() + "/nothing");
        const comm::PortLister system = [&] {
            return QList<SystemPort>{{"ttyUSB0", pty.slavePath(), "FT232R USB UART", true}};
        };
        QCOMPARE(comm::ComPortTooltip(1, system),
                 QString("COM1: %1, linked in %2").arg(pty.slavePath(), folder.path()));
        QCOMPARE(comm::ComPortTooltip(2, system), QString("COM2: no device now"));
        QCOMPARE(comm::ComPortTooltip(4, system),
                 QString("COM4: no device now: the link %1 points to %2/nothing, which does not "
                         "exist")
                     .arg(folder.entry(4), folder.runtime()));
        // The failure message gives only the standard form; the tooltip says why, where sysfs
        // tells the device's class.
        folder.link(5, "/dev/null");
        if (QFileInfo::exists("/sys/dev/char/1:3/subsystem"))
            QCOMPARE(comm::ComPortTooltip(5, system),
                     QString("COM5: /dev/null, linked in %1, which is not a serial port (a mem "
                             "device)")
                         .arg(folder.path()));
        folder.unlink(1);
        QCOMPARE(comm::ComPortTooltip(1, system),
                 QString("COM1: %1, serial port ttyUSB0 of this machine, FT232R USB UART")
                     .arg(pty.slavePath()));
    }
};

QTEST_GUILESS_MAIN(TestDevices)
#include "tst_devices.moc"
