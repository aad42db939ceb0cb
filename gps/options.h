// SPDX-License-Identifier: MIT
// glowtick-gps's command line: which port, the line's bit rate, which sentences with which
// talker and position, the time they carry (UTC, or --local), whether an unsynchronized
// computer still sends a fix (--force), and the timing (on the second, or as a receiver with a
// pulse on DTR or RTS).
//
// Room gps/: Qt Core and clock/nmea.h only; no I/O.
#pragma once

#include "clock/nmea.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace gps
{

enum class Timing {
    OnTheSecond, // the first sentence of each second ends on the second it names
    Receiver,    // a pulse at the top of the second, the sentences after it
};
enum class PulseLine { Dtr, Rts };

struct Options {
    int portNum = -1;   // --port COMn: n; -1 when a device path is given
    QString devicePath; // --device PATH
    int baud = 9600;    // --baud 4800|9600
    QList<nmea::Sentence> sentences{nmea::Sentence::RMC, nmea::Sentence::ZDA};
    nmea::Talker talker = nmea::Talker::GP;
    nmea::Position position;
    bool local = false; // --local: the computer's local time sent as if it were UTC
    bool force = false; // --force: a fix even while the computer's clock is unsynchronized
    Timing timing = Timing::OnTheSecond;
    PulseLine pulse = PulseLine::Dtr;
    bool verbose = false; // --verbose: a line for every second sent, with how late it left
    bool help = false;
    bool version = false;
};

struct ParsedArguments {
    Options options;
    QString error;    // a usage error for the user, empty when the arguments are fine
    QString helpText; // what --help prints
};

// Parses `arguments` (the program name first, as QCoreApplication::arguments gives them).
ParsedArguments ParseArguments(const QStringList& arguments);

// "COM3", or the device path given.
QString PortName(const Options& options);

} // namespace gps
