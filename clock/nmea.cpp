// SPDX-License-Identifier: MIT
#include "clock/nmea.h"

#include <cmath>
#include <cstdio>

namespace nmea
{

namespace
{

QByteArray Digits(int value, int width)
{
    return QByteArray::number(value).rightJustified(width, '0');
}

// "hhmmss.00": receivers give hundredths; the sentences name whole seconds.
QByteArray TimeField(const Moment& moment)
{
    return Digits(moment.hour, 2) + Digits(moment.minute, 2) + Digits(moment.second, 2) + ".00";
}

// Degrees as NMEA writes them, degrees and minutes (ddmm.mmmm, dddmm.mmmm) and the hemisphere.
QByteArray Angle(double degrees, int degreeDigits, char positive, char negative)
{
    const double magnitude = std::abs(degrees);
    // Rounded to the 1/10000 minute the field carries, so that 59.99995' becomes the next degree.
    const long long tenThousandths = std::llround(magnitude * 60 * 10000);
    const long long whole = tenThousandths / (60 * 10000);
    const long long minutes = tenThousandths % (60 * 10000);
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld%02lld.%04lld", degreeDigits, whole, minutes / 10000,
                  minutes % 10000);
    return QByteArray(text) + ',' + (degrees < 0 ? negative : positive);
}

QByteArray Framed(const QByteArray& body)
{
    return '$' + body + '*' + Checksum(body) + "\r\n";
}

std::optional<int> Number(QByteArrayView text, int low, int high)
{
    bool ok = false;
    const int value = text.toByteArray().toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

bool AllDigits(QByteArrayView text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "hhmmss" with any fraction after it; a clock takes the whole seconds.
void ReadTime(QByteArrayView field, Reading& reading)
{
    if (field.size() < 6 || !AllDigits(field.first(6)))
        return;
    const auto hour = Number(field.sliced(0, 2), 0, 23);
    const auto minute = Number(field.sliced(2, 2), 0, 59);
    const auto second = Number(field.sliced(4, 2), 0, 60);
    if (hour && minute && second) {
        reading.hour = hour;
        reading.minute = minute;
        reading.second = second;
    }
}

std::optional<double> Degrees(QByteArrayView value, QByteArrayView hemisphere, int degreeDigits,
                              char negative)
{
    if (value.size() <= degreeDigits || hemisphere.size() != 1)
        return std::nullopt;
    bool wholeOk = false;
    bool minutesOk = false;
    const int whole = value.first(degreeDigits).toByteArray().toInt(&wholeOk);
    const double minutes = value.sliced(degreeDigits).toByteArray().toDouble(&minutesOk);
    if (!wholeOk || !minutesOk)
        return std::nullopt;
    const double degrees = whole + minutes / 60;
    return hemisphere[0] == negative ? -degrees : degrees;
}

std::optional<Position> ReadPosition(const QList<QByteArray>& fields, int at)
{
    if (fields.size() < at + 4)
        return std::nullopt;
    const auto latitude = Degrees(fields[at], fields[at + 1], 2, 'S');
    const auto longitude = Degrees(fields[at + 2], fields[at + 3], 3, 'W');
    if (!latitude || !longitude)
        return std::nullopt;
    return Position{*latitude, *longitude, 0};
}

} // namespace

QByteArray SentenceName(Sentence sentence)
{
    switch (sentence) {
    case Sentence::RMC:
        return "RMC";
    case Sentence::ZDA:
        return "ZDA";
    case Sentence::GGA:
        return "GGA";
    }
    return {};
}

std::optional<Sentence> SentenceNamed(QByteArrayView name)
{
    for (const Sentence sentence : {Sentence::RMC, Sentence::ZDA, Sentence::GGA})
        if (name == SentenceName(sentence))
            return sentence;
    return std::nullopt;
}

QByteArray TalkerName(Talker talker)
{
    return talker == Talker::GN ? "GN" : "GP";
}

QByteArray Checksum(QByteArrayView body)
{
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return QByteArray::number(sum, 16).toUpper().rightJustified(2, '0');
}

QByteArray Build(Sentence sentence, Talker talker, const Report& report)
{
    const Moment& m = report.moment;
    const QByteArray time = TimeField(m);
    const Position& p = report.position;
    // A receiver without a fix has no position to give: the fields stay empty.
    const QByteArray position =
        report.fix ? Angle(p.latitude, 2, 'N', 'S') + ',' + Angle(p.longitude, 3, 'E', 'W')
                   : QByteArray(",,,");
    QByteArray body = TalkerName(talker) + SentenceName(sentence) + ',';
    switch (sentence) {
    case Sentence::RMC:
        // Time, status, position, speed over ground (knots), course (none while standing),
        // date ddmmyy, magnetic variation (none), and NMEA 2.3's mode: A autonomous, N no fix.
        body += time + ',' + (report.fix ? 'A' : 'V') + ',' + position + ',' +
                (report.fix ? "0.00" : "") + ",," + Digits(m.day, 2) + Digits(m.month, 2) +
                Digits(m.year % 100, 2) + ",,," + (report.fix ? 'A' : 'N');
        break;
    case Sentence::ZDA:
        // Time, day, month, four-digit year, and the local zone (always UTC here: a clock that
        // is sent its local time is told so by its owner, not by the sentence). ZDA has no
        // status, so a clock that reads it alone takes whatever time it carries: without a fix
        // its time and date stay empty, as a receiver leaves them before it knows the time.
        if (report.fix)
            body += time + ',' + Digits(m.day, 2) + ',' + Digits(m.month, 2) + ',' +
                    Digits(m.year, 4) + ",00,00";
        else
            body += ",,,,00,00";
        break;
    case Sentence::GGA: {
        // Time, position, fix quality (1 a GPS fix, 0 none), satellites in use, horizontal
        // dilution, altitude and geoid separation in metres, no differential age or station.
        char altitude[32];
        std::snprintf(altitude, sizeof altitude, "%.1f", p.altitude);
        body += time + ',' + position + ',' +
                (report.fix ? QByteArray("1,08,1.0,") + altitude + ",M,0.0,M,,"
                            : QByteArray("0,00,99.9,,,,,,"));
        break;
    }
    }
    return Framed(body);
}

Reading Parse(QByteArrayView line)
{
    Reading reading;
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    if (line.isEmpty() || line.front() != '$') {
        reading.error = QStringLiteral("no \"$\" at the start");
        return reading;
    }
    const qsizetype star = line.lastIndexOf('*');
    if (star < 0 || line.size() != star + 3) {
        reading.error = QStringLiteral("no checksum");
        return reading;
    }
    const QByteArrayView body = line.sliced(1, star - 1);
    const QByteArray given = line.sliced(star + 1).toByteArray().toUpper();
    const QByteArray made = Checksum(body);
    if (given != made) {
        reading.error = QStringLiteral("checksum %1, the bytes make %2")
                            .arg(QString::fromLatin1(given), QString::fromLatin1(made));
        return reading;
    }
    const QList<QByteArray> fields = body.toByteArray().split(',');
    if (fields[0].size() != 5) {
        reading.error = QStringLiteral("no talker and kind");
        return reading;
    }
    reading.talker = fields[0].first(2);
    reading.kind = SentenceNamed(fields[0].sliced(2));
    if (!reading.kind)
        return reading;
    const auto field = [&fields](int i) { return i < fields.size() ? fields[i] : QByteArray(); };
    ReadTime(field(1), reading);
    switch (*reading.kind) {
    case Sentence::RMC: {
        reading.valid = field(2) == "A";
        reading.position = ReadPosition(fields, 3);
        const QByteArray date = field(9);
        if (date.size() == 6 && AllDigits(date)) {
            reading.day = Number(date.sliced(0, 2), 1, 31);
            reading.month = Number(date.sliced(2, 2), 1, 12);
            if (const auto yy = Number(date.sliced(4, 2), 0, 99))
                reading.year = 2000 + *yy;
        }
        break;
    }
    case Sentence::ZDA:
        reading.valid = true;
        reading.day = Number(field(2), 1, 31);
        reading.month = Number(field(3), 1, 12);
        if (field(4).size() == 4)
            reading.year = Number(field(4), 1980, 9999);
        break;
    case Sentence::GGA: {
        const auto quality = Number(field(6), 0, 9);
        reading.valid = quality && *quality > 0;
        reading.position = ReadPosition(fields, 2);
        if (reading.position) {
            bool ok = false;
            const double altitude = field(9).toDouble(&ok);
            if (ok)
                reading.position->altitude = altitude;
        }
        break;
    }
    }
    return reading;
}

} // namespace nmea
