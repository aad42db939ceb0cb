// SPDX-License-Identifier: MIT
// The serial port component (the window's VaCommPort is one): its face, the published settings,
// the operations and the notifications, the same on every system. It knows nothing of the
// window: callers get failures as Failure exceptions from their own calls (the texts and kinds of
// comm/failure.h), and failures found on the line while nobody is calling through LineFailure.
// Its names, the one-value TVa* enumerations among them, are the system's own and kept on
// purpose (docs/inherited-names.md).
//
// The serial component's room, comm/, file by file:
//   vacomm.h/.cpp      this face, and what it keeps while a line is watched: the burst being
//                      gathered, the send queue, the hang-up, the rest after a failure
//   burst.h/.cpp       the rule of when gathered bytes are notified (pure, takes the time)
//   line.h             one open device as this face drives it, with one implementation a system:
//                      line_posix.cpp (termios) with its opening steps in open_posix.h/.cpp, and
//                      line_windows.cpp (the Win32 comm API, its opening steps in the same file)
//   linesettings.h     the line's fixed settings and the queues' sizes (published below)
//   linetime.h         the line's rate and how long bytes take on it
//   devices.h          which device COMn stands for, with one implementation a system:
//                      devices_posix.h/.cpp (the device folder, the tty ports) and
//                      devices_windows.cpp (the system's COM ports); portorder.h/.cpp the
//                      pure order of the system's ports
//   portlock_posix.h   the lock files other serial programs of Unix honour
//   failure.h/.cpp     the failure type and the catalogue of its texts
//   faults.h/.cpp      the test seam for failures a pseudo-terminal never produces
// What the programs share besides the line (ending on a signal, waking promptly, the system's
// error texts, descriptors, pseudo-terminals) is the room process/.
//
// Line: LineSettings, fixed (comm/linesettings.h: 9600 8N1, raw bytes, no flow control, DTR and
// RTS held low). Opening purges nothing; closing drops what the device still holds unsent, so
// that it cannot wait for the line to drain, and puts back the settings it found, so that the
// next program finds the port as it was. Neither sends a break nor raises DTR or RTS.
//
// Receive: what arrives is gathered into the component's own buffer and notified by the burst
// rule (comm/burst.h): once the line has been quiet QuietGapMs, at the latest GatherCapMs after
// the burst's first byte, or when InQueueSize bytes are held. No framing by content. Timers run
// only while a burst is gathered; a long burst is a stream, read every 25 ms until it stops.
// While a notification is unread, or the buffer is full, the device's own buffers hold the rest.
//
// Hang-up (peer closed, adapter pulled): the line stops being watched at once, LineFailure
// carries the HangUp failure once, and the port stays open for the caller until Close(), which
// still works; later writes fail with the same message. Bytes gathered before the hang-up are
// notified first, so the last reply before a pulled cable is not lost. Opening again (after
// Close) resolves COMn afresh, so a device that came back is found.
#pragma once

#include "comm/burst.h"
#include "comm/devices.h"
#include "comm/linesettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;

namespace comm
{
class Line;
enum class ModemLine;
} // namespace comm

class TVaComm : public QObject
{
    Q_OBJECT

public:
    // The published settings and the queues' sizes, whose one home is comm/linesettings.h.
    using TVaBaudrate = comm::TVaBaudrate;
    using TVaDatabits = comm::TVaDatabits;
    using TVaParity = comm::TVaParity;
    using TVaStopbits = comm::TVaStopbits;
    using TVaControlDtr = comm::TVaControlDtr;
    using TVaControlRts = comm::TVaControlRts;
    using TVaCommEvent = comm::TVaCommEvent;
    using enum comm::TVaBaudrate;
    using enum comm::TVaDatabits;
    using enum comm::TVaParity;
    using enum comm::TVaStopbits;
    using enum comm::TVaControlDtr;
    using enum comm::TVaControlRts;
    using enum comm::TVaCommEvent;
    using TVaLineSettings = comm::TVaLineSettings;
    static constexpr TVaLineSettings LineSettings = comm::FixedLineSettings;
    static constexpr int InQueueSize = comm::InQueueSize;
    static constexpr int OutQueueSize = comm::OutQueueSize;
    // How long a write waits for room in a full queue before it fails.
    static constexpr int FullQueueWaitMs = 1000;
    // The pause after closing an open port.
    static constexpr int ClosePauseMs = 300;
    // A burst ends when the line has been quiet this long (the burst rule's, comm/burst.h).
    static constexpr int QuietGapMs = comm::BurstRule::QuietGapMs;
    // A line that never falls quiet is still notified this long after the burst's first byte.
    static constexpr int GatherCapMs = comm::BurstRule::GatherCapMs;

    explicit TVaComm(QObject* parent = nullptr);
    ~TVaComm() override; // closes the port if it is open

    int PortNum() const { return m_portNum; }
    // Throws the PortOpen failure while open (the kinds and their texts: comm/failure.h).
    void SetPortNum(int portNum);
    // "COM%d" with the port number, e.g. "COM3"; "COM0" for 0. The device path instead when
    // one is set.
    QString DeviceName() const;
    // Opens `path` (checked by comm::CheckDevicePath) instead of COMn from now on; empty goes
    // back to the port number. The failure messages name the path as they would name COMn.
    // Throws PortOpen while open.
    void SetDevicePath(const QString& path);

    // The line's bit rate from the next opening on: one of comm::BitRates, the fixed
    // LineSettings.Baudrate unless set (glowtick-gps alone sets another). Throws PortOpen while
    // open; a rate that is none of them fails the opening (LineSettings).
    void SetBitRate(int bitsPerSecond);
    int BitRate() const { return m_bitRate; }
    // Raises or lowers DTR or RTS on the open line, at once: 0, or the system's error number when
    // the device has no such line (a pseudo-terminal) or refuses, or the port is closed (EBADF).
    // The line settings hold both low; only a program that pulses one (glowtick-gps) calls this.
    int SetModemLine(comm::ModemLine line, bool raised);

    // Resolves DeviceName() (comm/devices.h) and keeps what it found (Target), opens it for this
    // program alone and applies the line settings. Throws, with the port left closed, NotFound
    // (also for a link whose device is gone), CantOpen (a port held by another program, through the
    // device or through its lock file (comm/portlock_posix.h), gives error 16; a device that is not
    // a terminal error 25), Refused for a device-folder entry not used, or the failure of the
    // set-up step that failed (LineSettings, Buffers, Timeouts, EventMask). Throws PortOpen while
    // open. While open, the port's lock file is ours when the lock folder lets us write one. With a
    // device path set, that path is checked instead and named where COMn would be.
    void Open();
    // What the last Open() resolved DeviceName() to, whether the port opened or not: the device,
    // why there was none, and the name the device keeps (comm::PortTarget); after a Locate(),
    // what that found. Empty before either.
    const comm::PortTarget& Target() const { return m_target; }
    // What DeviceName() resolves to now, kept as Target() as an opening would keep it, without
    // opening anything (for a caller that only needs to know which device the port is). Throws
    // PortOpen while open: the open port's target stays the one it opened.
    const comm::PortTarget& Locate();
    // When open: stops watching, drops unsent bytes and a burst being gathered, closes without
    // waiting for the line to drain, with the settings the device had at opening put back (all
    // but hardware flow control, which would raise RTS), removes our lock file, then pauses
    // ClosePauseMs. When closed: returns at once.
    void Close();
    bool Active() const { return m_line != nullptr; }

    // Queues `text` unchanged for sending and returns without waiting for it to leave. When
    // the queue has no room, waits up to FullQueueWaitMs (holding up the caller's thread) and
    // then throws QueueFull with nothing of `text` queued; the port stays open. Throws HangUp
    // after a hang-up, and NotOpen when closed.
    void WriteText(const QByteArray& text);
    // All bytes waiting at this moment, raw, at once: those gathered so far and whatever the
    // device holds besides (up to another InQueueSize); empty when none wait. After a
    // hang-up only what was gathered before it. Throws Read on failure (the port stays open),
    // HangUp when the read finds the hang-up; either only when no gathered bytes are in hand,
    // which are returned first.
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
    // A failure found while watching the line, outside any caller's call: HangUp, or Statistics
    // with the system's error. Each is reported once (a failing query again only after bytes have
    // been read in between); the port stays open.
    void LineFailure(const comm::Failure& failure);

private:
    // What the line found when its bytes were read: they came (or none waited), the line hung
    // up, or the read failed with `error`.
    struct ReadOutcome {
        bool hungUp = false;
        int error = 0;
    };

    // Watching the open line.
    void OnReadable();
    void OnWritable();
    void OnGatherTimer();
    // The one read loop: appends what the device holds to `into`, until it has no more or
    // `into` holds `limit` bytes.
    ReadOutcome ReadInto(QByteArray& into, qsizetype limit);
    // Reads what waits into m_inBuffer; the number of bytes that came. Failures and the hang-up
    // are dealt with here.
    qsizetype Gather();
    // After `got` more bytes came into m_inBuffer: notify now, or (re)arm the gather timer.
    void Gathered(qsizetype got);
    // Arms the gather timer for when the burst rule wants to look again.
    void ArmGatherTimer();
    // Notifies the burst held (or, after a failed read, the bytes the device holds).
    void Notify(int count);
    // Hands queued bytes to the device until it takes no more; false when the line is gone.
    bool SendQueued();
    // Enters the hung-up state; true the first time, so that it is reported once.
    bool MarkHungUp();
    // The hang-up found while watching: what was gathered is notified first, then the hang-up.
    void ReportHangUp();
    // Stops reading until ReadText has taken what was notified.
    void PauseReading();
    // Stops reading for a rest after a failure; RetryWatching resumes it.
    void RestReading();
    void RetryWatching();
    bool Resting() const;

    int m_portNum = 1;
    QString m_devicePath;
    int m_bitRate = LineSettings.Baudrate;
    comm::PortTarget m_target; // what the last opening (or Locate) found
    comm::PortLister m_systemPorts;

    std::unique_ptr<comm::Line> m_line; // the open device; none while closed
    QByteArray m_outQueue;
    QTimer* m_retryTimer = nullptr;  // child; resumes watching after a failed query
    QTimer* m_gatherTimer = nullptr; // child; runs only while a burst is gathered
    QByteArray m_inBuffer;           // the burst gathered, at most InQueueSize
    comm::BurstRule m_burst;         // where the burst stands
    bool m_hungUp = false;
    bool m_lineFailing = false; // a query failed and has not worked since; reported once
};
