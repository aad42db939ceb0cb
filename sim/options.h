// SPDX-License-Identifier: MIT
// glowtick-sim's command line: its options, what each sets, and the usage errors that end the
// program before the simulator starts (sim/commandline.h reads the numbers). The simulator
// (simulator.h) takes the result and nothing else of the command line.
//
// A new option is declared and read in ParseOptions and lands in a field of Options (or of a
// part of it, as the clock's settings are in sim::ClockSettings).
#pragma once

#include "comm/linetime.h"
#include "sim/adapter.h"
#include "sim/gpsclock.h"
#include "sim/simclock.h"

#include <QString>

#include <chrono>
#include <optional>

class QCoreApplication;

namespace sim
{

// The program's name, as its messages begin.
inline constexpr const char* ProgramName = "glowtick-sim";

// Ends the program: "glowtick-sim: <message>" on stderr, exit status 1.
[[noreturn]] void Fail(const QString& message);

// Bytes a second: a line, full (960 at 9600 bit/s).
inline constexpr int MaxNoiseRate = comm::LineBitsPerSecond / comm::LineBitsPerByte;

struct Options {
    int port = 1;
    ClockSettings clock{std::chrono::seconds(-317), 0, {}, {}};
    int splitMs = -1;
    int splitAt = 3;
    Adapter adapter = Adapter::Uart;
    Behaviour behaviour;
    DateOrder dateOrder = DateOrder::Auto;
    int noiseRate = 0;
    bool flood = false;
    bool noRead = false;
    int hangUpAfterSeconds = -1;
    int hangUpAfterCommands = -1;
    int comeBackMs = -1;
    QString record;
    QString arrivals;
    bool replace = false;
    bool verbose = false;
    quint32 seed = 1;
    std::optional<GpsSettings> gps; // --gps: a clock with a GPS input (gpsclock.h)
};

// The options of `app`'s command line. --help and --version print and end the program; a usage
// error ends it through Fail (or the number reader's own, alike).
Options ParseOptions(const QCoreApplication& app);

} // namespace sim
