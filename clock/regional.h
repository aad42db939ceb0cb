// SPDX-License-Identifier: MIT
// The user's regional settings for time and date texts, and the texts made from them.
//
// Room clock/: owns the settings struct, its derivation from a QLocale and the process-wide copy
// the texts are made from. Calls Qt Core only (QLocale for the settings, QTime/QDate for the
// values); no widgets, no I/O.
//
// Every text is bytes: locale texts (QString) become bytes with toLocal8Bit once, when the
// settings are derived; after that nothing is decoded or encoded again.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <array>

// The settings the time text and the date text are built from. A plain value: copy it, compare
// it, fill it by hand in tests. Texts hold bytes exactly as they will appear; an empty text means
// "the region gives none", and the formatting functions apply the defaults then.
struct RegionalSettings {
    bool twelveHour = false;  // 12-hour clock (hours 1..12 with a marker) instead of 0..23
    bool leadingZero = false; // hours always in two digits
    bool markerFirst = false; // marker before the time instead of after it (12-hour clock only)
    QByteArray morningText;   // marker for hours 0..11; empty means "am"
    QByteArray afternoonText; // marker for hours 12..23; empty means "pm"
    QByteArray timeSeparator; // between hours, minutes, seconds; empty or longer than 1 means ":"
    QByteArray dateSeparator; // what "/" in the picture becomes; empty or longer than 1 means "/"
    QByteArray shortDatePicture;                // see DateText; empty means "m/d/yy"
    std::array<QByteArray, 12> shortMonthNames; // January first; for MMM
    std::array<QByteArray, 12> longMonthNames;  // January first; for MMMM

    bool operator==(const RegionalSettings&) const = default;
};

// The settings as `locale` gives them (Gregorian), derived from its short time and date formats:
// 12-hour when the time format has an AM/PM marker (its side decides the marker's place; the
// marker texts are amText and pmText as the locale gives them), leading zero for hh/HH, the
// separator after the hour field (too long falls back to
// ":" when formatting); the date format with Qt's quoting removed, and the literal between its
// first two fields, trimmed, as the date separator.
RegionalSettings RegionalSettingsFrom(const QLocale& locale);

// The part of RegionalSettingsFrom that reads Qt format strings, for tests and fuzzing: the time
// settings from `timeFormat`, picture and date separator from `dateFormat`, the marker texts from
// `morningText` and `afternoonText` (unchanged). Month names are left empty.
RegionalSettings RegionalSettingsFromFormats(const QString& timeFormat, const QString& dateFormat,
                                             const QString& morningText,
                                             const QString& afternoonText);

// The regional settings as Windows keeps them for the user: each the text GetLocaleInfoEx gives
// for it, unchanged.
struct WindowsRegionalValues {
    QString iTime;         // LOCALE_ITIME: "0" a 12-hour clock, "1" a 24-hour clock
    QString iTLZero;       // LOCALE_ITLZERO: "1" hours with a leading zero
    QString iTimeMarkPosn; // LOCALE_ITIMEMARKPOSN: "1" the marker before the time
    QString s1159;         // LOCALE_S1159: the morning marker
    QString s2359;         // LOCALE_S2359: the afternoon marker
    QString sTime;         // LOCALE_STIME: the time separator
    QString sShortDate;    // LOCALE_SSHORTDATE: the short date picture, literals in '...'
    QString sDate;         // LOCALE_SDATE: the date separator
    std::array<QString, 12> shortMonthNames; // LOCALE_SABBREVMONTHNAME1..12
    std::array<QString, 12> longMonthNames;  // LOCALE_SMONTHNAME1..12
};

// The settings from Windows' own values: the five time settings as they stand (never the
// region's time picture), the short date picture with its quoting removed, and the region's date
// separator. Texts become bytes with toLocal8Bit (the ANSI code page there).
RegionalSettings RegionalSettingsFromWindows(const WindowsRegionalValues& values);

// The time text: [marker ' '] hour sep mm sep ss [' ' marker], the marker on a 12-hour clock only
// (hours 12, 1..11; morning text for 0..11). No milliseconds. An invalid time gives an empty text.
QByteArray TimeText(const RegionalSettings& settings, const QTime& time);

// The date text: the short date picture read byte by byte, letters in either case. A run of the
// same letter is one field:
//   d  day, no leading zero      dd (and longer runs)   day in two digits
//   m  month, no leading zero    mm  month in two digits
//   mmm  short month name        mmmm (and longer runs)   long month name
//   y, yy  last two digits of the year   yyy, yyyy (and longer runs)  year, at least four digits
// Each "/" becomes the date separator; every other byte is copied unchanged. There are no
// weekday names: "ddd" is the day in two digits, like dd. Years before 1000 are padded to four
// digits; years before 1 start with "-". An invalid date gives an empty text.
QByteArray DateText(const RegionalSettings& settings, const QDate& date);

// The user's settings as the system keeps them: on Windows its regional settings
// (GetLocaleInfoEx, regional_windows.cpp), elsewhere RegionalSettingsFrom(QLocale::system()).
RegionalSettings SystemRegionalSettings();

// The process-wide settings behind CurrentTimeText and CurrentDateText, read from the system
// (SystemRegionalSettings) on first use. Window thread only; no locks. ReadRegionalSettings reads
// them again (at start and on QEvent::LocaleChange); UseRegionalSettings replaces them until the
// next read.
void ReadRegionalSettings();
void UseRegionalSettings(const RegionalSettings& settings);
// The current settings; the reference stays valid, its value changes with the next read or use.
const RegionalSettings& CurrentRegionalSettings();
