// SPDX-License-Identifier: MIT
#include "sync/history.h"

#include "sync/texts.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace companion
{

namespace
{

// Turns clock measurements into history lines and back, and derives the clock's drift from them.
// HistoryFile maps a clock's name to its file; RecordLine and ParseRecord are the two directions
// of one line format, so a change to either must keep the other working. ReadHistory passes the
// file's lines through ParseRecord in file order, FitDrift relies on that order to find the
// readings since the clock was last set, and DriftLine words the result. No state is kept between
// calls, and the current time is passed in. An action missing from the list below makes its line
// unreadable.
const QByteArrayList kActions = {"read", "quick", "verify", "sync", "unanswered", "refused"};
constexpr double kSecondsPerDay = 86400;

bool IsReading(const QByteArray& action)
{
    return action == "read" || action == "quick" || action == "verify";
}

// A command that may have set the clock: the readings before it are of another setting.
bool MaySet(const QByteArray& action)
{
    // "refused" is left out because nothing was sent: the readings before it still describe the
    // same setting and stay in the fit.
    return action == "sync" || action == "unanswered";
}

// Each unit starts at two of itself, so 119 s stays "119.0 s" while 390 s becomes "6.5 min".
QByteArray Duration(double seconds)
{
    if (seconds < 120)
        return QByteArray::number(seconds, 'f', 1) + " s";
    if (seconds < 120 * 60)
        return QByteArray::number(seconds / 60, 'f', 1) + " min";
    if (seconds < 48 * 3600)
        return QByteArray::number(seconds / 3600, 'f', 1) + " h";
    return QByteArray::number(seconds / kSecondsPerDay, 'f', 1) + " days";
}

// "0.061 s fast", "1.250 s slow", "on time".
QByteArray Offset(double seconds)
{
    const QByteArray amount = QByteArray::number(std::abs(seconds), 'f', 3);
    // Compared after rounding, so that 0.0004 s reads "on time" and not "0.000 s fast".
    if (amount == "0.000")
        return "on time";
    return amount + (seconds < 0 ? " s slow" : " s fast");
}

} // namespace

QByteArray RecordLine(const Record& record)
{
    return record.utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toLatin1() +
           '\t' + QByteArray::number(record.offset, 'f', 4) + '\t' +
           QByteArray::number(record.uncertainty, 'f', 4) + '\t' + record.action + '\t' +
           (record.computerBound ? QByteArray::number(*record.computerBound, 'f', 4)
                                 : QByteArray("-"));
}

std::optional<Record> ParseRecord(const QByteArray& line)
{
    // simplified() turns tabs into single spaces and drops a carriage return at the end, so lines
    // an editor has re-spaced still parse.
    const QByteArrayList fields = line.simplified().split(' ');
    // Four fields before the computer's error was kept, five since.
    if ((fields.size() != 4 && fields.size() != 5) || !fields[0].endsWith('Z'))
        return std::nullopt;
    Record record;
    record.utc = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODateWithMs);
    bool offsetOk = false;
    bool uncertaintyOk = false;
    record.offset = fields[1].toDouble(&offsetOk);
    record.uncertainty = fields[2].toDouble(&uncertaintyOk);
    record.action = fields[3];
    if (fields.size() == 5 && fields[4] != "-") {
        bool boundOk = false;
        record.computerBound = fields[4].toDouble(&boundOk);
        if (!boundOk || !std::isfinite(*record.computerBound) || *record.computerBound < 0)
            return std::nullopt;
    }
    if (!record.utc.isValid() || !offsetOk || !uncertaintyOk || !std::isfinite(record.offset) ||
        !std::isfinite(record.uncertainty) || record.uncertainty < 0 ||
        !kActions.contains(record.action))
        return std::nullopt;
    record.utc = record.utc.toUTC();
    return record;
}

QString HistoryFile(const QString& folder, const QString& clockName)
{
    QString name = clockName;
    // "%" has to go first, or the "%" of a fresh "%2F" would be escaped again. "/dev/ttyUSB0"
    // becomes "%2Fdev%2FttyUSB0".
    name.replace(u'%', QStringLiteral("%25")).replace(u'/', QStringLiteral("%2F"));
    name = SystemFileName(std::move(name));
    if (name.startsWith(u'.'))
        name.replace(0, 1, QStringLiteral("%2E"));
    return folder + u'/' + name + QStringLiteral(".tsv");
}

QByteArray HistoryNote(const QString& clockName)
{
    return "# glowtick-sync history of " + clockName.toUtf8() +
           ": UTC time, clock minus computer (s), uncertainty (s), what was done, computer's "
           "maximum error (s)\n";
}

History ReadHistory(const QString& file)
{
    History history;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        // A missing file is no error: a clock without a history gives an empty one.
        if (in.exists())
            history.error = in.errorString();
        return history;
    }
    QByteArrayList lines = in.readAll().split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        if (const auto record = ParseRecord(line)) {
            history.records.append(*record);
            continue;
        }
        // i counts notes and blank lines too, so i + 1 is the line an editor shows.
        history.warnings.append(QStringLiteral("%1 line %2 is not a record, skipped: %3")
                                    .arg(file)
                                    .arg(i + 1)
                                    .arg(QString::fromLatin1(Printable(line.left(80)))));
    }
    return history;
}

std::optional<Drift> FitDrift(const QList<Record>& records, const QDateTime& now)
{
    // Starts just past the last record that may have set the clock; when that is the final record,
    // no readings remain and there is no fit.
    qsizetype from = 0;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (MaySet(records[i].action))
            from = i + 1;
    }
    QList<Record> readings;
    for (qsizetype i = from; i < records.size(); ++i) {
        if (IsReading(records[i].action))
            readings.append(records[i]);
    }
    if (readings.size() < 2)
        return std::nullopt;
    const QDateTime origin = readings.constFirst().utc;
    double sw = 0, sx = 0, sy = 0;
    double first = 0, last = 0;
    const Record* firstRecord = &readings.constFirst();
    const Record* lastRecord = &readings.constFirst();
    for (const Record& r : readings) {
        const double x = double(origin.msecsTo(r.utc)) / 1000.0;
        // An uncertainty of 0 would divide by zero in the weight; the floor of 0.1 ms, the last
        // decimal RecordLine keeps, caps the weight at 1e8.
        const double u = std::max(r.uncertainty, 1e-4);
        const double w = 1 / (u * u);
        sw += w;
        sx += w * x;
        sy += w * r.offset;
        // Tested against the old extremes, so this must come before first and last are updated.
        // Times can run backwards if the computer's clock was set back, so the ends are searched
        // for, not taken from the list's order.
        if (x < first)
            firstRecord = &r;
        if (x > last)
            lastRecord = &r;
        first = std::min(first, x);
        last = std::max(last, x);
    }
    const double mx = sx / sw;
    const double my = sy / sw;
    double sxx = 0, sxy = 0;
    for (const Record& r : readings) {
        // Times are taken from the weighted mean, which makes the slope simply sxy / sxx. Readings
        // of 0 s at 0 s and 0.2 s at 100 s, both ±0.001 s, give mx 50, my 0.1, sxx 5e9, sxy 1e7: a
        // rate of 0.002, or 172.8 s/day.
        const double x = double(origin.msecsTo(r.utc)) / 1000.0 - mx;
        const double u = std::max(r.uncertainty, 1e-4);
        const double w = 1 / (u * u);
        sxx += w * x * x;
        sxy += w * x * (r.offset - my);
    }
    // Readings all at one instant have no slope, and the span divides below.
    if (sxx <= 0 || last - first <= 0)
        return std::nullopt;
    Drift drift;
    drift.readings = int(readings.size());
    drift.spanSeconds = last - first;
    drift.rate = sxy / sxx;
    // The ends of the baseline decide the rate's bound: each may be off by its own ±, and,
    // against true time, by the computer's error then.
    drift.rateBound = (firstRecord->uncertainty + lastRecord->uncertainty) / drift.spanSeconds;
    // One unknown end leaves the bound against true time unset, since no number could be vouched
    // for.
    if (firstRecord->computerBound && lastRecord->computerBound)
        drift.trueRateBound =
            drift.rateBound +
            (*firstRecord->computerBound + *lastRecord->computerBound) / drift.spanSeconds;
    const double nowX = double(origin.msecsTo(now)) / 1000.0;
    drift.offsetNow = my + drift.rate * (nowX - mx);
    // The rate's sign picks which limit is reached, +1 or -1. At 0.22 s and a rate of 0.002 that
    // is (1 - 0.22) / 0.002 = 390 s; at -0.5 s and 0.001 the clock first passes zero, so 1500 s. A
    // rate of exactly 0 leaves the value unset.
    if (std::abs(drift.offsetNow) >= 1)
        drift.secondOffIn = 0;
    else if (drift.rate != 0)
        drift.secondOffIn = ((drift.rate > 0 ? 1.0 : -1.0) - drift.offsetNow) / drift.rate;
    return drift;
}

QByteArray DriftLine(const QString& clockName, const Drift& drift, const QDateTime& now)
{
    // The word carries the sign, so the figures below are absolute values.
    const QByteArray way = drift.rate < 0 ? " slow" : " fast";
    QByteArray line =
        clockName.toUtf8() + ": " +
        QByteArray::number(std::abs(drift.rate) * kSecondsPerDay, 'f', 3) + " s/day" + way + " (" +
        QByteArray::number(std::abs(drift.rate) * 1e6, 'f', 1) + " ppm \xc2\xb1" +
        QByteArray::number(drift.rateBound * 1e6, 'f', 1) + " ppm; against true time " +
        (drift.trueRateBound
             ? "\xc2\xb1" + QByteArray::number(*drift.trueRateBound * 1e6, 'f', 1) + " ppm"
             : QByteArray("unknown")) +
        "), from " + QByteArray::number(drift.readings) + " readings over " +
        Duration(drift.spanSeconds) + "; now " + Offset(drift.offsetNow);
    // Unset means never and 0 means already; this test has to precede the dereferences below.
    if (!drift.secondOffIn)
        return line + ", never a second off at this rate";
    if (*drift.secondOffIn <= 0)
        return line + ", already a second off";
    // A tiny rate can give a time too large for qint64 milliseconds; the cap of 1e13 s, 1e16 ms,
    // keeps the conversion in range. The duration in the text stays uncapped.
    const QDateTime when = now.addMSecs(qint64(std::min(*drift.secondOffIn, 1e13) * 1000));
    return line + ", a second off in " + Duration(*drift.secondOffIn) + " (around " +
           when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toLatin1() + ")";
}

} // namespace companion
