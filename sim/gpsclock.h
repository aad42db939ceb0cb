// SPDX-License-Identifier: MIT
// A clock with a GPS input, as its firmware takes the sentences of a receiver: it gathers a line
// from "$" to its line end (the line feed of "\r\n"), checks the checksum, takes the time from RMC
// (status A), ZDA, or GGA (fix quality above 0) and shows it with its own zone offset; a sentence
// without a fix, with a wrong checksum or of a kind it does not use changes nothing. Each
// sentence's last byte is dated as the line delivers it: a byte ends one character time (at the
// line's bit rate) after the later of its write and the end of the byte before it, so a burst
// written at once ends as long after its write as the line takes.
//
// Room sim/: pure logic on bytes and moments (microseconds since 1970), clock/nmea.h for the
// sentences; the program (sim/main.cpp) feeds it what the pseudo-terminal receives.
#pragma once

#include "clock/nmea.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <optional>
#include <vector>

namespace sim
{

struct GpsSettings {
    int bitsPerSecond = 9600;
    int zoneOffsetMinutes = 0; // the clock's own offset from the time it is sent
};

class GpsClock
{
public:
    explicit GpsClock(GpsSettings settings) : m_settings(settings) {}

    // One sentence, complete: its text without the line end, when its last byte arrived, and
    // what the clock made of it.
    struct Sentence {
        QByteArray text;
        std::chrono::microseconds lastByteAt{};
        bool taken = false;
        QString why;       // why it was not taken ("no fix (status V)", "checksum ...")
        QDateTime shows;   // what the clock shows from now on (its zone offset added), when taken
        bool leap = false; // the sentence named second 60
    };

    // The bytes of one read, which the pseudo-terminal handed over at `arrived`.
    std::vector<Sentence> Receive(QByteArrayView bytes, std::chrono::microseconds arrived);

    // The text a clock face shows for a taken sentence: "05:16:38" (or "23:59:60"), and the
    // date when the sentence carried one.
    static QString Face(const Sentence& sentence);

private:
    Sentence Judge(const QByteArray& line, std::chrono::microseconds lastByteAt);

    GpsSettings m_settings;
    QByteArray m_line;
    bool m_inSentence = false;
    std::chrono::microseconds m_lineFreeAt{};
    std::optional<QDate> m_date; // the last date a sentence gave (GGA gives none)
};

} // namespace sim
