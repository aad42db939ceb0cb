// SPDX-License-Identifier: MIT
// The Windows layers that need no device, run under Wine (scripts/windows.sh test): the serial
// component's failures for ports with nothing behind them, the port choice's tooltips from the
// system's list, the regional settings read from the system, under the region the test runs in
// (de-DE, en-US, he-IL or zh-TW, chosen by LANG through Wine), the log's bytes shown through the
// region's code page, and glowtick-sync's history files.
#include "clock/logtext.h"
#include "clock/messages.h"
#include "clock/regional.h"
#include "comm/devices.h"
#include "comm/failure.h"
#include "comm/vacomm.h"
#include "process/syserror.h"
#include "sync/history.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

class TestWindows : public QObject
{
    Q_OBJECT

private slots:
    void openFailsForNothingBehind_data();
    void openFailsForNothingBehind();
    void openFailsForADeviceThatIsNoSerialPort();
    void writeWhileClosedIsRefused();
    void systemTextIsTrimmed_data();
    void systemTextIsTrimmed();
    void tooltipNamesTheSystemsPort();
    void regionalSettingsAreTheSystems();
    void codePageIsTheRegions();
    void logTextIsTheCodePages_data();
    void logTextIsTheCodePages();
    void historyFileNameIsAFile_data();
    void historyFileNameIsAFile();
    void historyAppendsBytes();
};

namespace
{

// The bytes from..to, each once.
QByteArray ByteRange(int from, int to)
{
    QByteArray bytes;
    for (int value = from; value <= to; ++value)
        bytes.append(char(value));
    return bytes;
}

QString OpenFailure(TVaComm& port)
{
    try {
        port.Open();
    } catch (const comm::Failure& failure) {
        return failure.message();
    }
    return {};
}

} // namespace

// COM0 names no device; COM5 and COM9 have nothing behind them in the test's Wine prefix (every
// port there but COM1 is mapped to a path that does not exist, never to the machine's own): the
// system knows the names, but no device answers.
void TestWindows::openFailsForNothingBehind_data()
{
    QTest::addColumn<int>("portNum");
    QTest::addColumn<QString>("message");
    QTest::newRow("COM0") << 0 << "Specified device not found (COM0).";
    QTest::newRow("COM5") << 5 << "Specified device not found (COM5).";
    QTest::newRow("COM9") << 9 << "Specified device not found (COM9).";
}

void TestWindows::openFailsForNothingBehind()
{
    QFETCH(int, portNum);
    QFETCH(QString, message);
    TVaComm port;
    port.SetPortNum(portNum);
    QCOMPARE(OpenFailure(port), message);
    QVERIFY(!port.Active());
    // The component stays usable: the same failure again, not a refusal for an open port.
    QCOMPARE(OpenFailure(port), message);
}

// The NUL device opens, but it is no serial port: the first set-up step fails with the system's
// number and text, and the device is closed again.
void TestWindows::openFailsForADeviceThatIsNoSerialPort()
{
    TVaComm port;
    port.SetDevicePath(QStringLiteral("\\\\.\\NUL"));
    const QString message = OpenFailure(port);
    QVERIFY2(
        message.startsWith(QLatin1String("Error initializing buffers (")) ||
            message.startsWith(QLatin1String("Error writing dcb (")) ||
            message.startsWith(QLatin1String("Can't open specified device \\\\.\\NUL (Error ")),
        qPrintable(message));
    QVERIFY(!port.Active());
    // Closed again: a second opening meets the same failure, not a sharing violation.
    QCOMPARE(OpenFailure(port), message);
}

void TestWindows::writeWhileClosedIsRefused()
{
    TVaComm port;
    port.SetPortNum(3);
    try {
        port.WriteText("b");
        QFAIL("a write on a closed port was taken");
    } catch (const comm::Failure& failure) {
        QCOMPARE(failure.message(), QStringLiteral("Port COM3 is not open"));
    }
}

void TestWindows::systemTextIsTrimmed_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("file not found") << int(ERROR_FILE_NOT_FOUND);
    QTest::newRow("access denied") << int(ERROR_ACCESS_DENIED);
    QTest::newRow("sharing violation") << int(ERROR_SHARING_VIOLATION);
    QTest::newRow("invalid function") << int(ERROR_INVALID_FUNCTION);
}

// The system's own text, without the full stop and line break FormatMessage ends it with, so that
// "(Error 5, text)" closes with the parenthesis.
void TestWindows::systemTextIsTrimmed()
{
    QFETCH(int, error);
    wchar_t raw[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(error), 0, raw, 511, nullptr);
    QVERIFY(length > 0);
    const QString text = process::SystemText(error);
    QVERIFY(!text.isEmpty());
    QVERIFY2(QString::fromWCharArray(raw).startsWith(text), qPrintable(text));
    for (const QChar end : {u'.', u' ', u'\r', u'\n'})
        QVERIFY2(!text.endsWith(end), qPrintable(text));
}

void TestWindows::tooltipNamesTheSystemsPort()
{
    const comm::PortLister adapter = [] {
        return QList<comm::SystemPort>{
            {QStringLiteral("COM3"), QStringLiteral("\\\\.\\COM3"),
             QStringLiteral("USB Serial Port (COM3)"), true},
            {QStringLiteral("COM4"), QStringLiteral("\\\\.\\COM4"), QString(), false}};
    };
    QCOMPARE(comm::ComPortTooltip(3, adapter), QStringLiteral("COM3: USB Serial Port (COM3)"));
    QCOMPARE(comm::ComPortTooltip(4, adapter), QStringLiteral("COM4: \\\\.\\COM4"));
    QCOMPARE(comm::ComPortTooltip(2, adapter), QStringLiteral("COM2: no device now"));
    // The system's own list answers without failing, whatever it holds.
    QVERIFY(comm::ComPortTooltip(7, comm::SystemComPorts).startsWith(QLatin1String("COM7: ")));
}

// The sync command for 19 June 2008 at 09:05:07 (and the evening's time text) under the user's
// region as Windows keeps it.
void TestWindows::regionalSettingsAreTheSystems()
{
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    const QString region = QString::fromWCharArray(name);
    const RegionalSettings s = SystemRegionalSettings();
    const QByteArray sync =
        MakeSyncCommand(TimeText(s, QTime(9, 5, 7)), DateText(s, QDate(2008, 6, 19)));
    const QByteArray evening = TimeText(s, QTime(21, 5, 7));
    const QString wanted = qEnvironmentVariable("GLOWTICK_REGION");
    if (!wanted.isEmpty())
        QCOMPARE(region, wanted);
    if (region == QLatin1String("de-DE")) {
        // Windows writes the German short date dd.MM.yyyy, Wine 8 d.M.yyyy.
        QVERIFY2(sync == "x09:05:07,19.06.2008y" || sync == "x09:05:07,19.6.2008y", sync);
        QCOMPARE(evening, QByteArray("21:05:07"));
    } else if (region == QLatin1String("en-US")) {
        QCOMPARE(sync, QByteArray("x9:05:07 AM,6/19/2008y"));
        QCOMPARE(evening, QByteArray("9:05:07 PM"));
    } else if (region == QLatin1String("he-IL")) {
        QVERIFY2(sync == "x09:05:07,19/06/2008y" || sync == "x9:05:07,19.6.2008y", sync);
        QCOMPARE(evening, QByteArray("21:05:07"));
    } else if (region == QLatin1String("zh-TW")) {
        // The markers 上午 and 下午 first, in Big5 (code page 950), as the clock receives them;
        // the log shows them as the region writes them.
        QCOMPARE(sync, QByteArray("x\xa4\x57\xa4\xc8 9:05:07,2008/6/19y"));
        QCOMPARE(evening, QByteArray("\xa4\x55\xa4\xc8 9:05:07"));
        const auto morning = [&] { return TimeText(s, QTime(9, 5, 7)); };
        const auto date = [&] { return DateText(s, QDate(2008, 6, 19)); };
        QCOMPARE(ShownLogLine(ReplyLine("b093015", morning, date)),
                 QStringLiteral("Nixie  Time   <<    09:30:15    >> ,    Sys Time:   <<    "
                                "\u4e0a\u5348 9:05:07    >>"));
    } else {
        QSKIP(qPrintable(QStringLiteral("no expectation for the region %1").arg(region)));
    }
    ReadRegionalSettings();
    QCOMPARE(CurrentRegionalSettings(), s);
}

// The region chooses the ANSI code page the log is read in; the code-page rows below run for the
// one in force, so each region of the test shows its own.
void TestWindows::codePageIsTheRegions()
{
    const QString region = qEnvironmentVariable("GLOWTICK_REGION");
    const QMap<QString, UINT> codePages{{QStringLiteral("de-DE"), 1252},
                                        {QStringLiteral("en-US"), 1252},
                                        {QStringLiteral("he-IL"), 1255},
                                        {QStringLiteral("zh-TW"), 950}};
    if (!codePages.contains(region))
        QSKIP(qPrintable(QStringLiteral("no code page known for the region [%1]").arg(region)));
    QCOMPARE(GetACP(), codePages.value(region));
}

void TestWindows::logTextIsTheCodePages_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");
    const UINT codePage = GetACP();
    QTest::newRow("zero bytes stay")
        << QByteArray("b\0k", 3) << QStringLiteral("b") + QChar(0) + u'k';
    if (codePage == 1252) {
        // 81, 8D, 8F, 90 and 9D have no character in 1252; the system gives each the control of
        // its own number.
        QTest::newRow("80 to 9F")
            << ByteRange(0x80, 0x9f)
            << QStringLiteral("\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030"
                              "\u0160\u2039\u0152\u008d\u017d\u008f\u0090\u2018\u2019\u201c"
                              "\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d"
                              "\u017e\u0178");
        QTest::newRow("a time reply of high bytes")
            << ReplyLine("b\xe9\xff\x80\xa3"
                         "12")
                   .left(34)
            << QStringLiteral("Nixie  Time   <<    \u00e9\u00ff:\u20ac\u00a3:12    >>");
    } else if (codePage == 1255) {
        QTest::newRow("80 to 9F")
            << ByteRange(0x80, 0x9f)
            << QStringLiteral("\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030"
                              "\u008a\u2039\u008c\u008d\u008e\u008f\u0090\u2018\u2019\u201c"
                              "\u201d\u2022\u2013\u2014\u02dc\u2122\u009a\u203a\u009c\u009d"
                              "\u009e\u009f");
        QTest::newRow("Hebrew letters and the sheqel sign")
            << QByteArray("\xe0\xe1\xe2 \xa4") << QStringLiteral("\u05d0\u05d1\u05d2 \u20aa");
        QTest::newRow("a time reply in Hebrew")
            << ReplyLine("b\xe0\xe1\xe2\xe3\xe4\xe5").left(34)
            << QStringLiteral("Nixie  Time   <<    \u05d0\u05d1:\u05d2\u05d3:\u05d4\u05d5    >>");
    } else if (codePage == 950) {
        // A Big5 pair is one character; 80 is a byte of its own.
        QTest::newRow("the morning marker")
            << QByteArray("\xa4\x57\xa4\xc8 8:05:30") << QStringLiteral("\u4e0a\u5348 8:05:30");
        QTest::newRow("80 before a pair")
            << QByteArray("\x80\xa4\x57") << QStringLiteral("\u0080\u4e0a");
    }
}

// Received bytes and the region's texts read as the system's own controls would read them.
void TestWindows::logTextIsTheCodePages()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);
    QCOMPARE(LogText(line), shown);
    QCOMPARE(ShownLogLine(line + '\r'), shown);
}

void TestWindows::historyFileNameIsAFile_data()
{
    QTest::addColumn<QString>("clock");
    QTest::addColumn<QString>("file");
    QTest::newRow("a port's reserved name")
        << QStringLiteral("COM1") << QStringLiteral("COM%31.tsv");
    QTest::newRow("in any case") << QStringLiteral("com9") << QStringLiteral("com%39.tsv");
    QTest::newRow("past the reserved ports")
        << QStringLiteral("COM10") << QStringLiteral("COM10.tsv");
    QTest::newRow("the console") << QStringLiteral("CON") << QStringLiteral("CO%4E.tsv");
    QTest::newRow("with an extension") << QStringLiteral("aux.x") << QStringLiteral("au%78.x.tsv");
    QTest::newRow("a printer") << QStringLiteral("LPT1") << QStringLiteral("LPT%31.tsv");
    QTest::newRow("a reserved name's start")
        << QStringLiteral("NULL") << QStringLiteral("NULL.tsv");
    QTest::newRow("a device path")
        << QStringLiteral("\\\\.\\COM3") << QStringLiteral("%5C%5C.%5CCOM3.tsv");
    QTest::newRow("refused characters") << QStringLiteral("a:b*c?d\"e<f>g|h")
                                        << QStringLiteral("a%3Ab%2Ac%3Fd%22e%3Cf%3Eg%7Ch.tsv");
    QTest::newRow("the Unix escapes too")
        << QStringLiteral(".x/y%") << QStringLiteral("%2Ex%2Fy%25.tsv");
}

// A clock's history is a file of its own: never a name that Windows keeps for a device
// ("COM1.tsv" is the port) nor one with characters that no file name may have.
void TestWindows::historyFileNameIsAFile()
{
    QFETCH(QString, clock);
    QFETCH(QString, file);
    QCOMPARE(companion::HistoryFile(QStringLiteral("C:/h"), clock), QStringLiteral("C:/h/") + file);
}

// Two records appended to COM1's history (COM1 leads nowhere in the test's prefix), in a folder
// made for it: one note, the records as written, with Unix line ends (the file is bytes).
void TestWindows::historyAppendsBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file =
        companion::HistoryFile(dir.path() + QStringLiteral("/glowtick"), QStringLiteral("COM1"));
    companion::Record record{QDateTime::fromMSecsSinceEpoch(1797500000123, Qt::UTC), -317.25,
                             0.0015, "read", 0.012};
    QCOMPARE(companion::AppendRecord(file, QStringLiteral("COM1"), record), QString());
    record.action = "sync";
    record.offset = -0.0004;
    record.computerBound.reset(); // its time service's state unknown
    QCOMPARE(companion::AppendRecord(file, QStringLiteral("COM1"), record), QString());
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray note = companion::HistoryNote(QStringLiteral("COM1"));
    QCOMPARE(in.readAll(), note + "2026-12-17T09:33:20.123Z\t-317.2500\t0.0015\tread\t0.0120\n"
                                  "2026-12-17T09:33:20.123Z\t-0.0004\t0.0015\tsync\t-\n");
    QCOMPARE(companion::ReadHistory(file).records.size(), 2);
    // A folder that can't be made is the system's own error, not a record lost in silence.
    QFile blocker(dir.path() + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!companion::AppendRecord(dir.path() + QStringLiteral("/file/glowtick/COM%31.tsv"),
                                     QStringLiteral("COM1"), record)
                 .isEmpty());
}

QTEST_GUILESS_MAIN(TestWindows)
#include "tst_windows.moc"
