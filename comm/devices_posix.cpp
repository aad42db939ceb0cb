// SPDX-License-Identifier: MIT
// The COM mapping on Unix (comm/devices.h, comm/devices_posix.h): the device folder's entries
// checked with stat before anything is opened, the ports Qt Serial Port lists in the order of
// comm/portorder.h.
#include "comm/devices.h"

#include "comm/devices_posix.h"
#include "comm/failure.h"
#include "comm/portorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace comm
{

namespace
{

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

QString FromNative(const char* path)
{
    return QFile::decodeName(QByteArray(path));
}

using failures::ErrorSuffix;

QString KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    return QStringLiteral("not a device");
}

// The error an opening of something that is not a character device would end with, for the
// standard failure message: a folder can't be opened for writing, a socket not opened at all,
// and anything else opens but is no terminal.
int OpeningErrorOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return EISDIR;
    if (S_ISSOCK(mode))
        return ENXIO;
    return ENOTTY;
}

// The kernel's class of the character device at `path` ("tty", "mem", ...), read from sysfs
// without opening the device; empty when sysfs does not know it (pseudo-terminals are not listed).
QString DeviceClass(const QString& path)
{
    struct stat info {
    };
    if (::stat(Native(path).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return {};
    const QString subsystem = QStringLiteral("/sys/dev/char/%1:%2/subsystem")
                                  .arg(major(info.st_rdev))
                                  .arg(minor(info.st_rdev));
    return LinkTarget(subsystem).section(u'/', -1);
}

// Checks what `entry` (a device-folder entry or a path given by the user) leads to; only a
// character device passes.
ComTarget CheckEntry(const QString& entry, const QString& origin)
{
    ComTarget target;
    struct stat linkInfo {
    };
    const bool isLink =
        ::lstat(Native(entry).constData(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode);
    struct stat info {
    };
    if (::stat(Native(entry).constData(), &info) != 0) {
        const int error = errno;
        target.kind = ComTarget::Kind::Refused;
        target.error = error;
        if (error == ELOOP) {
            target.reason = QStringLiteral("the link %1 is a loop of links").arg(entry);
        } else if ((error == ENOENT || error == ENOTDIR) && isLink) {
            // A pinned adapter that is unplugged: the device is simply not there.
            target.kind = ComTarget::Kind::NotFound;
            target.error = 0;
            target.reason = QStringLiteral("the link %1 points to %2, which does not exist")
                                .arg(entry, LinkTarget(entry));
        } else {
            target.reason = QStringLiteral("%1 can't be followed%2").arg(entry, ErrorSuffix(error));
        }
        return target;
    }
    char resolved[PATH_MAX];
    const QString device =
        ::realpath(Native(entry).constData(), resolved) != nullptr ? FromNative(resolved) : entry;
    if (!S_ISCHR(info.st_mode)) {
        // Refused before anything is opened (opening a FIFO could hang, or take bytes meant for
        // another program), with the error the opening would have met.
        target.kind = ComTarget::Kind::Refused;
        target.error = OpeningErrorOf(info.st_mode);
        target.reason =
            isLink ? QStringLiteral("the link %1 leads to %2, which is %3, not a "
                                    "serial port")
                         .arg(entry, device, KindOf(info.st_mode))
                   : QStringLiteral("%1 is %2, not a serial port").arg(entry, KindOf(info.st_mode));
        return target;
    }
    target.kind = ComTarget::Kind::Device;
    target.devicePath = device;
    target.origin = origin;
    return target;
}

} // namespace

QString LinkTarget(const QString& link)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(Native(link).constData(), buffer, sizeof buffer - 1);
    if (n < 0)
        return {};
    buffer[n] = '\0';
    return FromNative(buffer);
}

QStringList ConsoleNames(const QString& activeFile)
{
    QFile file(activeFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll())
        .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

QList<SystemPort> SystemComPorts()
{
    QList<SystemPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString name = info.portName();
        const bool usb = info.hasVendorIdentifier() || name.startsWith(QLatin1String("ttyUSB")) ||
                         name.startsWith(QLatin1String("ttyACM"));
        ports.append({name, info.systemLocation(), info.description(), usb});
    }
    return OrderComPorts(std::move(ports), ConsoleNames());
}

QString DeviceFolderPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative value is not a valid runtime folder; fall back as if it were unset.
    if (!runtime.isEmpty() && runtime.startsWith(u'/'))
        return QDir::cleanPath(runtime) + QStringLiteral("/glowtick");
    return QStringLiteral("/tmp/glowtick-%1").arg(::geteuid());
}

QString DeviceFolderProblem(const QString& folder)
{
    struct stat info {
    };
    if (::lstat(Native(folder).constData(), &info) != 0)
        return QStringLiteral("can't be examined%1").arg(ErrorSuffix(errno));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("is a link, not a folder");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("is not a folder");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user (uid %1)").arg(info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("is writable by other users (mode %1)")
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

Failure ComTarget::OpenFailure(const QString& deviceName) const
{
    if (kind == Kind::Refused && error != 0)
        return failures::CantOpen(deviceName, error);
    if (kind == Kind::Refused)
        return failures::Refused(deviceName, reason);
    return failures::NotFound(deviceName);
}

ComTarget ResolveComPort(int portNum, const PortLister& systemPorts)
{
    ComTarget target;
    if (portNum <= 0)
        return target;

    const QString folder = DeviceFolderPath();
    const QString entry = QStringLiteral("%1/COM%2").arg(folder).arg(portNum);
    struct stat info {
    };
    if (::lstat(Native(entry).constData(), &info) == 0) {
        if (const QString problem = DeviceFolderProblem(folder); !problem.isEmpty()) {
            target.kind = ComTarget::Kind::Refused;
            target.reason = QStringLiteral("the device folder %1 %2, so its links are not used")
                                .arg(folder, problem);
            return target;
        }
        return CheckEntry(entry, QStringLiteral("linked in %1").arg(folder));
    }
    if (const int error = errno; error != ENOENT && error != ENOTDIR) {
        target.kind = ComTarget::Kind::Refused;
        target.error = error;
        target.reason = QStringLiteral("%1 can't be examined%2").arg(entry, ErrorSuffix(error));
        return target;
    }

    const QList<SystemPort> ports = systemPorts ? systemPorts() : QList<SystemPort>{};
    if (portNum > ports.size())
        return target;
    const SystemPort& port = ports.at(portNum - 1);
    struct stat node {
    };
    if (::stat(Native(port.systemLocation).constData(), &node) != 0 || !S_ISCHR(node.st_mode))
        return target; // gone since it was listed
    target.kind = ComTarget::Kind::Device;
    target.devicePath = port.systemLocation;
    target.origin =
        port.description.isEmpty()
            ? QStringLiteral("serial port %1 of this machine").arg(port.name)
            : QStringLiteral("serial port %1 of this machine, %2").arg(port.name, port.description);
    return target;
}

ComTarget CheckDevicePath(const QString& path)
{
    struct stat info {
    };
    // Nothing at all by that name is a device that is not there, as for a COM number; so is a
    // link that leads nowhere (an unplugged adapter's by-id link), as in the device folder.
    if (::lstat(Native(path).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return ComTarget{};
    return CheckEntry(path, QStringLiteral("given as %1").arg(path));
}

QString LastingName(const QString& name, const QString& devicePath)
{
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    if (device.isEmpty())
        return name;
    // The by-id folder is udev's; tests name one of their own.
    const QDir folder(
        qEnvironmentVariable("GLOWTICK_BY_ID_DIR", QStringLiteral("/dev/serial/by-id")));
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (link.isSymLink() && link.canonicalFilePath() == device)
            return link.fileName();
    }
    return name;
}

QString ComPortTooltip(int portNum, const PortLister& systemPorts)
{
    const ComTarget target = ResolveComPort(portNum, systemPorts);
    const QString name = ComName(portNum);
    switch (target.kind) {
    case ComTarget::Kind::Device: {
        const QString kind = DeviceClass(target.devicePath);
        if (!kind.isEmpty() && kind != QLatin1String("tty"))
            return QStringLiteral("%1: %2, %3, which is not a serial port (a %4 device)")
                .arg(name, target.devicePath, target.origin, kind);
        return QStringLiteral("%1: %2, %3").arg(name, target.devicePath, target.origin);
    }
    case ComTarget::Kind::Refused:
        return QStringLiteral("%1: not usable: %2").arg(name, target.reason);
    case ComTarget::Kind::NotFound:
        break;
    }
    if (!target.reason.isEmpty())
        return QStringLiteral("%1: no device now: %2").arg(name, target.reason);
    return QStringLiteral("%1: no device now").arg(name);
}

} // namespace comm
