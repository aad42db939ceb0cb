// The serial port component (the window's VaCommPort is one), a thin layer over POSIX termios
// watched with socket notifiers on the thread that owns it. It knows nothing of the window:
// callers get failures as Failure exceptions from their own calls, and failures found on the
// line while nobody is calling through LineFailure.
//
// Line: 9600 bit/s, 8 data bits, no parity, 1 stop bit, raw bytes, no flow control of any kind,
// DTR and RTS held low; fixed when the component is made and readable below. Opening and closing
// purge nothing and send no break.
//
// Hang-up (peer closed, adapter pulled): the line stops being watched at once, LineFailure
// carries HangUpMessage() once, and the port stays open for the caller until Close(), which
// still works; later writes fail with the same message. Opening again (after Close) resolves
// COMn afresh, so a device that came back is found.
#pragma once

#include "comm/devices.h"
#include "comm/portlock.h"
#include "comm/uniquefd.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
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

    // Bytes the device is asked to buffer on input; Linux keeps its own fixed buffers, so this
    // is recorded for the record, not applied.
    static constexpr int InQueueSize = 4096;
    // The component's own queue of bytes waiting to be sent.
    static constexpr int OutQueueSize = 2048;
    // How long a write waits for room in a full queue before it fails.
    static constexpr int FullQueueWaitMs = 1000;
    // The pause after closing an open port.
    static constexpr int ClosePauseMs = 300;

    explicit TVaComm(QObject* parent = nullptr);
    ~TVaComm() override; // closes the port if it is open

    TVaBaudrate Baudrate() const { return m_baudrate; }
    TVaDatabits Databits() const { return m_databits; }
    TVaParity Parity() const { return m_parity; }
    TVaStopbits Stopbits() const { return m_stopbits; }
    bool OutCtsFlow() const { return m_outCtsFlow; }
    bool OutDsrFlow() const { return m_outDsrFlow; }
    TVaControlDtr ControlDtr() const { return m_controlDtr; }
    TVaControlRts ControlRts() const { return m_controlRts; }
    bool XonXoffOut() const { return m_xonXoffOut; }
    bool XonXoffIn() const { return m_xonXoffIn; }
    bool DsrSensitivity() const { return m_dsrSensitivity; }
    bool TxContinueOnXoff() const { return m_txContinueOnXoff; }
    int MonitorEvents() const { return m_monitorEvents; }

    int PortNum() const { return m_portNum; }
    // Throws "Can't perform this operation while port is open" while open.
    void SetPortNum(int portNum);
    // "COM%d" with the port number, e.g. "COM3"; "COM0" for 0.
    QString DeviceName() const;

    // Resolves DeviceName() (comm/devices.h), opens it for this program alone and applies the
    // line settings. Throws, with the port left closed, "Specified device not found (COMn)."
    // (also for a link whose device is gone), "Can't open specified device COMn (Error e,
    // text)" (a port held by another program, through the device or through its lock file
    // (comm/portlock.h), gives error 16; a device that is not a terminal error 25), "Can't open
    // specified device COMn: <reason>" for a refused device-folder entry, or one of the set-up
    // failures "Error writing dcb", "Error initializing buffers", "Error setting timeouts",
    // " Error setting EventMask" with " (e), text". Throws "Can't perform this operation while port
    // is open" while open. While open, the port's lock file is ours when the lock folder lets us
    // write one.
    void Open();
    // When open: stops watching, drops unsent bytes, closes without waiting for the line to
    // drain, removes our lock file, then pauses ClosePauseMs. When closed: returns at once.
    void Close();
    bool Active() const { return m_fd.valid(); }

    // Queues `text` unchanged for sending and returns without waiting for it to leave. When
    // the queue has no room, waits up to FullQueueWaitMs (holding up the caller's thread) and
    // then throws "Output buffer is full. Please check comm status." with nothing of `text`
    // queued; the port stays open. Throws HangUpMessage() after a hang-up, and "Port COMn is
    // not open" when closed.
    void WriteText(const QByteArray& text);
    // All bytes waiting at this moment, raw, at once; empty when none wait or after a hang-up.
    // Throws "Error retrieving statistics (e), text" or "Read error (e), text" on failure
    // (the port stays open), HangUpMessage() when the read finds the hang-up.
    QByteArray ReadText();
    // Bytes in the component's own queue, not yet handed to the device.
    int OutQueueCount() const { return int(m_outQueue.size()); }

    // What COMn falls back to when the device folder has no entry for it; SystemComPorts by
    // default. Tests inject their own list so that they never reach the machine's own ports.
    void SetSystemPorts(comm::PortLister systemPorts);
    // The tooltip line for COMn (comm::ComPortTooltip) with this component's system ports.
    QString DeviceDescription(int portNum) const;

    // The message a hang-up reports, for the device name now set.
    QString HangUpMessage() const;

signals:
    // Bytes have arrived and `count` wait (at least one). On the owning thread. After one,
    // the next comes only once ReadText has been called, so a listener that does not read
    // gets one notification, not a busy loop.
    void RxChar(int count);
    // A failure found while watching the line, outside any caller's call: the hang-up, or
    // "Error retrieving statistics (e), text". Each is reported once (a failing query again
    // only after bytes have been read in between); the port stays open.
    void LineFailure(const QString& message);

private:
    void ApplySettings(int fd) const;
    void OnReadable();
    void OnWritable();
    // Hands queued bytes to the device until it takes no more; false when the line is gone.
    bool Drain();
    // Enters the hung-up state; true the first time, so that it is reported once.
    bool MarkHungUp();
    void StopWatching();
    void SuspendWatching(bool retry);
    void RetryWatching();

    const TVaBaudrate m_baudrate = br9600;
    const TVaDatabits m_databits = db8;
    const TVaParity m_parity = paNone;
    const TVaStopbits m_stopbits = sb1;
    const bool m_outCtsFlow = false;
    const bool m_outDsrFlow = false;
    const TVaControlDtr m_controlDtr = dtrDisabled;
    const TVaControlRts m_controlRts = rtsDisabled;
    const bool m_xonXoffOut = false;
    const bool m_xonXoffIn = false;
    const bool m_dsrSensitivity = false;
    const bool m_txContinueOnXoff = false;
    const int m_monitorEvents = ceRxChar;

    int m_portNum = 1;
    comm::PortLister m_systemPorts;

    comm::UniqueFd m_fd;
    comm::PortLock m_lock; // ours while open, when the lock folder lets us write one
    QByteArray m_outQueue;
    QSocketNotifier* m_readNotifier = nullptr;  // child; exists while open
    QSocketNotifier* m_writeNotifier = nullptr; // child; enabled only while bytes wait
    QTimer* m_retryTimer = nullptr;             // child; resumes watching after a failed query
    bool m_hungUp = false;
    bool m_awaitingRead = false; // a notification went out and nobody has read since
    bool m_lineFailing = false;  // a query failed and has not worked since; reported once
};
