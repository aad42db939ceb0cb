// SPDX-License-Identifier: MIT
// The serial port component (the window's VaCommPort is one), a thin layer over POSIX termios
// watched with socket notifiers (vacomm.cpp), or on Windows over the communications API watched
// with event notifiers (vacomm_win.cpp), on the thread that owns it. It knows nothing of the window:
// callers get failures as Failure exceptions from their own calls, and failures found on the
// line while nobody is calling through LineFailure.
//
// Line: LineSettings below (9600 8N1, raw bytes, no flow control, DTR and RTS held low), fixed.
// Opening and closing purge nothing and send no break.
//
// Receive: a reply comes in bursts (1.04 ms a byte at 9600 bit/s; USB adapters flush every 1 to
// 16 ms), so what arrives is gathered into the component's own buffer and notified once the line
// has been quiet QuietGapMs, at the latest GatherCapMs after the burst's first byte, or when
// InQueueSize bytes are held. No framing by content. Timers run only while a burst is gathered;
// a burst of more than a dozen pieces is a stream, read every 25 ms (rather than once a piece)
// until a poll finds the line quiet.
// While a notification is unread, or the buffer is full, the device's own buffers hold the rest.
//
// Hang-up (peer closed, adapter pulled): the line stops being watched at once, LineFailure
// carries HangUpMessage() once, and the port stays open for the caller until Close(), which
// still works; later writes fail with the same message. Bytes gathered before the hang-up are
// notified first, so the last reply before a pulled cable is not lost. Opening again (after
// Close) resolves COMn afresh, so a device that came back is found.
#pragma once

#include "comm/devices.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#ifdef Q_OS_WIN
#include <memory>
class QWinEventNotifier;
#else
#include "comm/portlock.h"
#include "comm/uniquefd.h"
class QSocketNotifier;
#endif
class QTimer;

class TVaComm : public QObject
{
    Q_OBJECT

public:
    enum TVaBaudrate { br9600 = 9600 };
    enum TVaDatabits { db8 = 8 };
    enum TVaParity { paNone };
    enum TVaStopbits { sb1 = 1 };
    enum TVaControlDtr { dtrDisabled };
    enum TVaControlRts { rtsDisabled };
    enum TVaCommEvent { ceRxChar = 0x0001 };

    // The line as the component sets it up, by the names of its published settings. Fixed: the
    // code that applies them (ApplySettings) and the tests read this one table.
    struct TVaLineSettings {
        TVaBaudrate Baudrate;
        TVaDatabits Databits;
        TVaParity Parity;
        TVaStopbits Stopbits;
        bool OutCtsFlow;
        bool OutDsrFlow;
        TVaControlDtr ControlDtr;
        TVaControlRts ControlRts;
        bool XonXoffOut;
        bool XonXoffIn;
        bool DsrSensitivity;
        bool TxContinueOnXoff;
        int MonitorEvents;
    };
    static constexpr TVaLineSettings LineSettings{
        .Baudrate = br9600,
        .Databits = db8,
        .Parity = paNone,
        .Stopbits = sb1,
        .OutCtsFlow = false,
        .OutDsrFlow = false,
        .ControlDtr = dtrDisabled,
        .ControlRts = rtsDisabled,
        .XonXoffOut = false,
        .XonXoffIn = false,
        .DsrSensitivity = false,
        .TxContinueOnXoff = false,
        .MonitorEvents = ceRxChar,
    };

    // The input queue: the most received bytes the component gathers before it notifies (the
    // device's own buffers, fixed by the kernel, hold what comes behind them).
    static constexpr int InQueueSize = 4096;
    // The component's own queue of bytes waiting to be sent.
    static constexpr int OutQueueSize = 2048;
    // How long a write waits for room in a full queue before it fails.
    static constexpr int FullQueueWaitMs = 1000;
    // The pause after closing an open port.
    static constexpr int ClosePauseMs = 300;
    // A burst ends when the line has been quiet this long: above an FTDI adapter's 16 ms
    // latency timer, with room for USB framing and scheduling.
    static constexpr int QuietGapMs = 25;
    // A line that never falls quiet is still notified this long after the burst's first byte.
    static constexpr int GatherCapMs = 250;

    explicit TVaComm(QObject* parent = nullptr);
    ~TVaComm() override; // closes the port if it is open

    int PortNum() const { return m_portNum; }
    // Throws "Can't perform this operation while port is open" while open.
    void SetPortNum(int portNum);
    // "COM%d" with the port number, e.g. "COM3"; "COM0" for 0. The device path instead when
    // one is set.
    QString DeviceName() const;
    // Opens `path` (checked by comm::CheckDevicePath) instead of COMn from now on; empty goes
    // back to the port number. The failure messages name the path as they would name COMn.
    // Throws "Can't perform this operation while port is open" while open.
    void SetDevicePath(const QString& path);

    // Resolves DeviceName() (comm/devices.h), opens it for this program alone and applies the
    // line settings. Throws, with the port left closed, "Specified device not found (COMn)."
    // (also for a link whose device is gone), "Can't open specified device COMn (Error e,
    // text)" (a port held by another program, through the device or through its lock file
    // (comm/portlock.h), gives error 16; a device that is not a terminal error 25), "Can't open
    // specified device COMn: <reason>" for a refused device-folder entry, or one of the set-up
    // failures "Error writing dcb", "Error initializing buffers", "Error setting timeouts",
    // " Error setting EventMask" with " (e), text". Throws "Can't perform this operation while port
    // is open" while open. While open, the port's lock file is ours when the lock folder lets us
    // write one. With a device path set, that path is checked instead and named where COMn
    // would be.
    void Open();
    // When open: stops watching, drops unsent bytes and a burst being gathered, closes without
    // waiting for the line to drain, removes our lock file, then pauses ClosePauseMs. When closed: returns at once.
    void Close();
#ifdef Q_OS_WIN
    bool Active() const { return m_line != nullptr; }
#else
    bool Active() const { return m_fd.valid(); }
#endif

    // Queues `text` unchanged for sending and returns without waiting for it to leave. When
    // the queue has no room, waits up to FullQueueWaitMs (holding up the caller's thread) and
    // then throws "Output buffer is full. Please check comm status." with nothing of `text`
    // queued; the port stays open. Throws HangUpMessage() after a hang-up, and "Port COMn is
    // not open" when closed.
    void WriteText(const QByteArray& text);
    // All bytes waiting at this moment, raw, at once: those gathered so far and whatever the
    // device holds besides (up to another InQueueSize); empty when none wait. After a
    // hang-up only what was gathered before it. Throws "Read error (e), text" on failure (the
    // port stays open), HangUpMessage() when the read finds the hang-up; either only when no
    // gathered bytes are in hand, which are returned first.
    QByteArray ReadText();
    // Bytes in the component's own queue, not yet handed to the device.
    int OutQueueCount() const { return int(m_outQueue.size()); }
    // Bytes handed to the device that it has not yet put on the line (TIOCOUTQ); 0 when closed
    // or when the device can't tell. A pseudo-terminal always says 0: it takes no line time.
    int DeviceQueueCount() const;

    // What COMn falls back to when the device folder has no entry for it; SystemComPorts by
    // default. Tests inject their own list so that they never reach the machine's own ports.
    void SetSystemPorts(comm::PortLister systemPorts);
    // The tooltip line for COMn (comm::ComPortTooltip) with this component's system ports.
    QString DeviceDescription(int portNum) const;

    // The message a hang-up reports, for the device name now set.
    QString HangUpMessage() const;

signals:
    // A burst has arrived (see above) and `count` bytes of it wait (at least one). On the
    // owning thread. After one, the next comes only once ReadText has been called, so a
    // listener that does not read gets one notification, not a busy loop.
    void RxChar(int count);
    // A failure found while watching the line, outside any caller's call: the hang-up, or
    // "Error retrieving statistics (e), text". Each is reported once (a failing query again
    // only after bytes have been read in between); the port stays open.
    void LineFailure(const QString& message);

private:
    int m_portNum = 1;
    QString m_devicePath;
    comm::PortLister m_systemPorts;

#ifdef Q_OS_WIN
    // The Windows mechanics (vacomm_win.cpp): the open device's handle, its overlapped wait for
    // received characters and its overlapped write, each signalling an event watched by a
    // notifier; the burst rule as on POSIX, without the stream reading.
    struct WinLine;
    void OpenDevice();
    void OnCommEvent();
    void OnWriteDone();
    void ArmWait();
    // Reads what waits into m_inBuffer; true when bytes came. Failures are dealt with here.
    bool Gather();
    void Gathered();
    void OnGatherTimer();
    void Notify(int count);
    // Finishes a write that has completed (waiting up to `waitMs` for it); false when the line
    // is gone.
    bool FinishWrite(unsigned long waitMs);
    // Starts the next write from the queue when none is under way; false when the line is gone.
    bool SendQueued();
    bool MarkHungUp();
    void ReportHangUp();
    void StopWatching();
    void RestReading();
    void RetryWatching();

    std::unique_ptr<WinLine> m_line; // exists while open
    // Manual-reset events and their notifiers, made once and enabled only while open.
    void* m_waitEvent = nullptr;
    void* m_writeEvent = nullptr;
    void* m_readEvent = nullptr;
    QWinEventNotifier* m_waitNotifier = nullptr;  // child
    QWinEventNotifier* m_writeNotifier = nullptr; // child
    QByteArray m_outQueue;
    QByteArray m_writing; // the bytes of the write under way
    QTimer* m_retryTimer = nullptr;  // child; watches again after a failed wait
    QTimer* m_gatherTimer = nullptr; // child; runs only while a burst is gathered
    QByteArray m_inBuffer;
    QDeadlineTimer m_burstCap;
    QDeadlineTimer m_quietAt;
    bool m_waiting = false; // a WaitCommEvent is under way
    bool m_hungUp = false;
    bool m_awaitingRead = false;
    bool m_lineFailing = false;
#else
    // Opening, in its steps. OpenDevice resolves DeviceName() and opens the device for this
    // program alone (the lock file into `lock`, flock, TIOCEXCL), a terminal; ApplySettings puts
    // LineSettings, the queues and the read timeouts on it; CheckWatchable checks that the line
    // can be watched; StartWatching begins watching the open m_fd. Each throws its message.
    comm::UniqueFd OpenDevice(comm::PortLock& lock) const;
    void ApplySettings(int fd) const;
    static void CheckWatchable(int fd);
    void StartWatching();
    void OnReadable();
    void OnGatherTimer();
    // Reads what waits into m_inBuffer; true when bytes came. Failures and the hang-up are
    // dealt with here.
    bool Gather();
    // After more bytes came into m_inBuffer: notify now, or (re)arm the gather timer.
    void Gathered();
    // Arms the gather timer for whichever comes first: the quiet gap's end or the cap.
    void ArmGatherTimer();
    // Notifies the burst held (or, after a failed read, the bytes the device holds).
    void Notify(int count);
    void OnWritable();
    // Hands queued bytes to the device until it takes no more; false when the line is gone.
    bool SendQueued();
    // Enters the hung-up state; true the first time, so that it is reported once.
    bool MarkHungUp();
    void StopWatching();
    // Stops reading until ReadText has taken what was notified.
    void PauseReading();
    // Stops reading for a rest after a failure; RetryWatching resumes it.
    void RestReading();
    void RetryWatching();

    comm::UniqueFd m_fd;
    comm::PortLock m_lock; // ours while open, when the lock folder lets us write one
    QByteArray m_outQueue;
    QSocketNotifier* m_readNotifier = nullptr;  // child; exists while open
    QSocketNotifier* m_writeNotifier = nullptr; // child; enabled only while bytes wait
    QTimer* m_retryTimer = nullptr;             // child; resumes watching after a failed query
    QTimer* m_gatherTimer = nullptr;            // child; runs only while a burst is gathered
    QByteArray m_inBuffer;                      // the burst gathered, at most InQueueSize
    QDeadlineTimer m_burstCap;                  // when the burst must be notified at the latest
    QDeadlineTimer m_quietAt;                   // when the line counts as quiet, if nothing comes
    int m_burstPieces = 0;                      // reads that brought bytes in this burst
    bool m_polling = false;                     // a stream, read on the gather timer
    bool m_streamNotified = false;              // the unread notification was of a stream
    bool m_hungUp = false;
    bool m_awaitingRead = false; // a notification went out and nobody has read since
    bool m_lineFailing = false;  // a query failed and has not worked since; reported once
#endif
};
