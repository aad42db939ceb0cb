// SPDX-License-Identifier: MIT
// Which device COMn stands for on this machine (COM1 and up: the window offers COM1 to COM5,
// glowtick-sync's --port takes COM1 to COM99; COM0 is never a device), decided afresh at each
// opening so that an adapter plugged in after start is found.
//
// COMn is, in this order:
//  1. the entry named COMn (normally a symbolic link) in the per-user device folder,
//     $XDG_RUNTIME_DIR/glowtick, or /tmp/glowtick-<uid> when that variable is unset. The folder
//     is trusted only when it is a real folder owned by the user and not writable by group or
//     others; an entry in an untrusted folder is refused, never followed;
//  2. otherwise the n-th serial port of the system: USB and CDC-ACM adapters first, then the
//     others, each in natural name order (ttyUSB2 before ttyUSB10), the system console never;
//  3. otherwise nothing: the not-found failure. COM0 (and below) is always nothing.
// Whatever an entry leads to is checked before anything is opened: only a character device
// passes; a regular file, a FIFO, a folder and a loop of links are refused with the standard
// failure message and the error the opening would have met (25, Inappropriate ioctl for device;
// 21, Is a directory; 40, Too many levels of symbolic links), and the tooltip says what the entry
// leads to. A link whose target is gone (an unplugged adapter) is the not-found failure; the
// tooltip says which link and target. An untrusted device folder is refused in its own words.
//
// The name a device keeps whatever number it gets (LastingName) is, on Linux, its link's in
// /dev/serial/by-id. Tests point the variable GLOWTICK_BY_ID_DIR at a folder of their own in place
// of /dev/serial/by-id (it is read in devices_posix.cpp); it is for tests only.
//
// This header is the same on every system; the device folder's own calls are Unix's alone
// (comm/devices_posix.h), and the pure ordering of the system's ports is comm/portorder.h.
#pragma once

#include "comm/failure.h"

#include <QList>
#include <QString>

#include <functional>

namespace comm
{

struct SystemPort {
    QString name;            // kernel name, e.g. "ttyUSB0"
    QString systemLocation;  // device node, e.g. "/dev/ttyUSB0"
    QString description;     // what the adapter calls itself; may be empty
    bool usbAdapter = false; // a USB serial or CDC-ACM adapter
};

// The system's serial ports in COM order (COM1 is the first); injectable so that tests never
// reach the machine's own ports.
using PortLister = std::function<QList<SystemPort>()>;

// The production lister: the system's serial ports in COM order. On Unix the ports Qt Serial
// Port knows of, consoles left out (comm/portorder.h); on Windows the system's COM ports.
QList<SystemPort> SystemComPorts();

// What COMn resolves to at this moment.
struct ComTarget {
    enum class Kind { Device, NotFound, Refused };

    Kind kind = Kind::NotFound;
    QString devicePath; // Device: the character device to open
    QString origin;     // Device: where it was found, e.g. "linked in /run/user/1000/glowtick"
    // Refused: why, for the tooltip, e.g. "the link /x/COM3 is a loop of links"; NotFound: why,
    // when a link names a device that is not there (an unplugged adapter), else empty.
    QString reason;
    // Refused: the system's error number that the entry gives or its opening would give; 0 for
    // an untrusted device folder, which is no failure to open a device.
    int error = 0;

    // The failure an opening reports for NotFound or Refused, `deviceName` being "COMn", from
    // the catalogue (comm/failure.h): the NotFound failure for NotFound; for Refused with an
    // error number the standard CantOpen, otherwise Refused with the reason (an untrusted device
    // folder).
    Failure OpenFailure(const QString& deviceName) const;

    // The reason as a sentence of its own, for a command-line user, who has no tooltip to read
    // it in, to put after OpenFailure's text (which stays as the window shows it): "The link
    // /run/user/1000/glowtick/COM2 points to /dev/ttyUSB0, which does not exist." for a pinned
    // adapter that is unplugged, "The link ... leads to /tmp/x, which is a regular file, not a
    // serial port." for an entry that is no device. Empty when OpenFailure's text already says it
    // (an untrusted device folder) or there is no reason to give.
    QString Hint() const
    {
        if (reason.isEmpty() || (kind == Kind::Refused && error == 0))
            return {};
        return reason.left(1).toUpper() + reason.mid(1) + u'.';
    }
};

ComTarget ResolveComPort(int portNum, const PortLister& systemPorts);

// "COM3" for 3: the name a port number goes by, in messages and tooltips.
inline QString ComName(int portNum)
{
    return QStringLiteral("COM%1").arg(portNum);
}

// The name that stays with the device at `devicePath` when its number or node changes: the
// name of the link in /dev/serial/by-id (GLOWTICK_BY_ID_DIR in tests) that leads to it, the
// adapter's make and serial number; `name` ("COM3", or the path given) when none does, and
// always on Windows, which has no such folder.
QString LastingName(const QString& name, const QString& devicePath);

// A port as one opening found it, whether it opened or not; the serial component keeps it
// (TVaComm::Target), so that whoever must name the port, its device or why it did not open asks
// it rather than resolving COMn a second time, which could find another device by then.
struct PortTarget {
    QString name;        // "COM3", or the path given: how failures name the port
    ComTarget target;    // what `name` resolved to
    QString lastingName; // LastingName(name, target.devicePath) for a device found, else `name`
    // The reason the port did not open, when the failure's text leaves it out (ComTarget::Hint);
    // empty for a device found.
    QString Hint() const
    {
        return target.kind == ComTarget::Kind::Device ? QString() : target.Hint();
    }
};

// What a device given by its path (e.g. /dev/serial/by-id/usb-...) is at this moment, checked as
// a COMn link is: a path that does not exist is NotFound, one that leads to anything but a
// character device is Refused with its error and the reason naming `path`.
ComTarget CheckDevicePath(const QString& path);

// One line for a port choice's tooltip: the device COMn resolves to now, or that none does,
// e.g. "COM3: /dev/pts/4, linked in /run/user/1000/glowtick" or "COM2: no device now". It says
// what the failure messages leave out: why an entry is not usable, the link of a device that
// is gone, and that a device the kernel knows by another class than tty (such as /dev/null) is
// not a serial port.
QString ComPortTooltip(int portNum, const PortLister& systemPorts);

} // namespace comm
