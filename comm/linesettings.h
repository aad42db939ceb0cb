// SPDX-License-Identifier: MIT
// The line's fixed settings, the one home of them: how the serial component sets up every device
// it opens, by the names of its published settings (9600 8N1, raw bytes, no flow control, DTR and
// RTS held low, the receive event alone), the sizes of its two queues, and how long a line rests
// after a failed query. Each system's opening steps apply this table (comm/open_posix.cpp,
// comm/line_windows.cpp); the component's face (comm/vacomm.h) publishes it under the same names
// as TVaComm's own (TVaComm::LineSettings, TVaComm::br9600, ...).
//
// Header-only and constexpr, so that a system's line takes the constants without the face.
#pragma once

#include "comm/linetime.h"

namespace comm
{

// The published settings' one-value enumerations: the line is fixed, an enumeration still names
// each setting as its users know it (docs/inherited-names.md).
enum TVaBaudrate { br9600 = LineBitsPerSecond }; // the rate of comm/linetime.h
enum TVaDatabits { db8 = 8 };
enum TVaParity { paNone };
enum TVaStopbits { sb1 = 1 };
enum TVaControlDtr { dtrDisabled };
enum TVaControlRts { rtsDisabled };
enum TVaCommEvent { ceRxChar = 0x0001 };

// The line as the component sets it up. Fixed: the opening steps that apply it and the tests read
// this one table.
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
inline constexpr TVaLineSettings FixedLineSettings{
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
static_assert(int(FixedLineSettings.Baudrate) == LineBitsPerSecond &&
                  1 + int(FixedLineSettings.Databits) + int(FixedLineSettings.Stopbits) ==
                      LineBitsPerByte,
              "the line's timing (comm/linetime.h) is that of these settings");

// The bit rates a line may be opened at. Every setting above is fixed for the command protocol,
// and the window and the companion always open at the fixed one; glowtick-gps alone opens its line
// at another, since a GPS input listens at 4800 bit/s as often as at 9600 (TVaComm::SetBitRate).
inline constexpr int BitRates[] = {4800, LineBitsPerSecond};
constexpr bool IsBitRate(int bitsPerSecond)
{
    for (const int rate : BitRates)
        if (rate == bitsPerSecond)
            return true;
    return false;
}
static_assert(IsBitRate(FixedLineSettings.Baudrate), "the fixed rate is one of them");

// The input queue: the most received bytes the component gathers before it notifies (the
// device's own buffers, fixed by the kernel or the driver, hold what comes behind them).
inline constexpr int InQueueSize = 4096;
// The component's own queue of bytes waiting to be sent.
inline constexpr int OutQueueSize = 2048;

// How long a line rests after a failed query or wait before it is watched again, so that one
// that keeps failing costs a few wake-ups a second instead of a busy loop.
inline constexpr int RetryMs = 250;

} // namespace comm
