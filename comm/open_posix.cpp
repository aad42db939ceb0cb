// SPDX-License-Identifier: MIT
#include "comm/open_posix.h"

#include "comm/failure.h"
#include "comm/faults.h"
#include "comm/linesettings.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace comm::posix
{

namespace
{

using faults::Step;

// The error number of a step: the injected one, or errno when `failed`.
int StepError(Step step, bool failed)
{
    // The caller's system call has already run by the time this is reached, since `failed` is
    // computed from it; an injected error only replaces its result.
    if (const int injected = faults::Injected(step); injected != 0)
        return injected;
    return failed ? errno : 0;
}

// The settings table in termios terms. Each published setting has a single value, so the table
// maps to one fixed set of flags; these checks keep the two from drifting apart.
constexpr TVaLineSettings kLine = FixedLineSettings;
static_assert(kLine.Databits == db8 && kLine.Parity == paNone && kLine.Stopbits == sb1);
// CSIZE has to be cleared before these bits are set, and ApplyLineSettings compares the read-back
// flags with this same value.
constexpr tcflag_t kFraming = CS8; // no PARENB, no CSTOPB
static_assert(!kLine.OutCtsFlow && !kLine.OutDsrFlow && !kLine.DsrSensitivity,
              "no hardware flow control: CRTSCTS off, CLOCAL on");
static_assert(!kLine.XonXoffOut && !kLine.XonXoffIn && !kLine.TxContinueOnXoff,
              "no software flow control: IXON, IXOFF and IXANY off");
static_assert(kLine.ControlDtr == dtrDisabled && kLine.ControlRts == rtsDisabled,
              "DTR and RTS cleared with TIOCMBIC");
static_assert(kLine.MonitorEvents == ceRxChar, "the read notifier alone");

[[noreturn]] void SetUpFailed(FailureKind kind, int error)
{
    throw failures::SetUp(kind, error);
}

} // namespace

void TakeLockFile(PortLock& lock, const QString& name, const QString& devicePath)
{
    // Only Busy stops the opening; Taken and Unlocked both go on, the second without a lock file.
    if (lock.Acquire(LockFolderPath(), devicePath) == PortLock::Outcome::Busy)
        throw failures::CantOpen(name, EBUSY);
}

process::UniqueFd OpenNode(const QString& name, const QString& devicePath)
{
    const QByteArray path = QFile::encodeName(devicePath);
    process::UniqueFd fd(::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // Saved at once, because later library calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            throw failures::NotFound(name);
        throw failures::CantOpen(name, error);
    }
    return fd;
}

void DropModemLines(int fd)
{
    // TIOCMBIC clears just the bits given here and leaves the other modem lines alone.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        SetUpFailed(FailureKind::LineSettings, errno);
}

void CheckCharacterDevice(int fd, const QString& name)
{
    struct stat info {
    };
    if (::fstat(fd, &info) != 0)
        throw failures::CantOpen(name, errno);
    if (!S_ISCHR(info.st_mode))
        throw failures::CantOpen(name, ENOTTY);
}

void ClaimAlone(int fd, const QString& name)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // flock reports another holder as EWOULDBLOCK; the other errors keep their own number.
        const int error = errno;
        throw failures::CantOpen(name, error == EWOULDBLOCK ? EBUSY : error);
    }
}

void CheckTerminal(int fd, const QString& name)
{
    if (::isatty(fd) == 0)
        throw failures::CantOpen(name, errno);
}

ExclusiveClaim::ExclusiveClaim(int fd, const QString& name) : m_fd(fd)
{
    // When this throws, the constructor has not finished, so the destructor does not run and no
    // claim is undone that was never made.
    if (::ioctl(fd, TIOCEXCL) != 0)
        throw failures::CantOpen(name, errno);
}

ExclusiveClaim::~ExclusiveClaim()
{
    // keep() sets m_fd to -1, which turns the destructor into a no-op.
    if (m_fd >= 0)
        ::ioctl(m_fd, TIOCNXCL);
}

termios FoundSettings(int fd)
{
    termios found{};
    if (const int error = StepError(Step::LineSettings, ::tcgetattr(fd, &found) != 0); error != 0)
        SetUpFailed(FailureKind::LineSettings, error);
    return found;
}

void RestoreSettings(int fd, const termios& found)
{
    termios restored = found;
    restored.c_cflag &= ~tcflag_t(CRTSCTS);
    ::tcsetattr(fd, TCSANOW, &restored);
}

SettingsGuard::~SettingsGuard()
{
    if (m_fd >= 0)
        RestoreSettings(m_fd, m_found);
}

void ApplyLineSettings(int fd, const termios& found, speed_t speed)
{
    // SpeedOf gives B0 for a rate it does not know, and to termios B0 means hang up. Refusing it
    // here leaves the device untouched.
    if (speed == B0)
        SetUpFailed(FailureKind::LineSettings, EINVAL);
    // Starting from the found settings keeps every flag and control character that is not changed
    // below.
    termios tio = found;

    // Raw bytes: no parity check or marking, no stripping, no character translated or taken
    // as a signal, no software flow control in either direction.
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                             ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
    tio.c_oflag &= ~tcflag_t(OPOST);
    // ICANON must be off for ApplyReadTiming to work: VMIN and VTIME count only in non-canonical
    // mode.
    tio.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // No hardware flow control, and no hang-up on close: the modem lines stay as they are set.
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    // CREAD turns the receiver on; CLOCAL makes the line ignore carrier detect.
    tio.c_cflag |= kFraming | CREAD | CLOCAL;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        SetUpFailed(FailureKind::LineSettings, errno);
    // tcsetattr succeeds when any part was taken; a device that ignored the framing has not
    // been set up.
    termios applied{};
    if (::tcgetattr(fd, &applied) != 0)
        SetUpFailed(FailureKind::LineSettings, errno);
    // The mask also covers flags that must be off, so a device that stayed at 7 bits or kept
    // CRTSCTS differs from kFraming and fails. No call has failed at this point, so errno says
    // nothing and EINVAL is given instead.
    if (::cfgetospeed(&applied) != speed ||
        (applied.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS)) != kFraming)
        SetUpFailed(FailureKind::LineSettings, EINVAL);
}

void ApplyReadTiming(int fd)
{
    // Read afresh rather than taken from the found settings, which would undo what
    // ApplyLineSettings has just set.
    termios tio{};
    int error = StepError(Step::Timeouts, ::tcgetattr(fd, &tio) != 0);
    if (error == 0) {
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        error = StepError(Step::Timeouts, ::tcsetattr(fd, TCSANOW, &tio) != 0);
    }
    if (error != 0)
        SetUpFailed(FailureKind::Timeouts, error);
}

void CheckQueues(int fd)
{
    int waiting = 0;
    // The counts themselves are not used, so both queries share one variable. The second is
    // skipped when the first fails, which leaves errno belonging to the query that failed.
    if (const int error = StepError(Step::Buffers, ::ioctl(fd, FIONREAD, &waiting) != 0 ||
                                                       ::ioctl(fd, TIOCOUTQ, &waiting) != 0);
        error != 0)
        SetUpFailed(FailureKind::Buffers, error);
}

void CheckWatchable(int fd)
{
    pollfd probe{fd, POLLIN, 0};
    // A timeout of 0 makes this a check that returns at once, whether or not bytes are waiting.
    const int polled = ::poll(&probe, 1, 0);
    int error = StepError(Step::EventMask, polled < 0);
    // poll reports a bad descriptor in revents while itself succeeding, so the error number has to
    // be supplied here.
    if (error == 0 && (probe.revents & POLLNVAL) != 0)
        error = EBADF;
    if (error != 0)
        SetUpFailed(FailureKind::EventMask, error);
}

OpenedDevice OpenDevice(const QString& name, const QString& devicePath, speed_t speed)
{
    // Declared before the two guards, so it is destroyed after them: when a step throws, the
    // settings and then the exclusive claim are undone while the descriptor is still held.
    OpenedDevice device;
    TakeLockFile(device.lock, name, devicePath);
    device.fd = OpenNode(name, devicePath);
    const int fd = device.fd.get();
    DropModemLines(fd);
    CheckCharacterDevice(fd, name);
    ClaimAlone(fd, name);
    CheckTerminal(fd, name);
    // Made before the settings are read, so on failure the settings go back first and the claim is
    // dropped last.
    ExclusiveClaim claim(fd, name);
    device.found = FoundSettings(fd);
    SettingsGuard settings(fd, device.found);
    ApplyLineSettings(fd, device.found, speed);
    DropModemLines(fd);
    ApplyReadTiming(fd);
    CheckQueues(fd);
    CheckWatchable(fd);
    // Both guards are released only after the last step that can fail; from here the caller has to
    // put `found` back at close.
    settings.keep();
    claim.keep();
    return device;
}

} // namespace comm::posix
