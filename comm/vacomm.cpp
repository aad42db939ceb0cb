// SPDX-License-Identifier: MIT
#include "comm/vacomm.h"

#include "comm/failure.h"
#include "comm/faults.h"
#include "comm/portlock.h"
#include "comm/syserror.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

using comm::faults::Injected;
using comm::faults::Step;

namespace
{

const QString kOpenRefusal = QStringLiteral("Can't perform this operation while port is open");
const QString kQueueFull = QStringLiteral("Output buffer is full. Please check comm status.");

// How long the line rests after a failed query before it is watched again, so that a query
// that keeps failing costs a few wake-ups a second instead of a busy loop.
constexpr int kRetryMs = 250;

// A burst that has come in more pieces than this is a stream, not a reply (a reply has seven
// bytes at most, so seven pieces even through an adapter that passes each byte on alone): from
// then on it is read every kPollMs instead of piece by piece, also after its notification has
// been read, until a poll finds the line quiet: a line at full speed wakes the program some forty
// times a second rather than once a byte. Its quiet gap is then checked to within kPollMs, and
// never shorter than QuietGapMs.
constexpr int kPollAfterPieces = 12;
constexpr int kPollMs = 25;

QString WithError(const QString& pattern, int error)
{
    return pattern.arg(error).arg(comm::SystemText(error));
}

QString CantOpen(const QString& name, int error)
{
    return QStringLiteral("Can't open specified device %1 (Error %2, %3)")
        .arg(name)
        .arg(error)
        .arg(comm::SystemText(error));
}

QString NotFound(const QString& name)
{
    return QStringLiteral("Specified device not found (%1).").arg(name);
}

QString StatisticsFailed(int error)
{
    return WithError(QStringLiteral("Error retrieving statistics (%1), %2"), error);
}

// The errors with which a tty tells that its other end is gone.
bool IsHangUp(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

// The error number of a step: the injected one, or errno when `failed`.
int StepError(Step step, bool failed)
{
    if (const int injected = Injected(step); injected != 0)
        return injected;
    return failed ? errno : 0;
}

// The settings table in termios terms. Each published setting has a single value, so the table
// maps to one fixed set of flags; these checks keep the two from drifting apart.
constexpr TVaComm::TVaLineSettings kLine = TVaComm::LineSettings;
static_assert(kLine.Baudrate == TVaComm::br9600);
constexpr speed_t kSpeed = B9600;
static_assert(kLine.Databits == TVaComm::db8 && kLine.Parity == TVaComm::paNone &&
              kLine.Stopbits == TVaComm::sb1);
constexpr tcflag_t kFraming = CS8; // no PARENB, no CSTOPB
static_assert(!kLine.OutCtsFlow && !kLine.OutDsrFlow && !kLine.DsrSensitivity,
              "no hardware flow control: CRTSCTS off, CLOCAL on");
static_assert(!kLine.XonXoffOut && !kLine.XonXoffIn && !kLine.TxContinueOnXoff,
              "no software flow control: IXON, IXOFF and IXANY off");
static_assert(kLine.ControlDtr == TVaComm::dtrDisabled && kLine.ControlRts == TVaComm::rtsDisabled,
              "DTR and RTS cleared with TIOCMBIC");
static_assert(kLine.MonitorEvents == TVaComm::ceRxChar, "the read notifier alone");

// Drops the exclusive claim again when an opening fails after taking it, so that the failed
// opening leaves the device as it found it.
class ExclusiveClaim
{
public:
    explicit ExclusiveClaim(int fd) : m_fd(fd) {}
    ExclusiveClaim(const ExclusiveClaim&) = delete;
    ExclusiveClaim& operator=(const ExclusiveClaim&) = delete;
    ~ExclusiveClaim()
    {
        if (m_fd >= 0)
            ::ioctl(m_fd, TIOCNXCL);
    }
    void keep() { m_fd = -1; }

private:
    int m_fd;
};

} // namespace

TVaComm::TVaComm(QObject* parent)
    : QObject(parent), m_systemPorts(comm::SystemComPorts), m_retryTimer(new QTimer(this)),
      m_gatherTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(kRetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &TVaComm::RetryWatching);
    // Precise: a coarse timer may fire up to 5 % late, which a 25 ms gap would feel as latency
    // and a 250 ms cap as longer lines.
    m_gatherTimer->setSingleShot(true);
    m_gatherTimer->setTimerType(Qt::PreciseTimer);
    connect(m_gatherTimer, &QTimer::timeout, this, &TVaComm::OnGatherTimer);
}

TVaComm::~TVaComm()
{
    Close();
}

void TVaComm::SetPortNum(int portNum)
{
    if (Active())
        throw Failure(kOpenRefusal);
    m_portNum = portNum;
}

QString TVaComm::DeviceName() const
{
    if (!m_devicePath.isEmpty())
        return m_devicePath;
    return QStringLiteral("COM%1").arg(m_portNum);
}

void TVaComm::SetDevicePath(const QString& path)
{
    if (Active())
        throw Failure(kOpenRefusal);
    m_devicePath = path;
}

int TVaComm::DeviceQueueCount() const
{
    int queued = 0;
    if (!Active() || ::ioctl(m_fd.get(), TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void TVaComm::SetSystemPorts(comm::PortLister systemPorts)
{
    m_systemPorts = std::move(systemPorts);
}

QString TVaComm::DeviceDescription(int portNum) const
{
    return comm::ComPortTooltip(portNum, m_systemPorts);
}

QString TVaComm::HangUpMessage() const
{
    return QStringLiteral("Connection to %1 lost: the device hung up or was unplugged. Close the "
                          "port, and open it again once the device is back.")
        .arg(DeviceName());
}

void TVaComm::Open()
{
    if (Active())
        throw Failure(kOpenRefusal);
    comm::PortLock lock;
    comm::UniqueFd fd = OpenDevice(lock);
    ExclusiveClaim claim(fd.get());
    ApplySettings(fd.get());
    CheckWatchable(fd.get());
    claim.keep();
    m_lock = std::move(lock);
    m_fd = std::move(fd);
    StartWatching();
}

comm::UniqueFd TVaComm::OpenDevice(comm::PortLock& lock) const
{
    const QString name = DeviceName();
    const comm::ComTarget target = m_devicePath.isEmpty()
                                       ? comm::ResolveComPort(m_portNum, m_systemPorts)
                                       : comm::CheckDevicePath(m_devicePath);
    if (target.kind != comm::ComTarget::Kind::Device)
        throw Failure(target.FailureMessage(name));

    // Other serial programs' lock first, before the device is touched at all.
    if (lock.Acquire(comm::LockFolderPath(), target.devicePath) == comm::PortLock::Outcome::Busy)
        throw Failure(CantOpen(name, EBUSY));

    const QByteArray path = QFile::encodeName(target.devicePath);
    comm::UniqueFd fd(::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            throw Failure(NotFound(name));
        throw Failure(CantOpen(name, error));
    }
    // The entry was checked before opening; check again what was opened, in case it was
    // swapped in between.
    struct stat info {
    };
    if (::fstat(fd.get(), &info) != 0)
        throw Failure(CantOpen(name, errno));
    if (!S_ISCHR(info.st_mode))
        throw Failure(CantOpen(name, ENOTTY));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Report a port held by another program the way TIOCEXCL reports it to a second
        // opener without root, so everyone reads the same message.
        const int error = errno;
        throw Failure(CantOpen(name, error == EWOULDBLOCK ? EBUSY : error));
    }
    // Not a terminal (a link to /dev/null, say): the tooltip names the device.
    if (::isatty(fd.get()) == 0)
        throw Failure(CantOpen(name, errno));
    if (::ioctl(fd.get(), TIOCEXCL) != 0)
        throw Failure(CantOpen(name, errno));
    return fd;
}

void TVaComm::CheckWatchable(int fd)
{
    pollfd probe{fd, POLLIN, 0};
    const int polled = ::poll(&probe, 1, 0);
    int error = StepError(Step::EventMask, polled < 0);
    if (error == 0 && (probe.revents & POLLNVAL) != 0)
        error = EBADF;
    if (error != 0)
        throw Failure(WithError(QStringLiteral(" Error setting EventMask (%1), %2"), error));
}

void TVaComm::StartWatching()
{
    m_outQueue.clear();
    m_hungUp = false;
    m_awaitingRead = false;
    m_lineFailing = false;
    m_readNotifier = new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TVaComm::OnReadable);
    m_writeNotifier = new QSocketNotifier(m_fd.get(), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TVaComm::OnWritable);
}

void TVaComm::ApplySettings(int fd) const
{
    const QString dcb = QStringLiteral("Error writing dcb (%1), %2");
    termios tio{};
    if (const int error = StepError(Step::LineSettings, ::tcgetattr(fd, &tio) != 0); error != 0)
        throw Failure(WithError(dcb, error));

    // Raw bytes: no parity check or marking, no stripping, no character translated or taken
    // as a signal, no software flow control in either direction.
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                             ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // No hardware flow control, and no hang-up on close: the modem lines stay as set below.
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= kFraming | CREAD | CLOCAL;
    ::cfsetispeed(&tio, kSpeed);
    ::cfsetospeed(&tio, kSpeed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw Failure(WithError(dcb, errno));
    // tcsetattr succeeds when any part was taken; a device that ignored the framing has not
    // been set up.
    termios applied{};
    if (::tcgetattr(fd, &applied) != 0)
        throw Failure(WithError(dcb, errno));
    if (::cfgetospeed(&applied) != kSpeed ||
        (applied.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS)) != kFraming)
        throw Failure(WithError(dcb, EINVAL));

    // DTR and RTS low. A pseudo-terminal has no modem lines and says so with ENOTTY (EINVAL
    // on older kernels); that is not a failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        throw Failure(WithError(dcb, errno));

    // Reads return what is there at once: with O_NONBLOCK, EAGAIN means nothing waits and a
    // read of 0 bytes means the line hung up.
    applied.c_cc[VMIN] = 1;
    applied.c_cc[VTIME] = 0;
    if (const int error = StepError(Step::Timeouts, ::tcsetattr(fd, TCSANOW, &applied) != 0);
        error != 0)
        throw Failure(WithError(QStringLiteral("Error setting timeouts (%1), %2"), error));

    // The device's queues: Linux keeps fixed ones of its own, so this only checks that the
    // device answers for them.
    int waiting = 0;
    if (const int error = StepError(Step::Buffers, ::ioctl(fd, FIONREAD, &waiting) != 0 ||
                                                       ::ioctl(fd, TIOCOUTQ, &waiting) != 0);
        error != 0)
        throw Failure(WithError(QStringLiteral("Error initializing buffers (%1), %2"), error));
}

void TVaComm::Close()
{
    if (!Active())
        return;
    StopWatching();
    m_outQueue.clear();
    // Discard what the device still holds, so that close cannot wait for it to drain.
    ::tcflush(m_fd.get(), TCOFLUSH);
    ::ioctl(m_fd.get(), TIOCNXCL);
    m_fd.reset();
    m_inBuffer = QByteArray();
    m_polling = false;
    m_streamNotified = false;
    m_lock.Release();
    m_hungUp = false;
    m_awaitingRead = false;
    m_lineFailing = false;
    QThread::msleep(ClosePauseMs);
}

void TVaComm::StopWatching()
{
    m_retryTimer->stop();
    m_gatherTimer->stop();
    // The notifiers may be the very senders whose signal is being handled right now.
    for (QSocketNotifier** notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier != nullptr) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
}

void TVaComm::PauseReading()
{
    if (m_readNotifier != nullptr)
        m_readNotifier->setEnabled(false);
}

void TVaComm::RestReading()
{
    PauseReading();
    m_retryTimer->start();
}

void TVaComm::RetryWatching()
{
    if (Active() && !m_hungUp && m_readNotifier != nullptr) {
        m_awaitingRead = false;
        m_readNotifier->setEnabled(true);
    }
}

bool TVaComm::MarkHungUp()
{
    if (m_hungUp)
        return false;
    m_hungUp = true;
    m_retryTimer->stop();
    m_gatherTimer->stop();
    if (m_readNotifier != nullptr)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier != nullptr)
        m_writeNotifier->setEnabled(false);
    m_outQueue.clear();
    return true;
}

void TVaComm::OnReadable()
{
    if (Active() && !m_hungUp && Gather())
        Gathered();
}

void TVaComm::OnGatherTimer()
{
    if (!Active() || m_hungUp)
        return;
    if (m_polling) {
        if (Gather()) {
            Gathered();
            return;
        }
        if (!Active() || m_hungUp || !m_polling)
            return; // a failure was dealt with
        if (m_inBuffer.isEmpty()) {
            // The stream read on after its notification has stopped: watch the line again.
            m_polling = false;
            if (m_readNotifier != nullptr && !m_awaitingRead && !m_retryTimer->isActive())
                m_readNotifier->setEnabled(true);
            return;
        }
    }
    if (m_inBuffer.isEmpty())
        return;
    if (m_quietAt.hasExpired() || m_burstCap.hasExpired())
        Notify(int(m_inBuffer.size()));
    else
        ArmGatherTimer();
}

bool TVaComm::Gather()
{
    // What came before the hang-up is notified first: the last reply before a pulled cable is
    // as real as any other.
    const auto hangUp = [this] {
        if (!MarkHungUp())
            return;
        if (!m_inBuffer.isEmpty() && !m_awaitingRead) {
            Notify(int(m_inBuffer.size()));
            if (!Active())
                return; // closed by the listener
        }
        emit LineFailure(HangUpMessage());
    };

    int waiting = 0;
    const int error = StepError(Step::Statistics, ::ioctl(m_fd.get(), FIONREAD, &waiting) != 0);
    if (error != 0) {
        if (IsHangUp(error)) {
            hangUp();
            return false;
        }
        // The line rests; what was gathered is still notified once it has been quiet.
        m_polling = false;
        RestReading();
        if (!m_lineFailing) {
            m_lineFailing = true;
            emit LineFailure(StatisticsFailed(error));
        }
        return false;
    }
    if (waiting <= 0) {
        pollfd state{m_fd.get(), POLLIN, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            hangUp();
        return false;
    }
    const qsizetype had = m_inBuffer.size();
    const qsizetype want = std::min<qsizetype>(waiting, InQueueSize - had);
    if (want <= 0) {
        // Full and already notified (a listener that has not read): the device holds the rest.
        PauseReading();
        return false;
    }
    m_inBuffer.resize(had + want);
    ssize_t got = -1;
    int readError = Injected(Step::Read);
    if (readError == 0) {
        do
            got = ::read(m_fd.get(), m_inBuffer.data() + had, std::size_t(want));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            readError = errno;
    }
    m_inBuffer.truncate(had + std::max<qsizetype>(qsizetype(got), 0));
    if (readError == EAGAIN)
        return false;
    if (got == 0 || IsHangUp(readError)) {
        hangUp();
        return false;
    }
    if (readError != 0) {
        // ReadText tries again and so reports the failure to whoever handles the notification;
        // once it has been reported, the line only rests between tries.
        m_gatherTimer->stop();
        if (m_lineFailing)
            RestReading();
        else
            PauseReading();
        if (!m_lineFailing)
            Notify(int(m_inBuffer.size()) + waiting);
        return false;
    }
    m_lineFailing = false;
    if (had == 0) {
        // A stream read on the timer may have brought its first byte up to a poll ago.
        m_burstCap.setRemainingTime(GatherCapMs - (m_polling ? kPollMs : 0), Qt::PreciseTimer);
        m_burstPieces = 0;
    }
    return true;
}

void TVaComm::Gathered()
{
    if (m_inBuffer.size() >= InQueueSize || m_burstCap.hasExpired()) {
        m_gatherTimer->stop();
        Notify(int(m_inBuffer.size()));
        return;
    }
    // The timer is not restarted for every byte of a burst (a line at full speed brings one a
    // millisecond); when it fires early it is armed again for the rest.
    m_quietAt.setRemainingTime(QuietGapMs, Qt::PreciseTimer);
    if (!m_polling && ++m_burstPieces > kPollAfterPieces) {
        m_polling = true;
        if (m_readNotifier != nullptr)
            m_readNotifier->setEnabled(false);
        m_gatherTimer->stop();
    }
    if (!m_gatherTimer->isActive())
        ArmGatherTimer();
}

void TVaComm::ArmGatherTimer()
{
    qint64 leftNs = std::min(m_quietAt.remainingTimeNSecs(), m_burstCap.remainingTimeNSecs());
    if (m_polling)
        leftNs = std::min<qint64>(leftNs, kPollMs * qint64(1000000));
    m_gatherTimer->start(int(std::max<qint64>(1, (leftNs + 999999) / 1000000)));
}

void TVaComm::Notify(int count)
{
    m_streamNotified = m_polling;
    m_polling = false;
    m_awaitingRead = true;
    emit RxChar(count);
    // Still unread: wait for ReadText rather than be woken for the same bytes again and again.
    if (m_awaitingRead && Active() && !m_hungUp)
        PauseReading();
}

QByteArray TVaComm::ReadText()
{
    if (!Active())
        return {};
    m_gatherTimer->stop();
    QByteArray text = std::exchange(m_inBuffer, QByteArray());
    if (m_hungUp)
        return text;
    m_awaitingRead = false;
    // A stream goes on being read on the timer rather than woken for byte by byte again.
    m_polling = std::exchange(m_streamNotified, false) && !m_retryTimer->isActive();
    if (m_polling)
        m_gatherTimer->start(kPollMs);
    else if (m_readNotifier != nullptr && !m_retryTimer->isActive())
        m_readNotifier->setEnabled(true);

    // A failure is thrown once; while the line keeps failing, reads come back empty and the
    // line is watched again only after a rest.
    const auto failed = [this](const QString& message) -> QByteArray {
        m_polling = false;
        m_gatherTimer->stop();
        RestReading();
        if (m_lineFailing)
            return {};
        m_lineFailing = true;
        throw Failure(message);
    };
    const auto hungUp = [this]() -> QByteArray {
        MarkHungUp();
        throw Failure(HangUpMessage());
    };

    // The device's bytes behind the gathered ones, until it has no more (EAGAIN) or another
    // buffer's worth came: a line that never stops cannot keep the caller here.
    const qsizetype limit = text.size() + InQueueSize;
    int error = Injected(Step::Read);
    bool ended = false;
    while (error == 0 && text.size() < limit) {
        const qsizetype had = text.size();
        text.resize(limit);
        const ssize_t got = ::read(m_fd.get(), text.data() + had, std::size_t(limit - had));
        const int readErrno = errno;
        text.truncate(had + std::max<qsizetype>(qsizetype(got), 0));
        if (got > 0)
            continue;
        if (got == 0)
            ended = true;
        else if (readErrno == EINTR)
            continue;
        else if (readErrno != EAGAIN)
            error = readErrno;
        break;
    }
    // Bytes in hand go first; the failure shows on the next try, when the line is watched
    // again (a hang-up then through LineFailure).
    if (ended || IsHangUp(error))
        return text.isEmpty() ? hungUp() : text;
    if (error != 0)
        return text.isEmpty() ? failed(WithError(QStringLiteral("Read error (%1), %2"), error))
                              : text;
    if (!text.isEmpty())
        m_lineFailing = false;
    return text;
}

bool TVaComm::SendQueued()
{
    while (!m_outQueue.isEmpty()) {
        const ssize_t sent =
            ::write(m_fd.get(), m_outQueue.constData(), std::size_t(m_outQueue.size()));
        if (sent > 0) {
            m_outQueue.remove(0, qsizetype(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN)
            break;
        // Any other outcome means the device no longer takes bytes at all.
        return false;
    }
    if (m_writeNotifier != nullptr)
        m_writeNotifier->setEnabled(!m_outQueue.isEmpty());
    return true;
}

void TVaComm::OnWritable()
{
    if (!Active() || m_hungUp)
        return;
    if (!SendQueued() && MarkHungUp())
        emit LineFailure(HangUpMessage());
}

void TVaComm::WriteText(const QByteArray& text)
{
    if (!Active())
        throw Failure(QStringLiteral("Port %1 is not open").arg(DeviceName()));
    if (m_hungUp)
        throw Failure(HangUpMessage());
    const auto hungUp = [this] {
        MarkHungUp();
        throw Failure(HangUpMessage());
    };
    if (!SendQueued())
        hungUp();
    const auto fits = [&] { return m_outQueue.size() + text.size() <= OutQueueSize; };
    // A text longer than the whole queue can never fit; it fails without the wait.
    if (!fits() && text.size() <= OutQueueSize) {
        const QDeadlineTimer deadline(FullQueueWaitMs);
        while (!fits()) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                break;
            pollfd room{m_fd.get(), POLLOUT, 0};
            if (::poll(&room, 1, int(left)) < 0 && errno != EINTR)
                break;
            if (!SendQueued())
                hungUp();
        }
    }
    if (!fits())
        throw Failure(kQueueFull);
    m_outQueue.append(text);
    if (!SendQueued())
        hungUp();
}
