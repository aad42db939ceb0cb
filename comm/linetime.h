// SPDX-License-Identifier: MIT
// The line's timing, the one home of it: its rate, the bits a byte takes, and from them how long
// a byte or a command is on the line (and, for glowtick-gps, the one program whose line runs at
// another rate too, on a line of a given rate). The serial component sets the line to this rate
// (comm/linesettings.h); glowtick-sync plans its sends with it, the simulated clock paces its
// bytes and dates its commands by it, and the tests and benchmarks measure against it.
//
// Header-only and constexpr, Qt Core's integer types only, so that every room (and the fuzz build)
// can use it without linking anything.
#pragma once

#include <QtGlobal>

#include <chrono>

namespace comm
{

// 9600 bit/s, 8N1: a start bit, 8 data bits and a stop bit for every byte.
inline constexpr int LineBitsPerSecond = 9600;
inline constexpr int LineBitsPerByte = 10;

// How long `bytes` bytes take on a line of `bitsPerSecond` (8N1), to the nanosecond below.
constexpr std::chrono::nanoseconds LineTimeAt(qint64 bytes, int bitsPerSecond)
{
    return std::chrono::nanoseconds(bytes * LineBitsPerByte * 1'000'000'000LL / bitsPerSecond);
}

// How long `bytes` bytes take on the line, to the nanosecond below: 21 bytes take 21.875 ms.
constexpr std::chrono::nanoseconds LineTime(qint64 bytes)
{
    return LineTimeAt(bytes, LineBitsPerSecond);
}

// One byte's line time: 1.0417 ms.
inline constexpr std::chrono::nanoseconds ByteTime = LineTime(1);

} // namespace comm
