// SPDX-License-Identifier: MIT
#include "sim/options.h"

#include "sim/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <time.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace sim
{

// Turns the command line into one Options value, or ends the program with a message before the
// simulator starts. ParseOptions declares the options, lets QCommandLineParser take the arguments
// apart, then checks and converts the values; ClockOptions does this for the clock's offset and
// drift and stamps the moment from which the clock counts. Numbers are read through an
// OptionReader with their allowed range, and several other refusals come to Fail, which puts the
// program's name before the message. The options must all be declared before the arguments are
// processed, and read only afterwards.
void Fail(const QString& message)
{
    Die(ProgramName, message);
}

namespace
{

// --offset (seconds, to the millisecond), --drift-ppm and --reply-delay-ms, counted from now.
ClockSettings ClockOptions(const OptionReader& reader, const QString& offset, const QString& drift,
                           qint64 replyDelayMs)
{
    // The groups are the sign, the whole seconds and up to three decimals. At most nine digits
    // keep toLongLong and the later step to milliseconds far from overflow. A fourth decimal is
    // refused, not rounded.
    static const QRegularExpression seconds(
        QStringLiteral("^([+-]?)([0-9]{1,9})(?:\\.([0-9]{1,3}))?$"));
    const QRegularExpressionMatch match = seconds.match(offset);
    // Ten years of 365 days: 315360000 s. The pattern alone would let 999999999 through.
    constexpr qint64 kMost = 10LL * 365 * 86400;
    if (!match.hasMatch() || match.captured(2).toLongLong() > kMost)
        reader.Die(QStringLiteral("--offset wants seconds from %1 to %2, to the millisecond "
                                  "(e.g. -2.250)")
                       .arg(-kMost)
                       .arg(kMost));
    // The decimals are filled up on the right to three digits, so that ".5" counts as 500 ms and
    // not 5; without decimals the group is empty and becomes 000. "-2.250" gives 2 * 1000 + 250 =
    // 2250 here, still without its sign.
    const qint64 ms = match.captured(2).toLongLong() * 1000 +
                      match.captured(3).leftJustified(3, u'0').toLongLong();
    bool ok = false;
    const double ppm = drift.toDouble(&ok);
    if (!ok || !std::isfinite(ppm) || std::abs(ppm) > 100000)
        reader.Die(QStringLiteral("--drift-ppm wants a number from -100000 to 100000"));
    // The offset applies at this moment and the drift counts from it (see SimClock's constructor).
    // Nanoseconds are cut to whole microseconds, the unit of Micros.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ClockSettings clock;
    // The sign goes on last, over seconds and decimals together: "-0.5" becomes -500 ms, though
    // its whole seconds are 0 and could not carry a sign.
    clock.offset = std::chrono::milliseconds(match.captured(1) == u"-" ? -ms : ms);
    clock.driftPpm = ppm;
    clock.replyDelay = std::chrono::milliseconds(replyDelayMs);
    clock.start = std::chrono::seconds(now.tv_sec) + Micros(now.tv_nsec / 1000);
    return clock;
}

} // namespace

// Apart from the two that belong to --gps, options with a default text are read whether given or
// not, so that text decides and the matching initial value in Options is overwritten. Numeric
// options without a default are read only if set; otherwise Options keeps its -1 or 0 for "not
// given".
Options ParseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A simulated nixie clock on a pseudo-terminal, linked as COMn in the device folder\n"
        "($XDG_RUNTIME_DIR/glowtick, or /tmp/glowtick-<uid>). It answers \"b\" with \"b\" and\n"
        "its time as HHMMSS, and a sync command \"x<time>,<date>y\" with \"k\". Its clock\n"
        "starts off by --offset seconds and runs --drift-ppm fast or slow; a sync sets it,\n"
        "its fraction of a second starting at the command's last byte. It prints one line,\n"
        "\"COMn is <device>, linked as <link>\", when it is ready, and removes the link when it\n"
        "ends (Ctrl+C, SIGTERM).");
    parser.addHelpOption();
    // Not addVersionOption: its -v is --verbose here.
    const QCommandLineOption version("version", "Show the version and exit.");
    parser.addOption(version);
    const QCommandLineOption arrivals(
        "arrivals",
        "Append one line to <file> for every command received: the computer's time (seconds "
        "since 1970, to the microsecond) when its last byte arrived, a space, the command.",
        "file");
    parser.addOption(arrivals);
    const QCommandLineOption port({"p", "port"}, "Link as COM<n> (1..99; default 1).", "n", "1");
    const QCommandLineOption offset("offset",
                                    "Start the clock this many seconds off the computer's, to "
                                    "the millisecond (default -317: 5 min 17 s slow; -2.250).",
                                    "seconds", "-317");
    const QCommandLineOption driftPpm(
        "drift-ppm", "Run this many millionths fast (below 0: slow; default 0).", "ppm", "0");
    const QCommandLineOption replyDelay("reply-delay-ms",
                                        "Read the time this long after a read command's last "
                                        "byte, and answer then (default 0).",
                                        "ms", "0");
    const QCommandLineOption split("split", "Send each reply in two pieces, <ms> apart.", "ms");
    const QCommandLineOption splitAt("split-at", "Bytes in the first piece (default 3).", "n", "3");
    const QCommandLineOption adapter(
        "adapter",
        "How the bytes reach the computer: each at the line's pace (1.04 ms a byte), then "
        "uart (onboard UART: whole after 4 character times, or 8 at a time; the default), "
        "ftdi (flushed every 16 ms), uno (Arduino USB bridge, every 4.1 ms), cp210x (every "
        "1 ms), lowlatency (every byte alone), or instant (each reply in one write).",
        "model", "uart");
    const QCommandLineOption dateReply("date-reply",
                                       "Answer \"b\" with the date reply \"c\" + DDMMYY.");
    const QCommandLineOption dateOrder("date-order",
                                       "Order of the sync command's date numbers: auto, dmy, "
                                       "mdy or ymd (default auto).",
                                       "order", "auto");
    const QCommandLineOption noise(
        "noise", QStringLiteral("Send random bytes, <rate> a second (1..%1).").arg(MaxNoiseRate),
        "rate");
    const QCommandLineOption flood("flood", "Send random bytes as fast as the line takes them.");
    const QCommandLineOption silent("silent", "Read and record, but never answer.");
    const QCommandLineOption noRead("no-read",
                                    "Never read: what the computer sends piles up until its "
                                    "queue is full.");
    const QCommandLineOption hangUpSeconds("hangup-after-seconds",
                                           "Hang up <s> seconds after start.", "s");
    const QCommandLineOption hangUpCommands("hangup-after-commands",
                                            "Hang up after answering <n> commands.", "n");
    const QCommandLineOption comeBack("come-back",
                                      "After a hang-up, come back as a new device <ms> later "
                                      "(default: end).",
                                      "ms");
    const QCommandLineOption record("record", "Append every received byte to <file>.", "file");
    const QCommandLineOption replace("replace", "Replace a COMn link that leads to a live device.");
    const QCommandLineOption seed("seed", "Seed of the noise (default 1).", "n", "1");
    const QCommandLineOption verbose({"v", "verbose"}, "Tell on stderr what it receives and does.");
    const QCommandLineOption gps("gps",
                                 "Be a clock with a GPS input instead: take the time from the NMEA "
                                 "sentences received (RMC with status A, ZDA, GGA with a fix), "
                                 "print a line for each, and with --arrivals record when each "
                                 "sentence's last byte arrived on the line.");
    const QCommandLineOption gpsBaud("gps-baud",
                                     "With --gps: the line's bit rate, 4800 or 9600 (default "
                                     "9600), which dates each byte.",
                                     "rate", "9600");
    const QCommandLineOption zoneOffset("zone-offset",
                                        "With --gps: the clock's zone offset in minutes, added to "
                                        "the time it is sent (default 0; 60 for UTC+1).",
                                        "minutes", "0");
    // Must come before process: an option not added is unknown to the parser, and giving it ends
    // the program with an error. version and arrivals were added where they are declared.
    parser.addOptions({port,     offset,  driftPpm,  replyDelay,    split,
                       splitAt,  adapter, dateReply, dateOrder,     noise,
                       flood,    silent,  noRead,    hangUpSeconds, hangUpCommands,
                       comeBack, record,  replace,   seed,          verbose});
    parser.addOptions({gps, gpsBaud, zoneOffset});
    parser.process(app);
    // Looked at before the values are checked, so --version works even beside a bad value such as
    // --port 500.
    if (parser.isSet(version)) {
        std::printf("%s %s\n", ProgramName, GLOWTICK_VERSION);
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty())
        Fail(QStringLiteral("unexpected argument %1 (see --help)")
                 .arg(parser.positionalArguments().first()));

    const OptionReader reader(ProgramName, parser);
    Options options;
    // Each Number call names the lowest and highest value allowed, which also keeps the casts here
    // and below lossless: no upper bound exceeds INT_MAX, or UINT32_MAX for the seed.
    options.port = int(reader.Number(port, 1, 99));
    options.clock = ClockOptions(reader, parser.value(offset), parser.value(driftPpm),
                                 reader.Number(replyDelay, 0, 10000));
    // 0 is a valid pause, so "not given" can't be 0 and stays at -1. The same holds for
    // hangUpAfterSeconds and comeBackMs below.
    if (parser.isSet(split))
        options.splitMs = int(reader.Number(split, 0, 60000));
    // A time or date reply has seven bytes (a letter and six digits), so 1 to 6 leaves at least
    // one byte for each piece. The value is checked even when --split is absent.
    options.splitAt = int(reader.Number(splitAt, 1, 6));
    if (const auto model = AdapterByName(parser.value(adapter).toLatin1()))
        options.adapter = *model;
    else
        Fail(QStringLiteral("--adapter wants one of %1")
                 .arg(QString::fromLatin1(AdapterNames().join(", "))));
    options.behaviour.dateReply = parser.isSet(dateReply);
    options.behaviour.silent = parser.isSet(silent);
    const QString order = parser.value(dateOrder);
    if (order == QLatin1String("auto"))
        options.dateOrder = DateOrder::Auto;
    else if (order == QLatin1String("dmy"))
        options.dateOrder = DateOrder::DayMonthYear;
    else if (order == QLatin1String("mdy"))
        options.dateOrder = DateOrder::MonthDayYear;
    else if (order == QLatin1String("ymd"))
        options.dateOrder = DateOrder::YearMonthDay;
    else
        Fail(QStringLiteral("--date-order wants auto, dmy, mdy or ymd"));
    if (parser.isSet(noise))
        options.noiseRate = int(reader.Number(noise, 1, MaxNoiseRate));
    options.flood = parser.isSet(flood);
    options.noRead = parser.isSet(noRead);
    if (parser.isSet(hangUpSeconds))
        options.hangUpAfterSeconds = int(reader.Number(hangUpSeconds, 0, 86400));
    if (parser.isSet(hangUpCommands))
        options.hangUpAfterCommands = int(reader.Number(hangUpCommands, 1, INT_MAX));
    if (parser.isSet(comeBack))
        options.comeBackMs = int(reader.Number(comeBack, 0, 600000));
    options.record = parser.value(record);
    options.arrivals = parser.value(arrivals);
    options.replace = parser.isSet(replace);
    options.seed = quint32(reader.Number(seed, 0, UINT32_MAX));
    options.verbose = parser.isSet(verbose);
    // The two settings beside --gps are read only in here: without it, --gps-baud and
    // --zone-offset have no effect, their values aren't checked, and options.gps stays empty.
    if (parser.isSet(gps)) {
        GpsSettings settings;
        settings.bitsPerSecond = int(reader.Number(gpsBaud, 4800, 9600));
        // The range passes everything between the two rates, so 5000 gets this far and is refused
        // here.
        if (settings.bitsPerSecond != 4800 && settings.bitsPerSecond != 9600)
            Fail(QStringLiteral("--gps-baud wants 4800 or 9600"));
        // From UTC-12 to UTC+14 in minutes: 12 * 60 = 720 and 14 * 60 = 840.
        settings.zoneOffsetMinutes = int(reader.Number(zoneOffset, -720, 840));
        options.gps = settings;
    }
    return options;
}

} // namespace sim
