// SPDX-License-Identifier: MIT
// The serial port component on Windows (see vacomm.h): the communications API of \\.\COMn, an
// overlapped WaitCommEvent for received characters and overlapped writes, each completing into
// an event that a QWinEventNotifier watches on the owning thread. The face, the settings table,
// the queue sizes, the waits, the burst rule and the messages are those of the POSIX layer.
//
// A pulled USB adapter: its driver fails the pending wait and every later call with one of a
// few errors (access denied, bad command, device not connected...); the line then stops being
// watched, the hang-up is reported once, and Close() still works.
#include "comm/vacomm.h"

#include "comm/failure.h"
#include "comm/faults.h"
#include "comm/syserror.h"

#include <QThread>
#include <QTimer>
#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>
#include <utility>

using comm::faults::Injected;
using comm::faults::Step;

namespace
{

const QString kOpenRefusal = QStringLiteral("Can't perform this operation while port is open");
const QString kQueueFull = QStringLiteral("Output buffer is full. Please check comm status.");

// How long the line rests after a failed wait before it is watched again: a wait that keeps
// failing costs a few wake-ups a second, and what arrives meanwhile is still read.
constexpr int kRetryMs = 250;

QString WithError(const QString& pattern, DWORD error)
{
    return pattern.arg(error).arg(comm::SystemText(int(error)));
}

QString CantOpen(const QString& name, DWORD error)
{
    return QStringLiteral("Can't open specified device %1 (Error %2, %3)")
        .arg(name)
        .arg(error)
        .arg(comm::SystemText(int(error)));
}

QString NotFound(const QString& name)
{
    return QStringLiteral("Specified device not found (%1).").arg(name);
}

QString StatisticsFailed(DWORD error)
{
    return WithError(QStringLiteral("Error retrieving statistics (%1), %2"), error);
}

// The errors with which a driver tells that its device is gone (a USB adapter pulled out).
bool IsHangUp(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_NO_SUCH_DEVICE:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

// The error number of a set-up step: the injected one, or GetLastError() when `failed`.
DWORD StepError(Step step, bool failed)
{
    if (const int injected = Injected(step); injected != 0)
        return DWORD(injected);
    return failed ? GetLastError() : 0;
}

// The settings table in DCB terms; these checks keep the two from drifting apart.
constexpr TVaComm::TVaLineSettings kLine = TVaComm::LineSettings;
static_assert(kLine.Baudrate == TVaComm::br9600 && kLine.Databits == TVaComm::db8 &&
              kLine.Parity == TVaComm::paNone && kLine.Stopbits == TVaComm::sb1);
static_assert(!kLine.OutCtsFlow && !kLine.OutDsrFlow && !kLine.DsrSensitivity &&
              !kLine.XonXoffOut && !kLine.XonXoffIn && !kLine.TxContinueOnXoff);
static_assert(kLine.ControlDtr == TVaComm::dtrDisabled && kLine.ControlRts == TVaComm::rtsDisabled);
static_assert(kLine.MonitorEvents == TVaComm::ceRxChar, "EV_RXCHAR alone");

// The device's own queues, asked for on opening.
constexpr DWORD kDeviceInQueue = TVaComm::InQueueSize;
constexpr DWORD kDeviceOutQueue = TVaComm::OutQueueSize;

void SetLine(DCB& dcb)
{
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_9600;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
}

// Closes the device again when an opening fails after CreateFile.
class HandleGuard
{
public:
    explicit HandleGuard(HANDLE handle) : m_handle(handle) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

private:
    HANDLE m_handle;
};

} // namespace

struct TVaComm::WinLine {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED wait{};
    OVERLAPPED write{};
    DWORD events = 0; // what the wait found
};

TVaComm::TVaComm(QObject* parent)
    : QObject(parent), m_systemPorts(comm::SystemComPorts),
      m_waitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_waitNotifier(new QWinEventNotifier(m_waitEvent, this)),
      m_writeNotifier(new QWinEventNotifier(m_writeEvent, this)), m_retryTimer(new QTimer(this)),
      m_gatherTimer(new QTimer(this))
{
    m_waitNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    connect(m_waitNotifier, &QWinEventNotifier::activated, this, &TVaComm::OnCommEvent);
    connect(m_writeNotifier, &QWinEventNotifier::activated, this, &TVaComm::OnWriteDone);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(kRetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &TVaComm::RetryWatching);
    m_gatherTimer->setSingleShot(true);
    m_gatherTimer->setTimerType(Qt::PreciseTimer);
    connect(m_gatherTimer, &QTimer::timeout, this, &TVaComm::OnGatherTimer);
}

TVaComm::~TVaComm()
{
    Close();
    delete m_waitNotifier;
    delete m_writeNotifier;
    for (void* event : {m_waitEvent, m_writeEvent, m_readEvent})
        CloseHandle(event);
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
    if (!Active())
        return 0;
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(m_line->handle, &errors, &status))
        return 0;
    return int(status.cbOutQue);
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
    OpenDevice();
}

void TVaComm::OpenDevice()
{
    const QString name = DeviceName();
    // COMn is the device of that name; COM0 (and below) names none.
    if (m_devicePath.isEmpty() && m_portNum < 1)
        throw Failure(NotFound(name));
    QString path = m_devicePath.isEmpty() ? name : m_devicePath;
    if (!path.startsWith(QLatin1String("\\\\")))
        path.prepend(QLatin1String("\\\\.\\"));

    // Shared with nobody: for this program alone.
    HandleGuard handle(CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                                   GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            throw Failure(NotFound(name));
        throw Failure(CantOpen(name, error));
    }
    if (GetFileType(handle.get()) != FILE_TYPE_CHAR)
        throw Failure(CantOpen(name, ERROR_INVALID_HANDLE));

    const HANDLE h = handle.get();
    if (const DWORD error = StepError(Step::Buffers, !SetupComm(h, kDeviceInQueue, kDeviceOutQueue));
        error != 0)
        throw Failure(WithError(QStringLiteral("Error initializing buffers (%1), %2"), error));

    const QString dcbFailed = QStringLiteral("Error writing dcb (%1), %2");
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (const DWORD error = StepError(Step::LineSettings, !GetCommState(h, &dcb)); error != 0)
        throw Failure(WithError(dcbFailed, error));
    SetLine(dcb);
    if (!SetCommState(h, &dcb))
        throw Failure(WithError(dcbFailed, GetLastError()));

    // Reads return at once with what waits; writes have no time limit of their own (the queue's
    // wait is ours).
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (const DWORD error = StepError(Step::Timeouts, !SetCommTimeouts(h, &timeouts)); error != 0)
        throw Failure(WithError(QStringLiteral("Error setting timeouts (%1), %2"), error));

    if (const DWORD error = StepError(Step::EventMask, !SetCommMask(h, EV_RXCHAR)); error != 0)
        throw Failure(WithError(QStringLiteral(" Error setting EventMask (%1), %2"), error));

    m_line = std::make_unique<WinLine>();
    m_line->handle = handle.release();
    m_line->wait.hEvent = m_waitEvent;
    m_line->write.hEvent = m_writeEvent;
    m_outQueue.clear();
    m_writing.clear();
    m_inBuffer.clear();
    m_hungUp = false;
    m_awaitingRead = false;
    m_lineFailing = false;
    m_waitNotifier->setEnabled(true);
    m_writeNotifier->setEnabled(true);
    ArmWait();
}

void TVaComm::ArmWait()
{
    if (!Active() || m_hungUp || m_waiting || m_awaitingRead || m_retryTimer->isActive())
        return;
    ResetEvent(m_waitEvent);
    m_line->events = 0;
    if (WaitCommEvent(m_line->handle, &m_line->events, &m_line->wait)) {
        // Done at once; the event is set all the same and the notifier takes it from there.
        m_waiting = true;
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        m_waiting = true;
        return;
    }
    if (IsHangUp(error)) {
        ReportHangUp();
        return;
    }
    // The wait itself fails (a driver that can't watch): look again after a rest.
    RestReading();
}

void TVaComm::OnCommEvent()
{
    ResetEvent(m_waitEvent);
    if (!Active() || !m_waiting)
        return;
    m_waiting = false;
    DWORD ignored = 0;
    const bool waited = GetOverlappedResult(m_line->handle, &m_line->wait, &ignored, FALSE);
    const DWORD error = waited ? 0 : GetLastError();
    if (!waited && IsHangUp(error)) {
        ReportHangUp();
        return;
    }
    // A failed or aborted wait still looks at what waits: bytes are never left unread. While a
    // notification is unread, its listener's ReadText takes whatever came since.
    if (!m_awaitingRead && Gather())
        Gathered();
    if (!waited && error != ERROR_OPERATION_ABORTED && Active() && !m_hungUp) {
        RestReading();
        return;
    }
    ArmWait();
}

bool TVaComm::Gather()
{
    COMSTAT status{};
    DWORD errors = 0;
    BOOL counted = ClearCommError(m_line->handle, &errors, &status);
    DWORD error = StepError(Step::Statistics, !counted);
    if (error != 0) {
        if (IsHangUp(error)) {
            ReportHangUp();
            return false;
        }
        RestReading();
        if (!m_lineFailing) {
            m_lineFailing = true;
            emit LineFailure(StatisticsFailed(error));
        }
        return false;
    }
    if (status.cbInQue == 0)
        return false;
    const qsizetype had = m_inBuffer.size();
    const qsizetype want = std::min<qsizetype>(qsizetype(status.cbInQue), InQueueSize - had);
    if (want <= 0)
        return false; // full and notified: the device holds the rest
    m_inBuffer.resize(had + want);
    OVERLAPPED read{};
    read.hEvent = m_readEvent;
    DWORD got = 0;
    error = DWORD(Injected(Step::Read));
    if (error == 0 && !ReadFile(m_line->handle, m_inBuffer.data() + had, DWORD(want), &got, &read)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING)
            error = GetOverlappedResult(m_line->handle, &read, &got, TRUE) ? 0 : GetLastError();
    }
    m_inBuffer.truncate(had + (error == 0 ? qsizetype(got) : 0));
    if (error != 0) {
        if (IsHangUp(error)) {
            ReportHangUp();
            return false;
        }
        // ReadText tries again and so reports the failure to whoever handles the notification.
        if (!m_lineFailing)
            Notify(int(m_inBuffer.size() + want));
        else
            RestReading();
        return false;
    }
    if (had == 0)
        m_burstCap.setRemainingTime(GatherCapMs, Qt::PreciseTimer);
    return got > 0;
}

void TVaComm::Gathered()
{
    if (m_inBuffer.size() >= InQueueSize || m_burstCap.hasExpired()) {
        m_gatherTimer->stop();
        Notify(int(m_inBuffer.size()));
        return;
    }
    m_quietAt.setRemainingTime(QuietGapMs, Qt::PreciseTimer);
    const qint64 leftNs = std::min(m_quietAt.remainingTimeNSecs(), m_burstCap.remainingTimeNSecs());
    m_gatherTimer->start(int(std::max<qint64>(1, (leftNs + 999999) / 1000000)));
}

void TVaComm::OnGatherTimer()
{
    if (!Active() || m_hungUp || m_inBuffer.isEmpty() || m_awaitingRead)
        return;
    if (m_quietAt.hasExpired() || m_burstCap.hasExpired()) {
        Notify(int(m_inBuffer.size()));
        return;
    }
    const qint64 leftNs = std::min(m_quietAt.remainingTimeNSecs(), m_burstCap.remainingTimeNSecs());
    m_gatherTimer->start(int(std::max<qint64>(1, (leftNs + 999999) / 1000000)));
}

void TVaComm::Notify(int count)
{
    m_awaitingRead = true;
    emit RxChar(count);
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

    const auto failed = [this](const QString& message) -> QByteArray {
        RestReading();
        if (m_lineFailing)
            return {};
        m_lineFailing = true;
        throw Failure(message);
    };

    // The device's bytes behind the gathered ones, up to another buffer's worth.
    COMSTAT status{};
    DWORD errors = 0;
    const BOOL counted = ClearCommError(m_line->handle, &errors, &status);
    DWORD error = StepError(Step::Statistics, !counted);
    if (error == 0 && status.cbInQue > 0) {
        const qsizetype had = text.size();
        const qsizetype want = std::min<qsizetype>(qsizetype(status.cbInQue), InQueueSize);
        text.resize(had + want);
        OVERLAPPED read{};
        read.hEvent = m_readEvent;
        DWORD got = 0;
        error = DWORD(Injected(Step::Read));
        if (error == 0 && !ReadFile(m_line->handle, text.data() + had, DWORD(want), &got, &read)) {
            error = GetLastError();
            if (error == ERROR_IO_PENDING)
                error = GetOverlappedResult(m_line->handle, &read, &got, TRUE) ? 0 : GetLastError();
        }
        text.truncate(had + (error == 0 ? qsizetype(got) : 0));
        if (error != 0) {
            if (!text.isEmpty())
                return text; // the bytes in hand first; the failure shows on the next try
            if (IsHangUp(error)) {
                MarkHungUp();
                throw Failure(HangUpMessage());
            }
            return failed(WithError(QStringLiteral("Read error (%1), %2"), error));
        }
    } else if (error != 0) {
        if (!text.isEmpty())
            return text;
        if (IsHangUp(error)) {
            MarkHungUp();
            throw Failure(HangUpMessage());
        }
        return failed(StatisticsFailed(error));
    }
    if (!text.isEmpty())
        m_lineFailing = false;
    ArmWait();
    return text;
}

void TVaComm::RestReading()
{
    m_retryTimer->start();
}

void TVaComm::RetryWatching()
{
    if (!Active() || m_hungUp)
        return;
    // A wait that failed may have left bytes behind it.
    if (!m_awaitingRead && Gather())
        Gathered();
    if (Active() && !m_hungUp && !m_retryTimer->isActive())
        ArmWait();
}

bool TVaComm::MarkHungUp()
{
    if (m_hungUp)
        return false;
    m_hungUp = true;
    m_retryTimer->stop();
    m_gatherTimer->stop();
    m_outQueue.clear();
    return true;
}

void TVaComm::ReportHangUp()
{
    if (!MarkHungUp())
        return;
    // What came before the hang-up is notified first.
    if (!m_inBuffer.isEmpty() && !m_awaitingRead) {
        Notify(int(m_inBuffer.size()));
        if (!Active())
            return; // closed by the listener
    }
    emit LineFailure(HangUpMessage());
}

bool TVaComm::FinishWrite(unsigned long waitMs)
{
    if (m_writing.isEmpty())
        return true;
    if (WaitForSingleObject(m_writeEvent, DWORD(waitMs)) != WAIT_OBJECT_0)
        return true; // still under way
    DWORD sent = 0;
    const bool done = GetOverlappedResult(m_line->handle, &m_line->write, &sent, FALSE);
    ResetEvent(m_writeEvent);
    if (!done) {
        m_writing.clear();
        return false; // any failure of a write means the device no longer takes bytes
    }
    // A write ends with everything sent unless the device timed out; the rest goes again.
    m_outQueue.prepend(m_writing.mid(qsizetype(sent)));
    m_writing.clear();
    return true;
}

bool TVaComm::SendQueued()
{
    if (!FinishWrite(0))
        return false;
    if (!m_writing.isEmpty() || m_outQueue.isEmpty())
        return true;
    m_writing = std::exchange(m_outQueue, QByteArray());
    ResetEvent(m_writeEvent);
    DWORD sent = 0;
    if (!WriteFile(m_line->handle, m_writing.constData(), DWORD(m_writing.size()), &sent,
                   &m_line->write) &&
        GetLastError() != ERROR_IO_PENDING) {
        m_writing.clear();
        return false;
    }
    return true;
}

void TVaComm::OnWriteDone()
{
    if (!Active() || m_hungUp || m_writing.isEmpty())
        return;
    if (!SendQueued())
        ReportHangUp();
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
    if (!fits() && text.size() <= OutQueueSize) {
        const QDeadlineTimer deadline(FullQueueWaitMs);
        while (!fits()) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                break;
            if (!FinishWrite(DWORD(left)) || !SendQueued())
                hungUp();
        }
    }
    if (!fits())
        throw Failure(kQueueFull);
    m_outQueue.append(text);
    if (!SendQueued())
        hungUp();
}

void TVaComm::StopWatching()
{
    m_retryTimer->stop();
    m_gatherTimer->stop();
    m_waitNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    // Clearing the mask ends the pending wait; what was queued for sending is dropped, not
    // waited for. Both operations must be over before their OVERLAPPED goes.
    SetCommMask(m_line->handle, 0);
    PurgeComm(m_line->handle, PURGE_TXABORT | PURGE_TXCLEAR);
    CancelIo(m_line->handle);
    DWORD ignored = 0;
    if (m_waiting)
        GetOverlappedResult(m_line->handle, &m_line->wait, &ignored, TRUE);
    if (!m_writing.isEmpty())
        GetOverlappedResult(m_line->handle, &m_line->write, &ignored, TRUE);
    m_waiting = false;
    m_writing.clear();
    ResetEvent(m_waitEvent);
    ResetEvent(m_writeEvent);
}

void TVaComm::Close()
{
    if (!Active())
        return;
    StopWatching();
    m_outQueue.clear();
    CloseHandle(m_line->handle);
    m_line.reset();
    m_inBuffer = QByteArray();
    m_hungUp = false;
    m_awaitingRead = false;
    m_lineFailing = false;
    QThread::msleep(ClosePauseMs);
}
