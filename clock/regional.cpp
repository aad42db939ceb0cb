// SPDX-License-Identifier: MIT
#include "clock/regional.h"

#include <QList>

#include <cstdlib>

namespace
{

// One piece of a Qt date/time format: a field (a run of one format letter, e.g. "HH", "AP") or
// literal text with Qt's quoting already removed.
struct FormatPiece {
    QChar m_letter; // null for literal text
    QString m_text; // the field's letters as written, or the literal text
};

bool IsQtFieldLetter(QChar c)
{
    return QStringView(u"dMyhHmszaAt").contains(c);
}

// Splits a Qt format the way QLocale reads it: '...' is literal, '' is one quote (inside or
// outside a quoted literal), an unterminated quote runs to the end, a marker is a or A
// optionally followed by p or P, and every other field is a run of the same letter.
QList<FormatPiece> FormatPieces(const QString& format)
{
    QList<FormatPiece> pieces;
    auto literal = [&pieces](QChar c) {
        // Neighbouring literal characters join one piece, quoted or not, so a new piece starts
        // only at the beginning or after a field. "h:mm AP" becomes h, ":", mm, " ", AP.
        if (pieces.isEmpty() || !pieces.back().m_letter.isNull())
            pieces.append(FormatPiece{});
        pieces.back().m_text.append(c);
    };
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            // A doubled quote is tested before an opening one, otherwise '' would open and close
            // an empty literal and the quote would be lost.
            if (i + 1 < format.size() && format.at(i + 1) == u'\'') {
                literal(c);
                i += 2;
                continue;
            }
            for (++i; i < format.size(); ++i) {
                if (format.at(i) != u'\'') {
                    literal(format.at(i));
                } else if (i + 1 < format.size() && format.at(i + 1) == u'\'') {
                    literal(u'\'');
                    ++i;
                } else {
                    break;
                }
            }
            // After an unterminated quote i already equals the size and ends one past it, so the
            // outer loop has to test with < and not with !=.
            ++i; // the closing quote
            continue;
        }
        if (!IsQtFieldLetter(c)) {
            literal(c);
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        if (c == u'a' || c == u'A') {
            // A marker takes one letter and at most one p, so it does not run on as other fields
            // do: "aa" is two markers, "hh" one hour field.
            if (end < format.size() && (format.at(end) == u'p' || format.at(end) == u'P'))
                ++end;
        } else {
            while (end < format.size() && format.at(end) == c)
                ++end;
        }
        pieces.append(FormatPiece{c, format.mid(i, end - i)});
        i = end;
    }
    return pieces;
}

bool IsDateField(const FormatPiece& piece)
{
    return piece.m_letter == u'd' || piece.m_letter == u'M' || piece.m_letter == u'y';
}

// The literal text that follows piece `index` up to the next field.
QString LiteralAfter(const QList<FormatPiece>& pieces, qsizetype index)
{
    QString text;
    for (qsizetype i = index + 1; i < pieces.size() && pieces.at(i).m_letter.isNull(); ++i)
        text += pieces.at(i).m_text;
    return text;
}

void ReadTimeFormat(RegionalSettings& settings, const QString& timeFormat,
                    const QString& morningText, const QString& afternoonText)
{
    const QList<FormatPiece> pieces = FormatPieces(timeFormat);
    qsizetype hour = -1;
    qsizetype marker = -1;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QChar letter = pieces.at(i).m_letter;
        if (hour < 0 && (letter == u'h' || letter == u'H'))
            hour = i;
        if (marker < 0 && (letter == u'a' || letter == u'A'))
            marker = i;
    }
    // The marker alone decides between twelve and twenty-four hours, not h against H. "h:mm AP"
    // gives twelveHour true, leadingZero false, markerFirst false and the separator ":"; "HH.mm"
    // gives false, true, false and ".".
    settings.twelveHour = marker >= 0;
    settings.leadingZero = hour >= 0 && pieces.at(hour).m_text.size() >= 2;
    settings.markerFirst = marker >= 0 && hour >= 0 && marker < hour;
    // Without an hour field timeSeparator keeps its initial value. The literal is stored whole,
    // even when longer than a byte; TimeText decides whether it can be used.
    if (hour >= 0)
        settings.timeSeparator = LiteralAfter(pieces, hour).toLocal8Bit();

    // The marker texts are the region's own, letter for letter: how the picture spells its
    // marker field (AP, ap) says where the marker stands, never its case.
    settings.morningText = morningText.toLocal8Bit();
    settings.afternoonText = afternoonText.toLocal8Bit();
}

void ReadDateFormat(RegionalSettings& settings, const QString& dateFormat)
{
    const QList<FormatPiece> pieces = FormatPieces(dateFormat);
    QString picture;
    for (const FormatPiece& piece : pieces)
        picture += piece.m_text;
    settings.shortDatePicture = picture.toLocal8Bit();

    // The separator is the literal between the first date field and the next field, provided that
    // is a date field too. In "d. M. yyyy" first is 0 and second is 2, and ". " is trimmed to ".".
    // With fewer than two date fields dateSeparator stays as it was.
    qsizetype first = 0;
    while (first < pieces.size() && !IsDateField(pieces.at(first)))
        ++first;
    qsizetype second = first + 1;
    while (second < pieces.size() && pieces.at(second).m_letter.isNull())
        ++second;
    if (second < pieces.size() && IsDateField(pieces.at(second)))
        settings.dateSeparator = LiteralAfter(pieces, first).trimmed().toLocal8Bit();
}

// A setting that must be a single byte, or its default.
QByteArray SingleByteOr(const QByteArray& text, const char* fallback)
{
    // The size is counted in bytes after conversion to the local 8-bit encoding, so one character
    // that takes several bytes there, as a narrow no-break space does in UTF-8, gives the fallback
    // too.
    return text.size() == 1 ? text : QByteArray(fallback);
}

QByteArray TextOr(const QByteArray& text, const char* fallback)
{
    return text.isEmpty() ? QByteArray(fallback) : text;
}

QByteArray Digits(qint64 value, qsizetype width)
{
    // rightJustified pads but does not cut: 7 at width 2 is "07", while 2026 at width 2 stays
    // "2026", so YearText takes the remainder by 100 first.
    return QByteArray::number(value).rightJustified(width, '0');
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// QDate accepts every int as a year, INT_MIN included, so the magnitude needs 64 bits.
QByteArray YearText(int year, bool fourDigits)
{
    const qint64 magnitude = std::abs(qint64{year});
    if (!fourDigits)
        return Digits(magnitude % 100, 2);
    return (year < 0 ? "-" : "") + Digits(magnitude, 4);
}

RegionalSettings& Current()
{
    // Filled from the system on the first call from anywhere, so no start-up call is needed.
    // ReadRegionalSettings and UseRegionalSettings assign to this same object.
    static RegionalSettings current = SystemRegionalSettings();
    return current;
}

} // namespace

RegionalSettings RegionalSettingsFromFormats(const QString& timeFormat, const QString& dateFormat,
                                             const QString& morningText,
                                             const QString& afternoonText)
{
    RegionalSettings settings;
    ReadTimeFormat(settings, timeFormat, morningText, afternoonText);
    ReadDateFormat(settings, dateFormat);
    return settings;
}

RegionalSettings RegionalSettingsFrom(const QLocale& locale)
{
    RegionalSettings settings = RegionalSettingsFromFormats(locale.timeFormat(QLocale::ShortFormat),
                                                            locale.dateFormat(QLocale::ShortFormat),
                                                            locale.amText(), locale.pmText());
    for (int month = 1; month <= 12; ++month) {
        settings.shortMonthNames[month - 1] =
            locale.monthName(month, QLocale::ShortFormat).toLocal8Bit();
        settings.longMonthNames[month - 1] =
            locale.monthName(month, QLocale::LongFormat).toLocal8Bit();
    }
    return settings;
}

QByteArray TimeText(const RegionalSettings& settings, const QTime& time)
{
    if (!time.isValid())
        return {};
    const QByteArray separator = SingleByteOr(settings.timeSeparator, ":");
    // Chosen from the 24-hour value, before the hour is folded to twelve below and the half of the
    // day can no longer be told.
    const QByteArray marker = time.hour() < 12 ? TextOr(settings.morningText, "am")
                                               : TextOr(settings.afternoonText, "pm");
    int hour = time.hour();
    // Hours 0 and 12 both show as 12, the others as their remainder: 00:05:09 becomes "12:05:09
    // am" with the fallback texts and no leading zero, and hour 13 becomes 1.
    if (settings.twelveHour && hour % 12 == 0)
        hour = 12;
    else if (settings.twelveHour)
        hour %= 12;

    QByteArray text;
    if (settings.twelveHour && settings.markerFirst)
        text.append(marker).append(' ');
    text.append(Digits(hour, settings.leadingZero ? 2 : 1));
    text.append(separator).append(Digits(time.minute(), 2));
    text.append(separator).append(Digits(time.second(), 2));
    if (settings.twelveHour && !settings.markerFirst)
        text.append(' ').append(marker);
    return text;
}

QByteArray DateText(const RegionalSettings& settings, const QDate& date)
{
    if (!date.isValid())
        return {};
    const QByteArray picture = TextOr(settings.shortDatePicture, "m/d/yy");
    const QByteArray separator = SingleByteOr(settings.dateSeparator, "/");
    const qsizetype month = date.month() - 1;

    QByteArray text;
    qsizetype i = 0;
    while (i < picture.size()) {
        const char letter = Lower(picture.at(i));
        if (letter != 'd' && letter != 'm' && letter != 'y') {
            // Only "/" stands for the separator; any other such character, a dot for instance, is
            // copied from the picture. With the separator "-", "dd/MM/yyyy" gives "17-12-2026" for
            // 17 December 2026.
            if (picture.at(i) == '/')
                text.append(separator);
            else
                text.append(picture.at(i));
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (i + run < picture.size() && Lower(picture.at(i + run)) == letter)
            ++run;
        i += run;
        // The run length picks the form: for December, M and MM give "12", MMM the short name and
        // longer runs the long one; for a year, yy gives two digits and yyy or more at least four.
        if (letter == 'd')
            text.append(Digits(date.day(), run >= 2 ? 2 : 1));
        else if (letter == 'y')
            text.append(YearText(date.year(), run >= 3));
        else if (run <= 2)
            text.append(Digits(date.month(), run));
        else if (run == 3)
            text.append(settings.shortMonthNames.at(month));
        else
            text.append(settings.longMonthNames.at(month));
    }
    return text;
}

RegionalSettings RegionalSettingsFromWindows(const WindowsRegionalValues& values)
{
    RegionalSettings settings;
    ReadDateFormat(settings, values.sShortDate);
    // Has to follow ReadDateFormat, which may set dateSeparator from the picture's literal; the
    // region's own sDate wins.
    settings.dateSeparator = values.sDate.toLocal8Bit();
    // Only "0" means twelve hours; any other text, an empty one included, gives twenty-four. The
    // two flags below likewise need exactly "1" after trimming.
    settings.twelveHour = values.iTime.trimmed() == QLatin1String("0");
    settings.leadingZero = values.iTLZero.trimmed() == QLatin1String("1");
    settings.markerFirst = values.iTimeMarkPosn.trimmed() == QLatin1String("1");
    settings.morningText = values.s1159.toLocal8Bit();
    settings.afternoonText = values.s2359.toLocal8Bit();
    settings.timeSeparator = values.sTime.toLocal8Bit();
    for (std::size_t month = 0; month < 12; ++month) {
        settings.shortMonthNames[month] = values.shortMonthNames[month].toLocal8Bit();
        settings.longMonthNames[month] = values.longMonthNames[month].toLocal8Bit();
    }
    return settings;
}

// Replaces whatever UseRegionalSettings had put in place.
void ReadRegionalSettings()
{
    Current() = SystemRegionalSettings();
}

void UseRegionalSettings(const RegionalSettings& settings)
{
    Current() = settings;
}

// The reference is to the shared object itself: a later ReadRegionalSettings or
// UseRegionalSettings changes what its holder sees, so copy the settings to keep them.
const RegionalSettings& CurrentRegionalSettings()
{
    return Current();
}
