// SPDX-License-Identifier: MIT
// How the bytes a clock sends reach a program on the computer: the line's own pace (9600 bit/s,
// 8N1: one byte every 1.04 ms) and then the path through the computer's serial hardware, which
// hands them over in bursts of its own. Pure logic: given what the clock sends and when it
// starts, the writes that a pseudo-terminal must get, and when. The simulated clock and the
// tests both pace their bytes with it.
//
// Times are microseconds on one clock whose zero is arbitrary; the free-running timers of USB
// adapters tick at whole multiples of their period on it, so a reply meets them at whatever
// phase its start falls on.
#pragma once

#include "comm/linetime.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace sim
{

using Micros = std::chrono::microseconds;

// One character on the line (comm/linetime.h), to the microsecond above: 1042 us.
constexpr Micros kCharTime = std::chrono::ceil<Micros>(comm::ByteTime);
static_assert(kCharTime == Micros(1042));

enum class Adapter {
    Uart,       // onboard 16550A: FIFO trigger at 8 bytes, receive time-out 4 character times
    Ftdi,       // FTDI FT232: flushed by its free-running 16 ms latency timer
    Uno,        // Arduino Uno/Mega USB bridge (ATmega16U2, CDC-ACM): flushed every 4.1 ms
    Cp210x,     // CP210x, CH340: short receive time-outs, flushed every 1 ms
    LowLatency, // FTDI with low latency set: every byte on its own as it comes
    Instant,    // everything in one write at the start: no line at all
};

// The names used on the command line, in the order above.
QList<QByteArray> AdapterNames();
std::optional<Adapter> AdapterByName(QByteArrayView name);

struct Write {
    Micros at;
    QByteArray bytes;
};

// When the last of `size` bytes sent from `start` has crossed the line (for Instant: `start`).
Micros LineEnd(Adapter adapter, Micros start, qsizetype size);

// The writes through which `bytes`, sent by the clock from `start` on, reach the computer; in
// order of time, together exactly `bytes`.
std::vector<Write> Deliveries(Adapter adapter, QByteArrayView bytes, Micros start);

} // namespace sim
