// SPDX-License-Identifier: MIT
// The serial line on Windows (comm/line.h): \\.\COMn through the communications API, opened
// overlapped for this program alone, watched on the thread that opened it by QWinEventNotifiers
// on the events that an overlapped read of the first byte to come and an overlapped write
// complete into.
//
// Opening, in its steps, each failing with its own failure from the catalogue (comm/failure.h):
// CreateFile (a missing device, or a name with no device behind it, is the not-found failure,
// any other error the refused opening), DTR and RTS dropped at once, SetupComm(InQueueSize,
// OutQueueSize), the DCB for FixedLineSettings (comm/linesettings.h), SetCommTimeouts,
// SetCommMask(EV_RXCHAR).
//
// The wait for bytes is a read: with ReadIntervalTimeout and ReadTotalTimeoutMultiplier at
// MAXDWORD, a read returns at once with what waits, and with nothing waiting waits for the first
// byte (or ReadTotalTimeoutConstant). So the line waits with a one-byte read made under those
// timeouts, its byte kept until the owner reads; the handle's own timeouts, which the owner's
// reads meet, return at once with what waits (with the waiting read's timeouts for every read,
// Wine lost and split replies: 82 lines for 150 replies in a test). Unlike a pending
// WaitCommEvent, which Wine answers by asking the device a thousand times a second, a pending
// read costs nothing until a byte comes, on Windows and under Wine alike.
//
// How the device tells what happened: ClearCommError counts the waiting bytes; a pulled USB
// adapter's driver fails the pending wait and every later call with one of a few errors (access
// denied, bad command, device not connected...), which is the hang-up; the line also asks once a
// second, for drivers that leave the wait pending when the device goes. A wait that fails in
// another way is tried again after a rest, and what waits is still read meanwhile, so a driver
// that cannot wait costs a few wake-ups a second, never a busy loop.
#include "comm/line.h"

#include "comm/failure.h"
#include "comm/faults.h"
#include "comm/linesettings.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace comm
{

namespace
{

using faults::Injected;
using faults::Step;

// How long the waiting read waits before it is made afresh (a byte ends it at once).
constexpr DWORD kWaitReadMs = 60000;
// How long a read for the owner gives the waiting read to take the first of the bytes that wait
// (a driver ends it at once; one that does not has it cancelled, and the owner reads the byte).
constexpr DWORD kTakeFirstMs = 100;
// How often an open line is asked whether its device is still there: a driver whose device has
// gone may leave the pending wait pending for ever (Wine's does), and a pseudo-terminal behind
// Wine's COM port tells a hang-up only when asked.
constexpr int kCheckMs = 1000;

// A device that has gone from the system (winerror.h of newer SDKs).
constexpr DWORD kNoSuchDevice = 433;

// The errors with which a driver tells that its device is gone.
bool IsHangUp(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_BROKEN_PIPE:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case kNoSuchDevice:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

LineResult FailedOrHungUp(DWORD error)
{
    return IsHangUp(error) ? LineResult::HungUp() : LineResult::Failed(int(error));
}

// The error number of a set-up step: the injected one, or GetLastError() when `failed`.
DWORD StepError(Step step, bool failed)
{
    if (const int injected = Injected(step); injected != 0)
        return DWORD(injected);
    return failed ? GetLastError() : 0;
}

// The settings table in DCB terms; these checks keep the two from drifting apart.
constexpr TVaLineSettings kLine = FixedLineSettings;
static_assert(kLine.Baudrate == br9600 && kLine.Databits == db8 && kLine.Parity == paNone &&
              kLine.Stopbits == sb1);
static_assert(!kLine.OutCtsFlow && !kLine.OutDsrFlow && !kLine.DsrSensitivity &&
              !kLine.XonXoffOut && !kLine.XonXoffIn && !kLine.TxContinueOnXoff);
static_assert(kLine.ControlDtr == dtrDisabled && kLine.ControlRts == rtsDisabled);
static_assert(kLine.MonitorEvents == ceRxChar, "EV_RXCHAR alone");

void SetLine(DCB& dcb, int bitsPerSecond)
{
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = DWORD(bitsPerSecond); // CBR_9600 and CBR_4800 are the rates themselves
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

// The settings the device had before ours, put back when it is closed: the next program finds
// the port as it was left to us. DTR and RTS stay disabled, as ours hold them: putting back a
// control that enables them (or hands RTS to the handshake) would raise them.
struct FoundSettings {
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool dcbKnown = false;
    bool timeoutsKnown = false;
};

void RestoreSettings(HANDLE h, const FoundSettings& found)
{
    if (found.dcbKnown) {
        DCB dcb = found.dcb;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        SetCommState(h, &dcb);
    }
    if (found.timeoutsKnown) {
        COMMTIMEOUTS timeouts = found.timeouts;
        SetCommTimeouts(h, &timeouts);
    }
}

// Closes the device again when an opening fails after CreateFile, with the settings found put
// back.
class HandleGuard
{
public:
    HandleGuard(HANDLE handle, const FoundSettings& found) : m_handle(handle), m_found(found) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard()
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        RestoreSettings(m_handle, m_found);
        CloseHandle(m_handle);
    }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

private:
    HANDLE m_handle;
    const FoundSettings& m_found;
};

// Reads that return at once with what waits.
COMMTIMEOUTS ReadAtOnce()
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    return timeouts;
}

// A read that returns what waits, or waits for the first byte when nothing does.
COMMTIMEOUTS ReadFirstByte()
{
    COMMTIMEOUTS timeouts = ReadAtOnce();
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kWaitReadMs;
    return timeouts;
}

struct OpenedDevice {
    HANDLE handle;
    FoundSettings found;
};

OpenedDevice OpenDevice(const QString& name, const QString& devicePath, int bitsPerSecond)
{
    if (!IsBitRate(bitsPerSecond))
        throw failures::SetUp(FailureKind::LineSettings, ERROR_INVALID_PARAMETER);
    FoundSettings found;
    // Shared with nobody: for this program alone.
    HandleGuard handle(CreateFileW(reinterpret_cast<const wchar_t*>(devicePath.utf16()),
                                   GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr),
                       found);
    if (handle.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            throw failures::NotFound(name);
        throw failures::CantOpen(name, int(error));
    }
    const HANDLE h = handle.get();
    // A name the system knows whose device is absent (a port mapped to nothing; the driver
    // answers no call) has no type: nothing is behind it.
    SetLastError(NO_ERROR);
    if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        throw failures::NotFound(name);
    // DTR and RTS low before anything else; a device without modem lines is no failure here
    // (the DCB below holds them off for the rest).
    EscapeCommFunction(h, CLRDTR);
    EscapeCommFunction(h, CLRRTS);

    if (const DWORD error = StepError(Step::Buffers, !SetupComm(h, InQueueSize, OutQueueSize));
        error != 0)
        throw failures::SetUp(FailureKind::Buffers, int(error));

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (const DWORD error = StepError(Step::LineSettings, !GetCommState(h, &dcb)); error != 0)
        throw failures::SetUp(FailureKind::LineSettings, int(error));
    found.dcb = dcb;
    found.dcbKnown = true;
    found.timeoutsKnown = GetCommTimeouts(h, &found.timeouts) != 0;
    SetLine(dcb, bitsPerSecond);
    if (!SetCommState(h, &dcb))
        throw failures::SetUp(FailureKind::LineSettings, int(GetLastError()));

    // Reads return at once with what waits (the line's waiting read sets its own timeouts for
    // itself); writes have no time limit of their own (the component's queue has its own wait).
    COMMTIMEOUTS timeouts = ReadAtOnce();
    if (const DWORD error = StepError(Step::Timeouts, !SetCommTimeouts(h, &timeouts)); error != 0)
        throw failures::SetUp(FailureKind::Timeouts, int(error));

    // Nothing waits on a comm event any more (the wait is the pending read), but the mask stays:
    // it is what the published settings say the line watches (MonitorEvents, ceRxChar), the
    // opening keeps its last step and that step's own failure (" Error setting EventMask") for a
    // driver that refuses it, and the drivers and Wine were tested with it set; taking it out is
    // for a change that the Windows tests can judge.
    if (const DWORD error = StepError(Step::EventMask, !SetCommMask(h, EV_RXCHAR)); error != 0)
        throw failures::SetUp(FailureKind::EventMask, int(error));
    return {handle.release(), found};
}

class WindowsLine final : public Line
{
public:
    WindowsLine(const OpenedDevice& device, QObject* owner, LineEvents events)
        : m_handle(device.handle), m_found(device.found), m_events(std::move(events)),
          m_waitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_waitNotifier(new QWinEventNotifier(m_waitEvent, owner)),
          m_writeNotifier(new QWinEventNotifier(m_writeEvent, owner)),
          m_retryTimer(new QTimer(owner)), m_checkTimer(new QTimer(owner)),
          m_alive(std::make_shared<bool>(true))
    {
        m_wait.hEvent = m_waitEvent;
        m_write.hEvent = m_writeEvent;
        // Each handler first checks that the line is still there: a notifier or timer deleted
        // later may still deliver what it had queued before it was turned off.
        QObject::connect(m_waitNotifier, &QWinEventNotifier::activated, m_waitNotifier,
                         [this, alive = m_alive] {
                             if (*alive)
                                 OnWaitDone();
                         });
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier, &QWinEventNotifier::activated, m_writeNotifier,
                         [this, alive = m_alive] {
                             if (*alive)
                                 OnWriteDone();
                         });
        m_retryTimer->setSingleShot(true);
        m_retryTimer->setInterval(RetryMs);
        QObject::connect(m_retryTimer, &QTimer::timeout, m_retryTimer, [this, alive = m_alive] {
            if (*alive)
                OnRetry();
        });
        m_checkTimer->setInterval(kCheckMs);
        QObject::connect(m_checkTimer, &QTimer::timeout, m_checkTimer, [this, alive = m_alive] {
            if (*alive)
                OnCheck();
        });
        m_checkTimer->start();
        ArmWait();
    }

    ~WindowsLine() override
    {
        *m_alive = false;
        // The notifiers may be the very senders whose signal is being handled right now.
        for (QWinEventNotifier* notifier : {m_waitNotifier, m_writeNotifier}) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        for (QTimer* timer : {m_retryTimer, m_checkTimer}) {
            timer->stop();
            timer->deleteLater();
        }
        // The waiting read is cancelled; what the device still holds unsent is dropped, not
        // waited for. Both operations must be over before their OVERLAPPED goes.
        SetCommMask(m_handle, 0);
        PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT);
        CancelIo(m_handle);
        DWORD ignored = 0;
        if (m_waitPending)
            GetOverlappedResult(m_handle, &m_wait, &ignored, TRUE);
        if (m_writePending)
            GetOverlappedResult(m_handle, &m_write, &ignored, TRUE);
        RestoreSettings(m_handle, m_found);
        CloseHandle(m_handle);
        for (HANDLE event : {m_waitEvent, m_writeEvent, m_readEvent})
            CloseHandle(event);
    }

    LineResult Waiting() override
    {
        if (m_gone)
            return LineResult::HungUp();
        COMSTAT status{};
        DWORD errors = 0;
        const BOOL counted = ClearCommError(m_handle, &errors, &status);
        if (const DWORD error = StepError(Step::Statistics, !counted); error != 0)
            return Gone(FailedOrHungUp(error));
        CollectWait();
        const DWORD waiting = status.cbInQue + (m_held ? 1 : 0);
        if (waiting > 0)
            return LineResult::Done(waiting);
        return LineResult::Empty();
    }

    LineResult Read(char* into, qint64 size) override
    {
        if (m_gone)
            return LineResult::HungUp();
        if (const int injected = Injected(Step::Read); injected != 0)
            return Gone(FailedOrHungUp(DWORD(injected)));
        if (size <= 0)
            return LineResult::Empty();
        // Only what waits: a read never waits for bytes to come. The waiting read is ahead of
        // any read made beside it, so the bytes that come go to it first: while it is pending,
        // nothing is read beside it, or its byte would be handed over after the ones behind it
        // (under Wine a time reply came as "234424b" now and then). With bytes waiting, the
        // driver is about to give it the first of them; one that does not within kTakeFirstMs
        // has its read cancelled, and whatever the read took by then is held as its byte.
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(m_handle, &errors, &status))
            return Gone(FailedOrHungUp(GetLastError()));
        CollectWait();
        if (m_waitPending && status.cbInQue > 0) {
            WaitForSingleObject(m_waitEvent, kTakeFirstMs);
            CollectWait();
            if (m_waitPending)
                CancelWait();
        }
        if (m_gone)
            return LineResult::HungUp();
        if (m_waitPending)
            return LineResult::Empty(); // the byte that comes is the waiting read's, told by it
        qint64 got = 0;
        if (m_held) {
            into[got++] = m_first;
            m_held = false;
        }
        if (got < size && ClearCommError(m_handle, &errors, &status) && status.cbInQue > 0) {
            ResetEvent(m_readEvent);
            OVERLAPPED read{};
            read.hEvent = m_readEvent;
            DWORD more = 0;
            const DWORD want = DWORD(std::min<qint64>(size - got, status.cbInQue));
            if (!ReadFile(m_handle, into + got, want, &more, &read)) {
                DWORD error = GetLastError();
                // The timeouts make it return at once; a driver that still queues it ends soon.
                if (error == ERROR_IO_PENDING)
                    error = GetOverlappedResult(m_handle, &read, &more, TRUE) ? 0 : GetLastError();
                if (error != 0 && got == 0)
                    return Gone(FailedOrHungUp(error));
            }
            got += more;
        }
        ArmWait();
        return got > 0 ? LineResult::Done(got) : LineResult::Empty();
    }

    LineResult Write(const char* from, qint64 size) override
    {
        if (m_gone)
            return LineResult::HungUp();
        if (m_writePending) {
            // The device still sends the last bytes; the writable event follows.
            if (!HasOverlappedIoCompleted(&m_write))
                return LineResult::Empty();
            if (!FinishWrite())
                return LineResult::HungUp();
        }
        // The device's own output queue is as long as the component's: one write at a time,
        // of at most that much.
        const qint64 take = std::min<qint64>(size, OutQueueSize);
        m_writing = QByteArray(from, qsizetype(take));
        ResetEvent(m_writeEvent);
        DWORD sent = 0;
        if (!WriteFile(m_handle, m_writing.constData(), DWORD(take), &sent, &m_write) &&
            GetLastError() != ERROR_IO_PENDING) {
            m_writing.clear();
            return Gone(LineResult::HungUp()); // a device that takes no bytes at all any more
        }
        m_writePending = true;
        m_writeNotifier->setEnabled(m_watchWritable);
        return LineResult::Done(take);
    }

    bool AwaitRoom(int ms) override
    {
        if (!m_writePending)
            return true;
        return WaitForSingleObject(m_writeEvent, DWORD(std::max(ms, 0))) != WAIT_FAILED;
    }

    int SetModemLine(ModemLine line, bool raised) override
    {
        const DWORD function =
            line == ModemLine::Dtr ? (raised ? SETDTR : CLRDTR) : (raised ? SETRTS : CLRRTS);
        return EscapeCommFunction(m_handle, function) ? 0 : int(GetLastError());
    }

    int DeviceQueued() const override
    {
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(m_handle, &errors, &status))
            return 0;
        return int(status.cbOutQue);
    }

    void WatchReadable(bool on) override
    {
        m_watchReadable = on;
        m_waitNotifier->setEnabled(on);
        if (!on)
            return;
        // The readable event is "bytes wait", as on Unix: bytes that came while nobody watched
        // are told at once, not only with the next byte.
        CollectWait();
        COMSTAT status{};
        DWORD errors = 0;
        if (m_gone || m_held || (ClearCommError(m_handle, &errors, &status) && status.cbInQue > 0))
            PostReadable();
    }

    void WatchWritable(bool on) override
    {
        m_watchWritable = on;
        m_writeNotifier->setEnabled(on && m_writePending);
        if (on && !m_writePending)
            PostWritable();
    }

private:
    LineResult Gone(LineResult result)
    {
        if (result.is == LineResult::Is::HungUp)
            m_gone = true;
        return result;
    }

    // Tells the owner from the event loop, unless the line has gone by then.
    void PostReadable()
    {
        QTimer::singleShot(0, m_waitNotifier, [this, alive = m_alive] {
            if (*alive && m_watchReadable)
                m_events.readable();
        });
    }

    void PostWritable()
    {
        QTimer::singleShot(0, m_writeNotifier, [this, alive = m_alive] {
            if (*alive && m_watchWritable)
                m_events.writable();
        });
    }

    // The wait: a read of one byte, pending until a byte comes (or kWaitReadMs pass), made
    // again once the owner has read the byte it took.
    void ArmWait()
    {
        if (m_gone || m_waitPending || m_held)
            return;
        ResetEvent(m_waitEvent);
        m_armed.start();
        // A read takes the timeouts in force when it is made.
        COMMTIMEOUTS timeouts = ReadFirstByte();
        SetCommTimeouts(m_handle, &timeouts);
        const BOOL readAtOnce = ReadFile(m_handle, &m_first, 1, nullptr, &m_wait);
        const DWORD error = readAtOnce ? 0 : GetLastError();
        timeouts = ReadAtOnce();
        SetCommTimeouts(m_handle, &timeouts);
        if (readAtOnce) {
            m_waitPending = true; // done at once: the event is set all the same
            return;
        }
        if (error == ERROR_IO_PENDING) {
            m_waitPending = true;
            return;
        }
        if (IsHangUp(error)) {
            m_gone = true;
            PostReadable();
            return;
        }
        m_retryTimer->start();
    }

    // Takes the waiting read's result once it is over: its byte is held for the owner's next
    // read. A read that ended without a byte long before its time (a
    // driver that does not wait) is made again only after a rest, so it never spins.
    void CollectWait()
    {
        if (!m_waitPending)
            return;
        DWORD got = 0;
        const bool done = GetOverlappedResult(m_handle, &m_wait, &got, FALSE);
        const DWORD error = done ? 0 : GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        m_waitPending = false;
        ResetEvent(m_waitEvent);
        if (done && got == 1) {
            m_held = true;
        } else if (!done && IsHangUp(error)) {
            m_gone = true;
        } else if (!done || m_armed.elapsed() < qint64(kWaitReadMs) / 2) {
            m_retryTimer->start();
        } else {
            ArmWait(); // its time ran out on a quiet line
        }
    }

    // Ends the waiting read for a read beside it: a byte it took before the cancel reached it is
    // held as any other.
    void CancelWait()
    {
        CancelIoEx(m_handle, &m_wait);
        DWORD got = 0;
        const bool done = GetOverlappedResult(m_handle, &m_wait, &got, TRUE);
        m_waitPending = false;
        ResetEvent(m_waitEvent);
        if (done && got == 1)
            m_held = true;
        else if (!done && IsHangUp(GetLastError()))
            m_gone = true;
    }

    void OnWaitDone()
    {
        if (!m_waitPending) {
            ResetEvent(m_waitEvent);
            return;
        }
        CollectWait();
        if (m_waitPending)
            return;
        if (m_watchReadable && (m_held || m_gone))
            m_events.readable();
    }

    void OnRetry()
    {
        if (m_gone)
            return;
        // Bytes may have come while the wait was failing; the owner's read arms the wait again.
        COMSTAT status{};
        DWORD errors = 0;
        if (m_watchReadable && ClearCommError(m_handle, &errors, &status) && status.cbInQue > 0) {
            m_events.readable();
            return;
        }
        ArmWait();
    }

    // The device's regular check: a device that has gone is told as the readable event (the
    // owner's Waiting then finds the hang-up), once.
    void OnCheck()
    {
        COMSTAT status{};
        DWORD errors = 0;
        if (ClearCommError(m_handle, &errors, &status) || !IsHangUp(GetLastError()))
            return;
        m_gone = true;
        m_checkTimer->stop();
        if (m_watchReadable)
            m_events.readable();
    }

    // Ends the write that has completed; false when it failed (the device takes no bytes).
    bool FinishWrite()
    {
        DWORD sent = 0;
        const bool done = GetOverlappedResult(m_handle, &m_write, &sent, FALSE);
        m_writePending = false;
        m_writing.clear();
        if (!done)
            m_gone = true;
        return done;
    }

    void OnWriteDone()
    {
        m_writeNotifier->setEnabled(false);
        if (m_writePending && HasOverlappedIoCompleted(&m_write))
            FinishWrite();
        if (m_watchWritable)
            m_events.writable();
    }

    HANDLE m_handle;
    FoundSettings m_found; // put back at close
    LineEvents m_events;
    HANDLE m_waitEvent;
    HANDLE m_writeEvent;
    HANDLE m_readEvent;
    QWinEventNotifier* m_waitNotifier;  // child of the owner; deleted after the line
    QWinEventNotifier* m_writeNotifier; // child of the owner; on while a write is under way
    QTimer* m_retryTimer;               // child of the owner; arms the wait again after a rest
    QTimer* m_checkTimer;               // child of the owner; asks every kCheckMs
    std::shared_ptr<bool> m_alive;      // false once the line is gone, for posted events
    OVERLAPPED m_wait{};
    OVERLAPPED m_write{};
    char m_first = 0;      // the waiting read's byte
    bool m_held = false;   // m_first came and is the next byte the owner reads
    QElapsedTimer m_armed; // since the waiting read was made
    QByteArray m_writing;  // the bytes of the write under way
    bool m_waitPending = false;
    bool m_writePending = false;
    bool m_watchReadable = true;
    bool m_watchWritable = false;
    bool m_gone = false; // the device is gone; every call says so
};

} // namespace

std::unique_ptr<Line> OpenLine(const QString& name, const QString& devicePath, QObject* owner,
                               LineEvents events, int bitsPerSecond)
{
    return std::make_unique<WindowsLine>(OpenDevice(name, devicePath, bitsPerSecond), owner,
                                         std::move(events));
}

} // namespace comm
