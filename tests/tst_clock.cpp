// SPDX-License-Identifier: MIT
// The clock messages: commands, reply judging and log lines, regional time and date texts, the
// settings derived from real Qt locales, and how a log line's bytes are shown.
#include "clock/logtext.h"
#include "clock/messages.h"
#include "clock/regional.h"
#include "tests/support/regions.h"

#include <QCoreApplication>
#include <QSet>
#include <QTest>

#include <limits>

using testing::Dotted24;
using testing::EnglishMonths;

namespace
{

// The computer's time here differs from every clock reply in the tables (09:30:15 against 9:05:07
// PM), so a line with its two fields swapped cannot pass. The date has the same text as the reply
// c190608, so the row with c311299 is the one that tells the two date fields apart.
const QByteArray kSysTime("9:05:07 PM");
const QByteArray kSysDate("19.06.2008");

// The expected lines, written out as they must read, around the clock's field.
QByteArray TimeLine(const QByteArray& clock)
{
    // The time line puts four blanks inside each pair of brackets and closes with a CR. Both are
    // part of the comparison, and ShownLogLine later leaves that last CR out.
    return "Nixie  Time   <<    " + clock + "    >> ,    Sys Time:   <<    " + kSysTime +
           "    >>\r";
}

// The date line has two blanks inside the brackets where the time line has four, so the two
// helpers cannot share one template.
QByteArray DateLine(const QByteArray& clock)
{
    return "Nixie  Date   <<  " + clock + "  >> ,    Sys Date:   <<  " + kSysDate + "  >>\r";
}

// These two lines carry no closing CR, unlike the time and date lines. They are compared byte for
// byte, so the spelling, the double blank and the number of dashes must stay as they are: 72 bytes
// here and 65 in the next.
const QByteArray kAck("---------------  Nixie Clock Syncronization Succesfull -----------------");
const QByteArray kInvalid("-------------------- !!!Read invalid Data!!! --------------------");

// The size is given by hand because QByteArray built from a bare C string stops at the first zero
// byte. It must count the zero bytes inside the literal, but not the terminating one.
QByteArray Bytes(const char* data, qsizetype size)
{
    return QByteArray(data, size);
}

// Day 19 cannot pass for a month, so swapped fields show at once, and the one-digit month shows
// whether a zero was put in front.
const QDate kJune19(2008, 6, 19);

// A region's text as the settings hold it: the tables write it in UTF-8, the system's local
// 8-bit encoding on Linux; on Windows that encoding is the ANSI code page.
QByteArray Local8Bit(const QByteArray& utf8)
{
    return QString::fromUtf8(utf8).toLocal8Bit();
}

// All three fields have one digit. Minutes and seconds must still read 05 and 07, while the hour
// reads 9 or 09 depending on the settings.
const QTime k090507(9, 5, 7);

} // namespace

// Qt Test pairs a slot with the slot of the same name ending in _data: it builds the table first,
// then runs the test once per row. QFETCH finds a column by its name and type, so both must match
// addColumn exactly. The current regional settings are shared by the whole process, so a test that
// replaces them has to put them back for the tests after it.
class TestClock : public QObject
{
    Q_OBJECT

private slots:
    void replyLineJudgesByFirstByte_data();
    void replyLineJudgesByFirstByte();
    void replyLinesAreByteExact();
    void replyLineUsesCurrentTexts();
    void syncCommandIsSentAsBuilt_data();
    void syncCommandIsSentAsBuilt();
    void syncCommandKeepsEveryByte();
    void timeTextFollowsClockSettings_data();
    void timeTextFollowsClockSettings();
    void timeTextDefaults_data();
    void timeTextDefaults();
    void dateTextFollowsPicture_data();
    void dateTextFollowsPicture();
    void settingsFromLocale_data();
    void settingsFromLocale();
    void markerTextsAsTheRegionWritesThem_data();
    void markerTextsAsTheRegionWritesThem();
    void settingsFromQtFormats_data();
    void settingsFromQtFormats();
    void settingsFromWindowsValues_data();
    void settingsFromWindowsValues();
    void currentSettingsAreReadAndReplaced();
#ifndef Q_OS_WIN
    // The UTF-8 locale's reading; Windows' code pages are tst_windows' (tests/windows/).
    void logTextKeepsEveryByteApart_data();
    void logTextKeepsEveryByteApart();
    void logTextGivesEachLoneByteItsOwnCharacter();
#endif
    void shownLogLineStaysOneLine_data();
    void shownLogLineStaysOneLine();
};

// The first byte alone picks the kind of line: b for time, c for date, k for the acknowledgement,
// anything else invalid, and so is no byte at all. For b and c the six bytes after it fill three
// fields of two, whatever their values. Bytes that did not come are shown as question marks, and
// bytes past the seventh are ignored.
void TestClock::replyLineJudgesByFirstByte_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("time reply") << QByteArray("b093015") << TimeLine("09:30:15");
    QTest::newRow("date reply") << QByteArray("c190608") << DateLine("19.06.2008");
    // The clock sends two year digits and the line puts a literal 20 before them, so 99 reads 2099
    // and never 1999.
    QTest::newRow("date century always 20") << QByteArray("c311299") << DateLine("31.12.2099");
    QTest::newRow("ack") << QByteArray("k") << kAck;
    QTest::newRow("ack with trailing text") << QByteArray("kb093015 anything\r\n") << kAck;
    QTest::newRow("ack with zero byte") << Bytes("k\0c", 3) << kAck;
    QTest::newRow("capital B") << QByteArray("B093015") << kInvalid;
    QTest::newRow("capital C") << QByteArray("C190608") << kInvalid;
    QTest::newRow("capital K") << QByteArray("K") << kInvalid;
    // A second reply that arrives in the same piece is dropped: the line takes bytes 1 to 6
    // (093015), and the c after them is not looked at as a tag.
    QTest::newRow("time then date in one piece")
        << QByteArray("b093015c190608") << TimeLine("09:30:15");
    QTest::newRow("date then time in one piece")
        << QByteArray("c190608b093015") << DateLine("19.06.2008");
    QTest::newRow("x") << QByteArray("x09:05:07,19.06.2008y") << kInvalid;
    QTest::newRow("y") << QByteArray("y") << kInvalid;
    QTest::newRow("comma") << QByteArray(",093015") << kInvalid;
    // When a reply is split, its second half is judged as a reply of its own. Here 015 starts with
    // a digit, which is no tag, while the first half, b0930, gives a time line with the seconds
    // missing.
    QTest::newRow("digit: second half of a split reply") << QByteArray("015") << kInvalid;
    QTest::newRow("zero byte first") << Bytes("\0b093015", 8) << kInvalid;
    QTest::newRow("byte above 127 first") << QByteArray("\xe2\x80\x9c") << kInvalid;
    QTest::newRow("empty") << QByteArray() << kInvalid;
    // The literal is cut after its zero bytes because a digit right behind \0 would be read as
    // part of one octal escape: "\03" is a single byte. The seven bytes are b, 0, zero, 3, zero,
    // 1, 5, and the expected field puts colons after the second and the fourth byte that follow
    // the tag.
    QTest::newRow("zero bytes inside time") << Bytes("b0\0"
                                                     "3\0"
                                                     "15",
                                                     7)
                                            << TimeLine(Bytes("0\0:3\0:15", 8));
    QTest::newRow("only zero bytes after tag")
        << Bytes("c\0\0\0\0\0\0", 7) << DateLine(Bytes("\0\0.\0\0.20\0\0", 10));
    // The fields are cut by bytes and not by characters. The pair c3 a9 would be one letter in
    // UTF-8, yet c3 ends the month and a9 begins the year, with ".20" between them.
    QTest::newRow("bytes above 127 inside date")
        << QByteArray("c\xff\x80\xe4\xc3\xa9\x7f") << DateLine("\xff\x80.\xe4\xc3.20\xa9\x7f");
    QTest::newRow("letters and controls shown as they came")
        << QByteArray("bab\r\ncd") << TimeLine("ab:\r\n:cd");
    QTest::newRow("short: tag only") << QByteArray("b") << TimeLine("??:??:??");
    QTest::newRow("short: first half of a split reply")
        << QByteArray("b0930") << TimeLine("09:30:??");
    QTest::newRow("short: one missing") << QByteArray("b09301") << TimeLine("09:30:1?");
    QTest::newRow("short: date") << QByteArray("c19") << DateLine("19.??.20??");
    // A zero byte that was received counts as received. It stays in the hour field, and the
    // question marks begin only where the received bytes end.
    QTest::newRow("short: zero byte at the end")
        << Bytes("b0\0", 3) << TimeLine(Bytes("0\0:??:??", 8));
}

// The time source is asked only for a time reply and the date source only for a date reply.
void TestClock::replyLineJudgesByFirstByte()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, line);
    int timeCalls = 0;
    int dateCalls = 0;
    // The two sources are passed as callables, so the counters can show which of them was asked.
    // An acknowledgement or an invalid reply must ask neither.
    const QByteArray got = ReplyLine(
        received,
        [&] {
            ++timeCalls;
            return kSysTime;
        },
        [&] {
            ++dateCalls;
            return kSysDate;
        });
    QCOMPARE(got, line);
    // An empty reply has no first byte, and QByteArray::at(0) must not be called on it. The zero
    // stands in as a tag that is neither b nor c, so both expected counts are 0.
    const char tag = received.isEmpty() ? '\0' : received.at(0);
    QCOMPARE(timeCalls, tag == 'b' ? 1 : 0);
    QCOMPARE(dateCalls, tag == 'c' ? 1 : 0);
}

// The expected lines are written out in full here and do not go through TimeLine and DateLine, so
// a slip in those helpers cannot hide the same slip in ReplyLine.
void TestClock::replyLinesAreByteExact()
{
    // The sources' texts go into the line as they are. The date is given as 6/19/2008 beside the
    // clock's dotted 19.06.2008 to show that it is not brought into the clock's form.
    const auto time = [] { return QByteArray("09:30:17"); };
    const auto date = [] { return QByteArray("6/19/2008"); };
    QCOMPARE(
        ReplyLine("b093015", time, date),
        QByteArray("Nixie  Time   <<    09:30:15    >> ,    Sys Time:   <<    09:30:17    >>\r"));
    QCOMPARE(ReplyLine("c190608", time, date),
             QByteArray("Nixie  Date   <<  19.06.2008  >> ,    Sys Date:   <<  6/19/2008  >>\r"));
    QCOMPARE(ReplyLine("k", time, date).size(), 72);
    QCOMPARE(ReplyLine("?", time, date).size(), 65);
    // These two comparisons tie the exported constants to what ReplyLine returns, so other code
    // may compare a line with the constant instead of repeating the text.
    QCOMPARE(ReplyLine("k", time, date), SyncAcknowledgedLine);
    QCOMPARE(ReplyLine("?", time, date), InvalidDataLine);
    // The read command is a single byte, the same letter that later tags a time reply.
    QCOMPARE(ReadCommand, QByteArray("b"));
}

// Without sources the line shows the computer's clock by the current settings. The clock may
// tick between reading it here and inside ReplyLine, so either neighbouring second is right.
void TestClock::replyLineUsesCurrentTexts()
{
    // The settings are put back before the first check below. A failing QVERIFY returns from the
    // function at once, so a restore placed after the checks would be skipped and the changed
    // settings would leak into later tests.
    const RegionalSettings saved = CurrentRegionalSettings();
    RegionalSettings s = Dotted24("yyyy-mm-dd");
    // A 12-hour clock with its own marker texts differs from the fi_FI region that main() sets up,
    // which has a 24-hour clock. The line can therefore match only if ReplyLine really uses the
    // settings put in force here.
    s.twelveHour = true;
    s.morningText = "vorm.";
    s.afternoonText = "nachm.";
    UseRegionalSettings(s);

    // The computer's clock is read before and after the two calls, and a result may match either
    // reading. If the first reading is 10:00:00 and the second 10:00:01, a line showing either one
    // passes. The date gets a pair of its own because midnight may fall between the readings.
    const QTime timeBefore = QTime::currentTime();
    const QByteArray timeLine = ReplyLine("b093015");
    const QByteArray timeText = CurrentTimeText();
    const QTime timeAfter = QTime::currentTime();
    const QDate dateBefore = QDate::currentDate();
    const QByteArray dateLine = ReplyLine("c190608");
    const QByteArray dateText = CurrentDateText();
    const QDate dateAfter = QDate::currentDate();
    UseRegionalSettings(saved);

    // TimeLine cannot be used here because it always writes the fixed kSysTime. This one takes the
    // text that the computer's clock should have given.
    const auto timeLineAt = [](const QByteArray& text) {
        return "Nixie  Time   <<    09:30:15    >> ,    Sys Time:   <<    " + text + "    >>\r";
    };
    const auto dateLineAt = [](const QByteArray& text) {
        return "Nixie  Date   <<  19.06.2008  >> ,    Sys Date:   <<  " + text + "  >>\r";
    };
    // QVERIFY2 prints the line that was built when neither second matches; plain QVERIFY would
    // show no more than the condition.
    QVERIFY2(timeLine == timeLineAt(TimeText(s, timeBefore)) ||
                 timeLine == timeLineAt(TimeText(s, timeAfter)),
             timeLine.constData());
    QVERIFY(timeText == TimeText(s, timeBefore) || timeText == TimeText(s, timeAfter));
    QVERIFY2(dateLine == dateLineAt(DateText(s, dateBefore)) ||
                 dateLine == dateLineAt(DateText(s, dateAfter)),
             dateLine.constData());
    QVERIFY(dateText == DateText(s, dateBefore) || dateText == DateText(s, dateAfter));
}

// The command is x, the time text, a comma, the date text and y. The second row shows that a blank
// and a marker inside the time text pass through unchanged.
void TestClock::syncCommandIsSentAsBuilt_data()
{
    QTest::addColumn<RegionalSettings>("settings");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("24 hours, dd.MM.yyyy") << Dotted24() << QByteArray("x09:05:07,19.06.2008y");
    QTest::newRow("12 hours, marker last, M/d/yyyy")
        << testing::Us12() << QByteArray("x9:05:07 AM,6/19/2008y");
}

// The command is built from the two texts exactly as the window will send it: nothing removed,
// escaped or appended.
void TestClock::syncCommandIsSentAsBuilt()
{
    QFETCH(RegionalSettings, settings);
    QFETCH(QByteArray, command);
    const QByteArray sent =
        MakeSyncCommand(TimeText(settings, k090507), DateText(settings, kJune19));
    QCOMPARE(sent, command);
}

void TestClock::syncCommandKeepsEveryByte()
{
    // The time text is 9, zero, 0, 5, blank and e5, six bytes in all. With x before them and a
    // comma and y behind them they make nine. The empty date still leaves its comma in place. The
    // literals are cut after \0 since "\005" would be one byte.
    QCOMPARE(MakeSyncCommand(Bytes("9\0"
                                   "05 \xe5",
                                   6),
                             ""),
             Bytes("x9\0"
                   "05 \xe5,y",
                   9));
}

// The table crosses seven clock settings with five hours and so makes 35 rows. The hours are the
// ones where a 12-hour clock changes: 0 reads 12 am, 11 stays am, 12 reads 12 pm, 13 reads 1 pm
// and 23 reads 11 pm. On a 24-hour clock the marker is left out, wherever the settings would place
// it.
void TestClock::timeTextFollowsClockSettings_data()
{
    QTest::addColumn<bool>("twelveHour");
    QTest::addColumn<bool>("leadingZero");
    QTest::addColumn<bool>("markerFirst");
    QTest::addColumn<int>("hour");
    QTest::addColumn<QByteArray>("text");

    struct Clock {
        const char* name;
        bool twelveHour, leadingZero, markerFirst;
        // The place in this array is what links a text to its hour, so the order must stay that of
        // the hours array below.
        const char* texts[5]; // at hours 0, 11, 12, 13, 23
    };
    const Clock clocks[] = {
        {"24h zero",
         false,
         true,
         false,
         {"00:05:07", "11:05:07", "12:05:07", "13:05:07", "23:05:07"}},
        {"24h", false, false, false, {"0:05:07", "11:05:07", "12:05:07", "13:05:07", "23:05:07"}},
        {"24h marker first ignored",
         false,
         false,
         true,
         {"0:05:07", "11:05:07", "12:05:07", "13:05:07", "23:05:07"}},
        {"12h zero last",
         true,
         true,
         false,
         {"12:05:07 am", "11:05:07 am", "12:05:07 pm", "01:05:07 pm", "11:05:07 pm"}},
        {"12h last",
         true,
         false,
         false,
         {"12:05:07 am", "11:05:07 am", "12:05:07 pm", "1:05:07 pm", "11:05:07 pm"}},
        {"12h zero first",
         true,
         true,
         true,
         {"am 12:05:07", "am 11:05:07", "pm 12:05:07", "pm 01:05:07", "pm 11:05:07"}},
        {"12h first",
         true,
         false,
         true,
         {"am 12:05:07", "am 11:05:07", "pm 12:05:07", "pm 1:05:07", "pm 11:05:07"}},
    };
    const int hours[] = {0, 11, 12, 13, 23};
    for (const Clock& clock : clocks) {
        for (int i = 0; i < 5; ++i) {
            // addRow formats the name as printf does, which gives each combination a name of its
            // own, such as "12h last 13". A failure then tells both the setting and the hour.
            QTest::addRow("%s %02d", clock.name, hours[i])
                << clock.twelveHour << clock.leadingZero << clock.markerFirst << hours[i]
                << QByteArray(clock.texts[i]);
        }
    }
}

void TestClock::timeTextFollowsClockSettings()
{
    QFETCH(bool, twelveHour);
    QFETCH(bool, leadingZero);
    QFETCH(bool, markerFirst);
    QFETCH(int, hour);
    QFETCH(QByteArray, text);
    RegionalSettings s;
    s.twelveHour = twelveHour;
    s.leadingZero = leadingZero;
    s.markerFirst = markerFirst;
    s.morningText = "am";
    s.afternoonText = "pm";
    s.timeSeparator = ":";
    // The 999 milliseconds check that the seconds are cut and not rounded: the text must still end
    // in 07 and not in 08.
    QCOMPARE(TimeText(s, QTime(hour, 5, 7, 999)), text);
}

// What is used when a setting is missing or does not fit. Each marker text falls back by itself,
// to am or pm in small letters. The separator falls back to a colon unless it is exactly one byte
// long.
void TestClock::timeTextDefaults_data()
{
    QTest::addColumn<QByteArray>("morning");
    QTest::addColumn<QByteArray>("afternoon");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("no marker texts: morning") << QByteArray() << QByteArray() << QByteArray(":")
                                              << QTime(9, 5, 7) << QByteArray("9:05:07 am");
    QTest::newRow("no marker texts: afternoon") << QByteArray() << QByteArray() << QByteArray(":")
                                                << QTime(21, 5, 7) << QByteArray("9:05:07 pm");
    // The morning text being there does not help the afternoon: 21:05:07 needs the missing one and
    // gets pm, not vorm.
    QTest::newRow("only one marker text given")
        << QByteArray("vorm.") << QByteArray() << QByteArray(":") << QTime(21, 5, 7)
        << QByteArray("9:05:07 pm");
    QTest::newRow("no separator") << QByteArray("AM") << QByteArray("PM") << QByteArray()
                                  << QTime(9, 5, 7) << QByteArray("9:05:07 AM");
    QTest::newRow("separator too long") << QByteArray("AM") << QByteArray("PM") << QByteArray(" h ")
                                        << QTime(9, 5, 7) << QByteArray("9:05:07 AM");
    // This separator is one character but two bytes in UTF-8. The limit counts bytes, so it is
    // replaced by a colon like any longer text.
    QTest::newRow("two-byte separator (UTF-8)")
        << QByteArray("AM") << QByteArray("PM") << QByteArray("\xc2\xb7") << QTime(9, 5, 7)
        << QByteArray("9:05:07 AM");
    QTest::newRow("one-byte separator kept")
        << QByteArray("AM") << QByteArray("PM") << QByteArray(".") << QTime(21, 5, 7)
        << QByteArray("9.05.07 PM");
    // A zero byte is one byte and therefore a proper separator; it must not be taken for an empty
    // one. The result has ten bytes: 9, zero, 05, zero, 07, a blank and AM.
    QTest::newRow("zero byte separator kept")
        << QByteArray("AM") << QByteArray("PM") << Bytes("\0", 1) << QTime(9, 5, 7)
        << Bytes("9\0"
                 "05\0"
                 "07 AM",
                 10);
    // The one-byte limit holds for the separator alone. A marker text may have any of the lengths
    // shown here, several bytes per character included.
    QTest::newRow("multibyte marker kept")
        << QByteArray("오전") << QByteArray("오후") << QByteArray(":") << QTime(13, 0, 0)
        << QByteArray("1:00:00 오후");
    // A default QTime is not valid. It yields an empty text, not midnight.
    QTest::newRow("invalid time") << QByteArray("AM") << QByteArray("PM") << QByteArray(":")
                                  << QTime() << QByteArray();
}

void TestClock::timeTextDefaults()
{
    QFETCH(QByteArray, morning);
    QFETCH(QByteArray, afternoon);
    QFETCH(QByteArray, separator);
    QFETCH(QTime, time);
    QFETCH(QByteArray, text);
    // Leading zero and marker position are left at their defaults, and the expected texts rely on
    // them: 9 without a zero, and the marker last.
    RegionalSettings s;
    s.twelveHour = true;
    s.morningText = morning;
    s.afternoonText = afternoon;
    s.timeSeparator = separator;
    QCOMPARE(TimeText(s, time), text);
}

// The picture is read as runs of one letter, with capitals and small letters taken as the same.
// The length of the run picks the form of the field, a slash becomes the date separator, and other
// bytes are copied. An empty picture is read as m/d/yy.
void TestClock::dateTextFollowsPicture_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QByteArray>("text");

    // Day and month both have one digit and differ, so these rows show leading zeros and swapped
    // fields alike.
    const QDate jan5(2009, 1, 5);
    QTest::newRow("dd.MM.yyyy") << QByteArray("dd.MM.yyyy") << QByteArray(".") << kJune19
                                << QByteArray("19.06.2008");
    QTest::newRow("d.M.yy no zeros")
        << QByteArray("d.M.yy") << QByteArray(".") << jan5 << QByteArray("5.1.09");
    QTest::newRow("slash becomes separator")
        << QByteArray("M/d/yyyy") << QByteArray("-") << kJune19 << QByteArray("6-19-2008");
    QTest::newRow("lower case") << QByteArray("dd/mm/yy") << QByteArray("/") << jan5
                                << QByteArray("05/01/09");
    QTest::newRow("upper case") << QByteArray("DD.MM.YYYY") << QByteArray(".") << jan5
                                << QByteArray("05.01.2009");
    // If the case split a run, dD would give two one-digit fields, 55. As one run of two letters
    // it gives 05.
    QTest::newRow("mixed-case run is one field")
        << QByteArray("dD mM Yy") << QByteArray("/") << jan5 << QByteArray("05 01 09");
    QTest::newRow("short month name")
        << QByteArray("MMM d, yyyy") << QByteArray("/") << jan5 << QByteArray("Jan 5, 2009");
    QTest::newRow("long month name")
        << QByteArray("d mmmm yyyy") << QByteArray("/") << kJune19 << QByteArray("19 June 2008");
    QTest::newRow("MMMMM is the long name")
        << QByteArray("MMMMM") << QByteArray("/") << jan5 << QByteArray("January");
    // In a picture of this kind ddd and dddd would often mean the name of the weekday. Here any
    // run of two or more d is the day in two digits, so no weekday name reaches the text.
    QTest::newRow("ddd and dddd are two digits")
        << QByteArray("ddd|dddd") << QByteArray("/") << jan5 << QByteArray("05|05");
    // Up to two letters give the last two digits of the year and three or more give it in full:
    // 09, 2009 and 2009 for runs of one, three and five.
    QTest::newRow("y is two digits, yyy four")
        << QByteArray("y|yyy|yyyyy") << QByteArray("/") << jan5 << QByteArray("09|2009|2009");
    QTest::newRow("adjacent different letters")
        << QByteArray("yyyyMMdd") << QByteArray("/") << jan5 << QByteArray("20090105");
    // Only a slash is exchanged for the separator. The dots of this picture are copied like the
    // blanks, the tab and the two bytes of the Cyrillic letter.
    QTest::newRow("other bytes copied") << QByteArray("yy. M. d. (\xd0\xb3.)\t") << QByteArray(".")
                                        << jan5 << QByteArray("09. 1. 5. (\xd0\xb3.)\t");
    QTest::newRow("zero byte copied") << Bytes("d\0M", 3) << QByteArray("/") << jan5
                                      << Bytes("5\0"
                                               "1",
                                               3);
    // The slashes of the fallback picture are exchanged too: m/d/yy with the separator "-" gives
    // 1-5-09.
    QTest::newRow("no picture is m/d/yy")
        << QByteArray() << QByteArray("-") << jan5 << QByteArray("1-5-09");
    QTest::newRow("no separator is /")
        << QByteArray("d/M") << QByteArray() << jan5 << QByteArray("5/1");
    QTest::newRow("separator too long is /")
        << QByteArray("d/M") << QByteArray(". ") << jan5 << QByteArray("5/1");
    // The full year is filled up to four digits, so 999 reads 0999, while the short year is the
    // last two digits, 99.
    QTest::newRow("year before 1000")
        << QByteArray("yyyy yy") << QByteArray("/") << QDate(999, 3, 4) << QByteArray("0999 99");
    QTest::newRow("year after 9999")
        << QByteArray("yyyy yy") << QByteArray("/") << QDate(12345, 3, 4) << QByteArray("12345 45");
    // The minus sign stands before the four digits and is not counted among them: -44 gives -0044.
    // The two-digit year drops the sign and reads 44.
    QTest::newRow("year before 1")
        << QByteArray("yyyy yy") << QByteArray("/") << QDate(-44, 3, 15) << QByteArray("-0044 44");
    // The magnitude of this year, 2147483648, is one more than an int can hold. Negating the year
    // as an int would overflow, so this row guards the way the digits and the last two, 48, are
    // worked out.
    QTest::newRow("lowest year Qt accepts")
        << QByteArray("yyyy yy") << QByteArray("/") << QDate(std::numeric_limits<int>::min(), 1, 1)
        << QByteArray("-2147483648 48");
    QTest::newRow("highest year Qt accepts")
        << QByteArray("yyyy yy") << QByteArray("/")
        << QDate(std::numeric_limits<int>::max(), 12, 31) << QByteArray("2147483647 47");
    QTest::newRow("invalid date") << QByteArray("dd.MM.yyyy") << QByteArray(".") << QDate()
                                  << QByteArray();
}

void TestClock::dateTextFollowsPicture()
{
    QFETCH(QByteArray, picture);
    QFETCH(QByteArray, separator);
    QFETCH(QDate, date);
    QFETCH(QByteArray, text);
    // The base settings bring the month names that the MMM rows need. Picture and separator are
    // then set from the row, empty values included.
    RegionalSettings s = EnglishMonths({});
    s.shortDatePicture = picture;
    s.dateSeparator = separator;
    QCOMPARE(DateText(s, date), text);
}

// The expected values are Qt's own region data for real locales, so a Qt with newer data can
// change a row although the code has not changed. The last columns lead the derived settings on
// through TimeText and DateText, where the fallbacks apply.
void TestClock::settingsFromLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("twelveHour");
    QTest::addColumn<bool>("leadingZero");
    QTest::addColumn<bool>("markerFirst");
    QTest::addColumn<QByteArray>("morning");
    QTest::addColumn<QByteArray>("afternoon");
    QTest::addColumn<QByteArray>("timeSeparator");
    // Blanks do not belong to the date separator: "yy. M. d." gives a dot alone, and "d MMM yyyy"
    // gives none. The time separator keeps its blanks, as " h " does for fr_CA, and it is TimeText
    // that later turns it down for its length.
    QTest::addColumn<QByteArray>("dateSeparator");
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QByteArray>("june");     // short and long name, joined by "|"
    QTest::addColumn<QByteArray>("timeText"); // at 21:05:07
    QTest::addColumn<QByteArray>("dateText"); // on 19 June 2008

    // Qt 6.4: h:mm AP, M/d/yy
    QTest::newRow("en_US") << "en_US" << true << false << false << QByteArray("AM")
                           << QByteArray("PM") << QByteArray(":") << QByteArray("/")
                           << QByteArray("M/d/yy") << QByteArray("Jun|June")
                           << QByteArray("9:05:07 PM") << QByteArray("6/19/08");
    // HH:mm, dd.MM.yy
    QTest::newRow("de_DE") << "de_DE" << false << true << false << QByteArray("AM")
                           << QByteArray("PM") << QByteArray(":") << QByteArray(".")
                           << QByteArray("dd.MM.yy") << QByteArray("Juni|Juni")
                           << QByteArray("21:05:07") << QByteArray("19.06.08");
    // H.mm, d.M.yyyy
    QTest::newRow("fi_FI") << "fi_FI" << false << false << false << QByteArray("ap.")
                           << QByteArray("ip.") << QByteArray(".") << QByteArray(".")
                           << QByteArray("d.M.yyyy") << QByteArray("kesäk.|kesäkuuta")
                           << QByteArray("21.05.07") << QByteArray("19.6.2008");
    // AP h:mm, yy. M. d.
    QTest::newRow("ko_KR") << "ko_KR" << true << false << true << QByteArray("오전")
                           << QByteArray("오후") << QByteArray(":") << QByteArray(".")
                           << QByteArray("yy. M. d.") << QByteArray("6월|6월")
                           << QByteArray("오후 9:05:07") << QByteArray("08. 6. 19.");
    // HH:mm:ss, d MMM yyyy: no date separator between the fields
    QTest::newRow("C") << "C" << false << true << false << QByteArray("AM") << QByteArray("PM")
                       << QByteArray(":") << QByteArray() << QByteArray("d MMM yyyy")
                       << QByteArray("Jun|June") << QByteArray("21:05:07")
                       << QByteArray("19 Jun 2008");
    // h:mm AP with the locale's texts am/pm: the texts as the locale gives them, whatever the
    // case of the format's marker field
    QTest::newRow("en_AU") << "en_AU" << true << false << false << QByteArray("am")
                           << QByteArray("pm") << QByteArray(":") << QByteArray("/")
                           << QByteArray("d/M/yy") << QByteArray("June|June")
                           << QByteArray("9:05:07 pm") << QByteArray("19/6/08");
    // H:mm 'ч'., d.MM.yy 'г'.: quoted literals
    QTest::newRow("bg_BG") << "bg_BG" << false << false << false << QByteArray("пр.об.")
                           << QByteArray("сл.об.") << QByteArray(":") << QByteArray(".")
                           << QByteArray("d.MM.yy г.") << QByteArray("юни|юни")
                           << QByteArray("21:05:07") << QByteArray("19.06.08 г.");
    // HH 'h' mm: the separator " h " is too long, so the text uses ":"
    QTest::newRow("fr_CA") << "fr_CA" << false << true << false << QByteArray("a.m.")
                           << QByteArray("p.m.") << QByteArray(" h ") << QByteArray("-")
                           << QByteArray("yyyy-MM-dd") << QByteArray("juin|juin")
                           << QByteArray("21:05:07") << QByteArray("2008-06-19");
}

void TestClock::settingsFromLocale()
{
    QFETCH(QString, locale);
    QFETCH(bool, twelveHour);
    QFETCH(bool, leadingZero);
    QFETCH(bool, markerFirst);
    QFETCH(QByteArray, morning);
    QFETCH(QByteArray, afternoon);
    QFETCH(QByteArray, timeSeparator);
    QFETCH(QByteArray, dateSeparator);
    QFETCH(QByteArray, picture);
    QFETCH(QByteArray, june);
    QFETCH(QByteArray, timeText);
    QFETCH(QByteArray, dateText);

    const RegionalSettings s = RegionalSettingsFrom(QLocale(locale));
    QCOMPARE(s.twelveHour, twelveHour);
    QCOMPARE(s.leadingZero, leadingZero);
    QCOMPARE(s.markerFirst, markerFirst);
    QCOMPARE(s.morningText, Local8Bit(morning));
    QCOMPARE(s.afternoonText, Local8Bit(afternoon));
    QCOMPARE(s.timeSeparator, Local8Bit(timeSeparator));
    QCOMPARE(s.dateSeparator, Local8Bit(dateSeparator));
    QCOMPARE(s.shortDatePicture, Local8Bit(picture));
    // Months are counted from 0 in these arrays, so 5 is June. Joining the names lets one column
    // check both the short and the long one.
    QCOMPARE(s.shortMonthNames[5] + "|" + s.longMonthNames[5], Local8Bit(june));
    QCOMPARE(TimeText(s, QTime(21, 5, 7)), Local8Bit(timeText));
    QCOMPARE(DateText(s, kJune19), Local8Bit(dateText));
}

void TestClock::markerTextsAsTheRegionWritesThem_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QTime>("at"); // on 19 June 2008
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("sysTime"); // as the time line shows it

    // Qt 6.4: h:mm AP with the texts "am" and "pm", d/M/yy
    QTest::newRow("hi_IN morning")
        << "hi_IN" << k090507 << QByteArray("x9:05:07 am,19/6/08y") << QByteArray("9:05:07 am");
    // The dates of this table are fixed by kJune19, so the morning and afternoon rows of a region
    // differ in the time text alone.
    QTest::newRow("hi_IN afternoon")
        << "hi_IN" << QTime(21, 5, 7) << QByteArray("x9:05:07 pm,19/6/08y")
        << QByteArray("9:05:07 pm");
    // h:mm AP with "e paradites" and "e pasdites", d.M.yy
    QTest::newRow("sq_AL morning")
        << "sq_AL" << k090507 << QByteArray("x9:05:07 e paradites,19.6.08y")
        << QByteArray("9:05:07 e paradites");
    // Noon is the first moment of the afternoon: it takes the afternoon text, and the hour stays
    // 12 and does not become 0.
    QTest::newRow("sq_AL afternoon")
        << "sq_AL" << QTime(12, 0, 0) << QByteArray("x12:00:00 e pasdites,19.6.08y")
        << QByteArray("12:00:00 e pasdites");
    // AP 'ga' h:mm with "ŋdi" and "ɣetrɔ" (the marker first), M/d/yy
    QTest::newRow("ee_GH morning")
        << "ee_GH" << QTime(0, 5, 7) << QByteArray("xŋdi 12:05:07,6/19/08y")
        << QByteArray("ŋdi 12:05:07");
    QTest::newRow("ee_GH afternoon")
        << "ee_GH" << QTime(21, 5, 7) << QByteArray("xɣetrɔ 9:05:07,6/19/08y")
        << QByteArray("ɣetrɔ 9:05:07");
}

// The sync command and the time line carry the region's marker texts letter for letter, though
// the region's time format spells its marker field in capitals (AP).
void TestClock::markerTextsAsTheRegionWritesThem()
{
    QFETCH(QString, locale);
    QFETCH(QTime, at);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, sysTime);

    const RegionalSettings s = RegionalSettingsFrom(QLocale(locale));
    QCOMPARE(MakeSyncCommand(TimeText(s, at), DateText(s, kJune19)), Local8Bit(command));
    // A reply tagged b never asks for the date, so the date source may return nothing here.
    QCOMPARE(ReplyLine(
                 "b093015", [&] { return TimeText(s, at); }, [] { return QByteArray(); }),
             "Nixie  Time   <<    09:30:15    >> ,    Sys Time:   <<    " + Local8Bit(sysTime) +
                 "    >>\r");
}

// Single quotes enclose literal text, and two quotes in a row are one apostrophe, inside a quoted
// part or outside it. The settings keep what was found between the fields even if it is empty or
// too long; replacing such a separator is left to TimeText and DateText.
void TestClock::settingsFromQtFormats_data()
{
    QTest::addColumn<QString>("timeFormat");
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<bool>("twelveHour");
    QTest::addColumn<bool>("leadingZero");
    QTest::addColumn<bool>("markerFirst");
    QTest::addColumn<QByteArray>("timeSeparator");
    QTest::addColumn<QByteArray>("dateSeparator");
    QTest::addColumn<QByteArray>("picture");

    // The separator is what stands between hour and minute. The dot and blank after Kl come before
    // the hour and must not be taken for it.
    QTest::newRow("quoted prefix") << "'Kl'. H.mm"
                                   << "d.M.yyyy" << false << false << false << QByteArray(".")
                                   << QByteArray(".") << QByteArray("d.M.yyyy");
    QTest::newRow("marker first, no space")
        << "APh:mm"
        << "yyyy/M/d" << true << false << true << QByteArray(":") << QByteArray("/")
        << QByteArray("yyyy/M/d");
    QTest::newRow("lower-case marker") << "hh:mm ap"
                                       << "dd/MM/yyyy" << true << true << false << QByteArray(":")
                                       << QByteArray("/") << QByteArray("dd/MM/yyyy");
    QTest::newRow("mixed-case marker") << "h:mm Ap"
                                       << "M/d" << true << false << false << QByteArray(":")
                                       << QByteArray("/") << QByteArray("M/d");
    // A single A is already a marker field and makes this a 12-hour clock; the seconds before it
    // do not disturb the reading.
    QTest::newRow("single A") << "h:mm:ss A"
                              << "M/d" << true << false << false << QByteArray(":")
                              << QByteArray("/") << QByteArray("M/d");
    // The marker is found to be first although a quoted word stands between it and the hour. The
    // letters of ga are literal, so its a is no second marker.
    QTest::newRow("marker after a quoted word") << "AP 'ga' h:mm"
                                                << "M/d" << true << false << true << QByteArray(":")
                                                << QByteArray("/") << QByteArray("M/d");
    // The time format has just an apostrophe between its fields, and so that is its separator. In
    // the date, 'it''s' unquotes to it's and d''M to d'M.
    QTest::newRow("doubled quotes") << "H''mm"
                                    << "'it''s' d''M" << false << false << false << QByteArray("'")
                                    << QByteArray("'") << QByteArray("it's d'M");
    // A quote that is never closed runs to the end: its text stays in the picture and the quote
    // itself is dropped.
    QTest::newRow("unterminated quote") << "H:mm 'Uhr"
                                        << "d.M. 'abc" << false << false << false << QByteArray(":")
                                        << QByteArray(".") << QByteArray("d.M. abc");
    QTest::newRow("quote at the very end") << "H:mm'"
                                           << "d.M'" << false << false << false << QByteArray(":")
                                           << QByteArray(".") << QByteArray("d.M");
    // With nothing between the fields the separator stays empty in the settings. TimeText would
    // still write a colon for it.
    QTest::newRow("fields adjacent") << "HHmm"
                                     << "yyyyMMdd" << false << true << false << QByteArray()
                                     << QByteArray() << QByteArray("yyyyMMdd");
    // An invisible direction mark stands before each slash and counts as part of the separator,
    // which is four bytes in UTF-8: three for the mark and one for the slash. The picture keeps
    // its marks as well.
    QTest::newRow("separator with marks")
        << "H:mm" << QString::fromUtf16(u"d\u200F/M\u200F/yyyy") << false << false << false
        << QByteArray(":") << QByteArray("\xe2\x80\x8f/")
        << QByteArray("d\xe2\x80\x8f/M\xe2\x80\x8f/yyyy");
    // Without any field the flags are false and the texts empty, which TimeText and DateText can
    // still work with through their fallbacks.
    QTest::newRow("empty formats")
        << ""
        << "" << false << false << false << QByteArray() << QByteArray() << QByteArray();
}

// Formats a user may set by hand on some systems, read the way Qt reads them.
void TestClock::settingsFromQtFormats()
{
    QFETCH(QString, timeFormat);
    QFETCH(QString, dateFormat);
    QFETCH(bool, twelveHour);
    QFETCH(bool, leadingZero);
    QFETCH(bool, markerFirst);
    QFETCH(QByteArray, timeSeparator);
    QFETCH(QByteArray, dateSeparator);
    QFETCH(QByteArray, picture);

    // The marker texts are in mixed case on purpose: a conversion to capitals or to small letters
    // would change them, and the checks below would show it.
    const RegionalSettings s = RegionalSettingsFromFormats(timeFormat, dateFormat, "Am", "Pm");
    QCOMPARE(s.twelveHour, twelveHour);
    QCOMPARE(s.leadingZero, leadingZero);
    QCOMPARE(s.markerFirst, markerFirst);
    // The marker texts stay as given, whatever the case of the format's marker field.
    QCOMPARE(s.morningText, QByteArray("Am"));
    QCOMPARE(s.afternoonText, QByteArray("Pm"));
    QCOMPARE(s.timeSeparator, Local8Bit(timeSeparator));
    QCOMPARE(s.dateSeparator, Local8Bit(dateSeparator));
    QCOMPARE(s.shortDatePicture, Local8Bit(picture));
}

// What Windows keeps for a region, as GetLocaleInfoEx gives it: ITIME, ITLZERO, ITIMEMARKPOSN,
// S1159, S2359, STIME, SSHORTDATE, SDATE. The time settings are taken as they stand, never from a
// picture; the date picture loses its quoting.
void TestClock::settingsFromWindowsValues_data()
{
    // The eight strings are taken by position in the order given above, and
    // settingsFromWindowsValues reads them by index. A value added in the middle has to be added
    // in both places.
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("morningSync");
    QTest::addColumn<QByteArray>("eveningTime");
    // The flags come as text: a first value of "1" is the 24-hour clock and "0" the 12-hour one.
    // The empty marker texts do no harm here, as a 24-hour time shows none.
    QTest::newRow("de-DE") << QStringList{"1", "1", "0", "", "", ":", "dd.MM.yyyy", "."}
                           << QByteArray("x09:05:07,19.06.2008y") << QByteArray("21:05:07");
    QTest::newRow("en-US") << QStringList{"0", "0", "0", "AM", "PM", ":", "M/d/yyyy", "/"}
                           << QByteArray("x9:05:07 AM,6/19/2008y") << QByteArray("9:05:07 PM");
    // Set by hand in the control panel: a leading zero on a 12-hour clock, the marker first.
    QTest::newRow("12-hour, leading zero, marker first")
        << QStringList{"0", "1", "1", "vorm.", "nachm.", ":", "dd/MM/yy", "-"}
        << QByteArray("xvorm. 09:05:07,19-06-08y") << QByteArray("nachm. 09:05:07");
    QTest::newRow("fi-FI: the dot as time separator")
        << QStringList{"1", "0", "0", "ap.", "ip.", ".", "d.M.yyyy", "."}
        << QByteArray("x9.05.07,19.6.2008y") << QByteArray("21.05.07");
    // The quotes go and the hyphens stay, so the picture becomes yyyy-MM-dd and the date
    // 2008-06-19. It holds no slash, so the missing date separator is not needed; the missing time
    // separator becomes a colon.
    QTest::newRow("quoted literal in the picture, no separators given")
        << QStringList{"1", "1", "0", "", "", "", "yyyy'-'MM'-'dd", ""}
        << QByteArray("x09:05:07,2008-06-19y") << QByteArray("21:05:07");
    // Both separators are too long. The time falls back to a colon and the date to a slash, which
    // gives 19/6/2008.
    QTest::newRow("a separator longer than one character falls back")
        << QStringList{"1", "1", "0", "", "", " h ", "d/M/yyyy", "::"}
        << QByteArray("x09:05:07,19/6/2008y") << QByteArray("21:05:07");
}

void TestClock::settingsFromWindowsValues()
{
    QFETCH(QStringList, values);
    QFETCH(QByteArray, morningSync);
    QFETCH(QByteArray, eveningTime);
    WindowsRegionalValues w;
    w.iTime = values[0];
    w.iTLZero = values[1];
    w.iTimeMarkPosn = values[2];
    w.s1159 = values[3];
    w.s2359 = values[4];
    w.sTime = values[5];
    w.sShortDate = values[6];
    w.sDate = values[7];
    const RegionalSettings s = RegionalSettingsFromWindows(w);
    QCOMPARE(MakeSyncCommand(TimeText(s, k090507), DateText(s, kJune19)), morningSync);
    QCOMPARE(TimeText(s, QTime(21, 5, 7)), eveningTime);
}

// main() pins the system's region to fi_FI before anything reads it (on Windows the region is
// the user's, as Wine was started with it).
void TestClock::currentSettingsAreReadAndReplaced()
{
#ifdef Q_OS_WIN
    const RegionalSettings finnish = SystemRegionalSettings();
#else
    const RegionalSettings finnish = RegionalSettingsFrom(QLocale("fi_FI"));
#endif
    // Reading makes the system's region the current settings. The same call further down must
    // discard the replacement made in between, and it leaves the system's settings in force when
    // the test ends.
    ReadRegionalSettings();
    QCOMPARE(CurrentRegionalSettings(), finnish);

    const RegionalSettings fixed = Dotted24();
    UseRegionalSettings(fixed);
    QCOMPARE(CurrentRegionalSettings(), fixed);
    // The date is read on both sides of the call because midnight may fall between them; the text
    // must fit one of the two days.
    const QDate before = QDate::currentDate();
    const QByteArray date = CurrentDateText();
    const QDate after = QDate::currentDate();
    QVERIFY(date == DateText(fixed, before) || date == DateText(fixed, after));

    ReadRegionalSettings();
    QCOMPARE(CurrentRegionalSettings(), finnish);
}

#ifndef Q_OS_WIN
// A valid UTF-8 sequence is shown as its character. A byte that belongs to no valid sequence is
// shown as the character with the byte's own number, e9 as U+00E9, so no byte is lost or merged
// into a replacement character.
void TestClock::logTextKeepsEveryByteApart_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain ASCII") << QByteArray("Nixie  Time   <<    09:30:15    >>\r")
                                 << QStringLiteral("Nixie  Time   <<    09:30:15    >>\r");
    QTest::newRow("lone high bytes from a clock at the wrong speed")
        << QByteArray("\xe9\xe8\x80\xff") << QStringLiteral("\u00e9\u00e8\u0080\u00ff");
    QTest::newRow("the computer's Korean marker")
        << QByteArray("\xec\x98\xa4\xed\x9b\x84 9:05:07") << QStringLiteral("\uc624\ud6c4 9:05:07");
    QTest::newRow("clock bytes beside the computer's UTF-8 time")
        << QByteArray("\xe9\xe8:\x80\xff <<    \xec\x98\xa4\xec\xa0\x84 9:05:07")
        << QStringLiteral("\u00e9\u00e8:\u0080\u00ff <<    \uc624\uc804 9:05:07");
    // The lead byte ec asks for two more bytes and just one follows. The sequence is then not
    // shown as one unknown character: ec and 98 come out one by one.
    QTest::newRow("a UTF-8 sequence cut short at the end")
        << QByteArray("a\xec\x98") << QStringLiteral("a\u00ec\u0098");
    // The literal is cut before A because A is a hexadecimal digit and would be read into the
    // escape.
    QTest::newRow("a lead byte before ASCII") << QByteArray("\xc3"
                                                            "A")
                                              << QStringLiteral("\u00c3A");
    QTest::newRow("a continuation byte alone") << QByteArray("\xa9x") << QStringLiteral("\u00a9x");
    // These two bytes would spell a slash in a longer form than needed. UTF-8 forbids such forms,
    // so the bytes are shown singly and not as a slash.
    QTest::newRow("an overlong form") << QByteArray("\xc0\xaf") << QStringLiteral("\u00c0\u00af");
    QTest::newRow("an overlong three-byte form")
        << QByteArray("\xe0\x80\xaf") << QStringLiteral("\u00e0\u0080\u00af");
    // ed a0 80 would decode to U+D800, half of a surrogate pair and no character by itself.
    QTest::newRow("an encoded surrogate")
        << QByteArray("\xed\xa0\x80") << QStringLiteral("\u00ed\u00a0\u0080");
    // f4 90 80 80 would be U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\u00f4\u0090\u0080\u0080");
    // The limits from the inside: the lowest and the highest character of each length, and the two
    // neighbours of the surrogates, U+D7FF and U+E000. A range check that is off by one would
    // break one of them into single bytes.
    QTest::newRow("the least and the greatest of each length")
        << QByteArray("\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf "
                      "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf")
        << QString::fromUcs4(U"\u0080 \u07ff \u0800 \ud7ff \ue000 \uffff \U00010000 \U0010FFFF");
    QTest::newRow("four-byte character")
        << QByteArray("\xf0\x9f\x95\xb0") << QString::fromUcs4(U"\U0001F570", 1);
    QTest::newRow("zero bytes stay") << Bytes("b\0"
                                              "9\0",
                                              4)
                                     << QStringLiteral("b") + QChar(0) + u'9' + QChar(0);
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestClock::logTextKeepsEveryByteApart()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);
    QCOMPARE(LogText(line), shown);
}

// No two different bytes look alike: each of the 256 byte values alone is its own character,
// also between a valid sequence's neighbours.
void TestClock::logTextGivesEachLoneByteItsOwnCharacter()
{
    // The set holds the texts of the lone bytes. It ends with 256 members only if no two bytes
    // were shown alike.
    QSet<QString> seen;
    for (int value = 0; value < 256; ++value) {
        const char byte = char(value);
        const QString alone = LogText(QByteArray(1, byte));
        QCOMPARE(alone, QString(QChar(char16_t(value))));
        seen.insert(alone);
        // The byte is put between two valid letters, each c3 a9. Whatever its value, it cannot
        // form a sequence with its neighbours: the letter before it is complete, and c3 after it
        // is a lead byte and no continuation. So three characters must come out, the middle one
        // being the byte's own.
        const QString between = LogText(QByteArray("\xc3\xa9") + byte + "\xc3\xa9");
        QCOMPARE(between,
                 QStringLiteral("\u00e9") + QChar(char16_t(value)) + QStringLiteral("\u00e9"));
    }
    QCOMPARE(seen.size(), 256);
}
#endif

// A shown line must not break, so a CR inside becomes U+21B5 and an LF becomes U+2193. One CR at
// the very end is taken as the line's own ending and left out.
void TestClock::shownLogLineStaysOneLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a time line's closing CR is left out")
        << QByteArray("Nixie  Time   <<    09:30:15    >>\r")
        << QStringLiteral("Nixie  Time   <<    09:30:15    >>");
    // Of two closing CRs the last is dropped and the other is shown as an arrow.
    QTest::newRow("only the last of two") << QByteArray("x\r\r") << QStringLiteral("x\u21B5");
    QTest::newRow("a CR and an LF inside, as arrows")
        << QByteArray("b\r\n3015") << QStringLiteral("b\u21B5\u21933015");
    // An LF is not part of the line's own ending, so it is shown even in the last place.
    QTest::newRow("an LF at the end is the clock's")
        << QByteArray("k\n") << QStringLiteral("k\u2193");
#ifndef Q_OS_WIN
    // The valid pair c3 a9 and the lone byte e9 both come out as U+00E9 here, and the closing CR
    // is gone. The row is left out on Windows, where the text is decoded by the code page.
    QTest::newRow("decoded as the log's text")
        << QByteArray("caf\xc3\xa9\xe9\r") << QStringLiteral("caf\u00e9\u00e9");
#endif
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestClock::shownLogLineStaysOneLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);
    QCOMPARE(ShownLogLine(line), shown);
}

// The main function is written by hand because the environment has to be set before the
// application object exists; QTEST_MAIN would leave no place for that.
int main(int argc, char** argv)
{
    // Qt reads the system's locale once per process, from LC_ALL, then LC_TIME, then LANG; fix it
    // here so the re-read test sees a known region on every machine.
    qunsetenv("LC_ALL");
    qputenv("LC_TIME", "fi_FI.UTF-8");
    QCoreApplication app(argc, argv);
    TestClock test;
    // qExec returns the number of failed tests, so the process ends with 0 only if none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clock.moc"
