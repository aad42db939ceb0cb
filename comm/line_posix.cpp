// SPDX-License-Identifier: MIT
// The serial line on Unix (comm/line.h): a file descriptor set up by the steps of open_posix.h,
// watched with socket notifiers on the thread that opened it.
//
// How a tty tells what happened: FIONREAD counts the waiting bytes; a read of 0 bytes, or
// EIO, ENXIO or ENODEV from any call, means the other end is gone, and so does POLLHUP, POLLERR
// or POLLNVAL while nothing waits; EAGAIN means nothing waits, or no room.
#include "comm/line.h"

#include "comm/faults.h"
#include "comm/open_posix.h"

#include <QSocketNotifier>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace comm
{

namespace
{

using faults::Injected;
using faults::Step;

// The errors with which a tty tells that its other end is gone.
bool IsHangUp(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

LineResult FailedOrHungUp(int error)
{
    return IsHangUp(error) ? LineResult::HungUp() : LineResult::Failed(error);
}

class PosixLine final : public Line
{
public:
    PosixLine(posix::OpenedDevice device, QObject* owner, LineEvents events)
        : m_fd(std::move(device.fd)), m_lock(std::move(device.lock)), m_found(device.found),
          m_readNotifier(new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, owner)),
          m_writeNotifier(new QSocketNotifier(m_fd.get(), QSocketNotifier::Write, owner))
    {
        QObject::connect(m_readNotifier, &QSocketNotifier::activated, m_readNotifier,
                         std::move(events.readable));
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier, &QSocketNotifier::activated, m_writeNotifier,
                         std::move(events.writable));
    }

    ~PosixLine() override
    {
        // The notifiers may be the very senders whose signal is being handled right now.
        for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        // Discard what the device still holds, so that close cannot wait for it to drain; then
        // leave it with the settings it had before ours.
        ::tcflush(m_fd.get(), TCOFLUSH);
        posix::RestoreSettings(m_fd.get(), m_found);
        ::ioctl(m_fd.get(), TIOCNXCL);
        m_fd.reset();
        m_lock.Release();
    }

    LineResult Waiting() override
    {
        int waiting = 0;
        int error = Injected(Step::Statistics);
        if (error == 0 && ::ioctl(m_fd.get(), FIONREAD, &waiting) != 0)
            error = errno;
        if (error != 0)
            return FailedOrHungUp(error);
        if (waiting > 0)
            return LineResult::Done(waiting);
        pollfd state{m_fd.get(), POLLIN, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return LineResult::HungUp();
        return LineResult::Empty();
    }

    LineResult Read(char* into, qint64 size) override
    {
        if (const int injected = Injected(Step::Read); injected != 0)
            return FailedOrHungUp(injected);
        for (;;) {
            const ssize_t got = ::read(m_fd.get(), into, std::size_t(size));
            if (got > 0)
                return LineResult::Done(got);
            if (got == 0)
                return LineResult::HungUp();
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return LineResult::Empty();
            return FailedOrHungUp(errno);
        }
    }

    LineResult Write(const char* from, qint64 size) override
    {
        for (;;) {
            const ssize_t sent = ::write(m_fd.get(), from, std::size_t(size));
            if (sent > 0)
                return LineResult::Done(sent);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && errno == EAGAIN)
                return LineResult::Empty();
            return LineResult::HungUp();
        }
    }

    bool AwaitRoom(int ms) override
    {
        pollfd room{m_fd.get(), POLLOUT, 0};
        return ::poll(&room, 1, ms) >= 0 || errno == EINTR;
    }

    int DeviceQueued() const override
    {
        int queued = 0;
        if (::ioctl(m_fd.get(), TIOCOUTQ, &queued) != 0)
            return 0;
        return queued;
    }

    int SetModemLine(ModemLine line, bool raised) override
    {
        int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        if (::ioctl(m_fd.get(), raised ? TIOCMBIS : TIOCMBIC, &bits) != 0)
            return errno;
        return 0;
    }

    void WatchReadable(bool on) override { m_readNotifier->setEnabled(on); }
    void WatchWritable(bool on) override { m_writeNotifier->setEnabled(on); }

private:
    process::UniqueFd m_fd;
    PortLock m_lock;                  // ours while open, when the lock folder lets us write one
    termios m_found;                  // the settings found at opening, put back at close
    QSocketNotifier* m_readNotifier;  // child of the owner; deleted after the line
    QSocketNotifier* m_writeNotifier; // child of the owner; enabled only while bytes wait
};

} // namespace

std::unique_ptr<Line> OpenLine(const QString& name, const QString& devicePath, QObject* owner,
                               LineEvents events, int bitsPerSecond)
{
    return std::make_unique<PosixLine>(
        posix::OpenDevice(name, devicePath, posix::SpeedOf(bitsPerSecond)), owner,
        std::move(events));
}

} // namespace comm
