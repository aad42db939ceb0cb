// SPDX-License-Identifier: MIT
// The NMEA 0183 sentences a GPS receiver sends and a clock's GPS input reads, the one home of
// them: RMC, ZDA and GGA built for a moment (talker GP or GN, status A or V, fix quality, the
// position, the checksum), and read back field by field as a kit clock's firmware reads them.
// glowtick-gps sends what Build makes; the simulated clock's GPS input and the tests read with
// Parse.
//
// Room clock/: pure functions on bytes, Qt Core only; no I/O, no clock of its own: the moment
// is passed in, already broken down (UTC, or the local time for a clock that keeps no zone).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace nmea
{

enum class Sentence { RMC, ZDA, GGA };
enum class Talker { GP, GN };

// "RMC", "ZDA", "GGA"; the sentence of such a name (exact, upper case), or none.
QByteArray SentenceName(Sentence sentence);
std::optional<Sentence> SentenceNamed(QByteArrayView name);
QByteArray TalkerName(Talker talker);

// Where the receiver says it is: degrees north (below 0 south) and east (below 0 west), metres
// above the mean sea level.
struct Position {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
};

// What one second's sentences say: the moment they name, to the whole second (second 60 is the
// leap second 23:59:60), and whether it is a fix.
struct Moment {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
struct Report {
    Moment moment;
    // A fix: status A and fix quality 1 (a GPS fix). Without one, a receiver still sends the
    // time its own clock keeps in RMC and GGA, with status V, fix quality 0 and no position, and
    // a clock takes none of it; ZDA, which has no status to say so, goes with its time and date
    // empty.
    bool fix = false;
    Position position;
};

// The two hexadecimal digits of the checksum of `body` (what lies between "$" and "*"): the
// exclusive or of its bytes.
QByteArray Checksum(QByteArrayView body);

// One whole sentence, "$" to "\r\n": e.g.
// "$GPRMC,123456.00,A,4807.0380,N,01131.0000,E,0.00,,171226,,,A*6B\r\n".
QByteArray Build(Sentence sentence, Talker talker, const Report& report);

// A sentence as a clock's firmware reads it: the checksum, the talker and kind, and the fields
// a clock uses. `error` says why a line is not taken ("no checksum", "checksum 3A, the bytes
// make 3B", ...); a sentence of another kind is read as far as its frame, with `kind` empty.
struct Reading {
    QString error;     // empty when the sentence is well formed and its checksum right
    QByteArray talker; // "GP", "GN", ...
    std::optional<Sentence> kind;
    // Status A (RMC) or fix quality above 0 (GGA); ZDA has no status and counts as valid.
    bool valid = false;
    // The time of day (all three sentences) and the date (RMC: day, month, two-digit year
    // taken as 20yy; ZDA: four digits); absent when the field is empty or not a time or date.
    std::optional<int> hour, minute, second;
    std::optional<int> year, month, day;
    std::optional<Position> position; // RMC and GGA, when given (altitude from GGA alone)
};
// `line` is one sentence, with or without its line end.
Reading Parse(QByteArrayView line);

} // namespace nmea
