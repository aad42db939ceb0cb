// SPDX-License-Identifier: MIT
// Opening a serial device on Unix and setting it up: one free function a step, in the order
// OpenDevice (the last one) takes them, each either doing its work or throwing its failure from
// the catalogue (comm/failure.h). Stateless: what a step leaves behind (a descriptor, a claim, a
// lock file) goes back to the caller to own, so a failing step leaves the device as it was found.
// `name` is what the failure texts call the device ("COM3", or the path given instead).
//
// The line is set up as FixedLineSettings (comm/linesettings.h) says: 9600 8N1, raw bytes, no flow
// control, DTR and RTS low; reads return at once (VMIN 1, VTIME 0, O_NONBLOCK: EAGAIN means nothing
// waits, a read of 0 bytes a hang-up).
#pragma once

#include "comm/linesettings.h"
#include "comm/portlock_posix.h"
#include "process/uniquefd_posix.h"

#include <QString>

#include <termios.h>

namespace comm::posix
{

// The line's speed in termios terms, for the steps below and for the simulated clock's
// pseudo-terminal, which shows the same speed to whoever asks.
inline constexpr speed_t LineSpeed = B9600;
static_assert(FixedLineSettings.Baudrate == br9600, "LineSpeed is FixedLineSettings.Baudrate");

// One of BitRates (comm/linesettings.h) in termios terms; B0 for any other.
constexpr speed_t SpeedOf(int bitsPerSecond)
{
    switch (bitsPerSecond) {
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    default:
        return B0;
    }
}

// Other serial programs' lock file for the device (comm/portlock_posix.h), before the device is
// touched at all: CantOpen with error 16 while a live process holds it.
void TakeLockFile(PortLock& lock, const QString& name, const QString& devicePath);

// open(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC): NotFound when the device is not there
// (ENOENT, ENODEV, ENXIO), CantOpen otherwise.
process::UniqueFd OpenNode(const QString& name, const QString& devicePath);

// DTR and RTS low (TIOCMBIC). Taken first of all after the open, so that the kernel's own raise
// of both at open lasts as briefly as can be, and again once the line settings are on (leaving
// speed 0 raises them). A pseudo-terminal has no modem lines and says so with ENOTTY (EINVAL on
// older kernels); that is not a failure. LineSettings.
void DropModemLines(int fd);

// What was opened is a character device: the entry was checked before opening, this checks again
// in case it was swapped in between. CantOpen with error 25.
void CheckCharacterDevice(int fd, const QString& name);

// flock(LOCK_EX | LOCK_NB), the claim other programs that open the device see. A port held by
// another program gives error 16, as TIOCEXCL reports it to a second opener without root, so
// that everyone reads the same message. Closing the descriptor drops it.
void ClaimAlone(int fd, const QString& name);

// isatty: a link to a device that is not a terminal (/dev/null, say) is refused with its error.
void CheckTerminal(int fd, const QString& name);

// TIOCEXCL: no further opener but root. Undone (TIOCNXCL) when the claim goes without keep(),
// so that a failed opening leaves the device as it found it.
class ExclusiveClaim
{
public:
    ExclusiveClaim(int fd, const QString& name);
    ExclusiveClaim(const ExclusiveClaim&) = delete;
    ExclusiveClaim& operator=(const ExclusiveClaim&) = delete;
    ~ExclusiveClaim();
    void keep() { m_fd = -1; }

private:
    int m_fd;
};

// The settings the device has before any of ours, to be put back when it is closed. LineSettings.
termios FoundSettings(int fd);

// Puts back the settings `found` at opening, so that the program that opens the device next finds
// it as it was left to us, with one exception: hardware flow control stays off, since on some
// adapters (FTDI's) and UARTs it hands RTS to the chip, which raises it. Nothing else raises DTR or
// RTS here: only leaving speed 0 does, and the line is never at speed 0 while it is ours. What
// the device refuses is left as it is; closing goes on.
void RestoreSettings(int fd, const termios& found);

// RestoreSettings with the settings found, when it goes without keep(): a failed opening leaves
// the device as it found it.
class SettingsGuard
{
public:
    SettingsGuard(int fd, const termios& found) : m_fd(fd), m_found(found) {}
    SettingsGuard(const SettingsGuard&) = delete;
    SettingsGuard& operator=(const SettingsGuard&) = delete;
    ~SettingsGuard();
    void keep() { m_fd = -1; }

private:
    int m_fd;
    termios m_found;
};

// Raw 8N1 at `speed` (LineSpeed unless a program chose another), no flow control in either
// direction, no hang-up on close, read back and checked: a device that ignored the speed or the
// framing has not been set up. LineSettings.
void ApplyLineSettings(int fd, const termios& found, speed_t speed = LineSpeed);

// Reads return what is there at once (VMIN 1, VTIME 0). Timeouts.
void ApplyReadTiming(int fd);

// The device's queues: Linux keeps fixed ones of its own, so this only checks that the device
// answers for them (FIONREAD, TIOCOUTQ). Buffers.
void CheckQueues(int fd);

// The line can be watched (poll). EventMask.
void CheckWatchable(int fd);

// Every step above, in order. On success the device is open, set up, claimed for this program
// alone and, when the lock folder lets us write one, locked by our lock file; `found` holds the
// settings to put back at close.
struct OpenedDevice {
    process::UniqueFd fd;
    PortLock lock;
    termios found{};
};
OpenedDevice OpenDevice(const QString& name, const QString& devicePath, speed_t speed = LineSpeed);

} // namespace comm::posix
