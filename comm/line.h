// SPDX-License-Identifier: MIT
// One open serial device, as the serial component (comm/vacomm.h) drives it: the few calls
// whose mechanics differ from one system to another, and none of the component's rules. The
// component keeps the send queue, the gathered burst (comm/burst.h), the hang-up and the
// failures' reporting; a Line only opens, counts, reads, writes, waits for room and tells when
// the device has bytes or room.
//
// Each system has its own implementation, in files whose names say the system, and the build
// takes the one for its system (comm/CMakeLists.txt):
//   line_posix.cpp    termios on a file descriptor watched by socket notifiers; its opening
//                     steps in open_posix.h
//   line_windows.cpp  the Win32 comm API on an overlapped handle watched by event notifiers,
//                     its opening steps in the same file
// OpenLine is the only way to a Line. Every call returns at once (nothing here blocks but
// AwaitRoom), on the thread that opened the line; the events come on that thread too.
#pragma once

#include "comm/linetime.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

namespace comm
{

// What one call on the line found.
struct LineResult {
    enum class Is {
        Done,   // the call did its work: `count` bytes counted, read or taken (at least one)
        Empty,  // nothing to do now: no byte waits, or the device takes none for the moment
        HungUp, // the other end is gone: the peer closed, the adapter was pulled
        Failed, // the device refused the call with the system's error number `error`
    };
    Is is = Is::Empty;
    qint64 count = 0;
    int error = 0;

    static LineResult Done(qint64 count) { return {Is::Done, count, 0}; }
    static LineResult Empty() { return {Is::Empty, 0, 0}; }
    static LineResult HungUp() { return {Is::HungUp, 0, 0}; }
    static LineResult Failed(int error) { return {Is::Failed, 0, error}; }
};

// What the line tells its owner. Each is called from the event loop, never from inside a call
// of the Line; the owner may destroy the Line from within it.
struct LineEvents {
    std::function<void()> readable; // bytes wait, or the line hung up
    std::function<void()> writable; // the device takes bytes again
};

// The modem control lines a program may raise: only glowtick-gps does, for a pulse at the top of
// the second; every other opening holds both low.
enum class ModemLine { Dtr, Rts };

class Line
{
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    // Closes without waiting for the line to drain: what the device still holds unsent is
    // dropped, the settings found at opening are put back (all but what would raise DTR or RTS:
    // hardware flow control stays off), the exclusive claim and any lock file of ours go, no
    // break is sent, the modem lines stay as they are.
    virtual ~Line() = default;

    // The bytes waiting to be read: Done with their count; Empty when none wait and the line
    // is well; HungUp; Failed (reported as the Statistics failure).
    virtual LineResult Waiting() = 0;
    // Reads up to `size` (> 0) waiting bytes into `into`: Done with the count; Empty when none
    // wait; HungUp; Failed (reported as the Read failure).
    virtual LineResult Read(char* into, qint64 size) = 0;
    // Hands up to `size` (> 0) bytes from `from` to the device: Done with the count it took;
    // Empty when it takes none for now (the writable event tells when it does again); HungUp
    // when it takes none at all any more, whatever the reason.
    virtual LineResult Write(const char* from, qint64 size) = 0;
    // Waits up to `ms` for the device to take bytes again; false when the wait itself failed.
    virtual bool AwaitRoom(int ms) = 0;
    // Bytes handed to the device that it has not yet put on the line; 0 when it can't tell.
    virtual int DeviceQueued() const = 0;

    // Raises (`raised`) or lowers one modem line at once: 0, or the system's error number when
    // the device has no such line or refuses (a pseudo-terminal has none).
    virtual int SetModemLine(ModemLine line, bool raised) = 0;

    // Turns the events on or off: `readable` starts on, `writable` off.
    virtual void WatchReadable(bool on) = 0;
    virtual void WatchWritable(bool on) = 0;
};

// Opens the device at `devicePath` for this program alone and sets it up as
// FixedLineSettings (comm/linesettings.h) says, at `bitsPerSecond` (one of BitRates; the fixed
// rate unless a program chose another), in the steps of the system (open_posix.h). Throws
// the step's Failure from the catalogue (comm/failure.h), naming the device `name` ("COM3", or the
// path given instead), with the device left as it was found. The line's notifiers are children of
// `owner`, which must outlive it.
std::unique_ptr<Line> OpenLine(const QString& name, const QString& devicePath, QObject* owner,
                               LineEvents events, int bitsPerSecond = LineBitsPerSecond);

} // namespace comm
