// SPDX-License-Identifier: MIT
#include "gps/options.h"

#include "comm/linesettings.h"
#include "sync/commandline.h"

#include <QCommandLineParser>

#include <cmath>

namespace gps
{

namespace
{

// "LAT,LON[,ALT]" in degrees (south and west below 0) and metres.
bool ReadPosition(const QString& text, nmea::Position& position)
{
    // Empty parts are kept, so "48," gives two parts and fails below, where the empty one is no
    // number.
    const QStringList parts = text.split(u',');
    // The upper limit also keeps the loop below inside the three values.
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    // The altitude stays 0 when only two parts are given.
    double values[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(values[i]))
            return false;
    }
    // The limits themselves are allowed: latitude 90 and longitude -180 pass.
    if (std::abs(values[0]) > 90 || std::abs(values[1]) > 180 || std::abs(values[2]) > 100000)
        return false;
    // Written only once every part has passed, so a refused text leaves the caller's position as
    // it was.
    position = {values[0], values[1], values[2]};
    return true;
}

} // namespace

// A device path wins over the port number. With no path and portNum 3 the name is "COM3".
QString PortName(const Options& options)
{
    return options.devicePath.isEmpty() ? QStringLiteral("COM%1").arg(options.portNum)
                                        : options.devicePath;
}

// Declares the options, parses, then checks the values one after another and stops at the first
// bad one. When error is not empty the options may be only partly filled, so a caller must look at
// error before using them.
ParsedArguments ParseArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a GPS receiver for a clock with a GPS input: every second it sends the NMEA\n"
        "0183 sentences that name the computer's time, until Ctrl+C or SIGTERM.\n"
        "Timing (--timing):\n"
        "  second    (the default) the first sentence of each second ends, its last byte\n"
        "            leaving the line, on the whole second it names; the others follow it.\n"
        "  receiver  as a GPS receiver does: a 100 ms pulse on DTR or RTS (--pulse) at the\n"
        "            top of the second, for clocks that latch on a pulse-per-second pin,\n"
        "            and the sentences right after it.\n"
        "While the computer's clock is not synchronized by a time service, the sentences say\n"
        "so as a receiver without a fix does (status V, fix quality 0), and a clock takes\n"
        "none of them; --force sends a fix anyway. When the kernel announces a leap second,\n"
        "the sentences name 23:59:60. If the port goes away, it says so and tries again\n"
        "every 2 s until the port is back.\n"
        "Exit status: 64 a usage error, 128 + n ended by signal n."));
    // Help and version are plain options that the parser only records. Nothing is printed here:
    // the caller gets two flags and the help text.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The clock's port, COM1 to COM99, found as the "
                                                 "window finds it."),
                                  QStringLiteral("COMn"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("The clock's serial device by its path, e.g. "
                                                   "/dev/serial/by-id/..."),
                                    QStringLiteral("PATH"));
    // The default is given to the parser as text, so an absent --baud goes through the same check
    // below as a typed one. The sentences, talker, timing and pulse options work the same way.
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("The line's bit rate, 4800 or 9600 (default "
                                                 "9600), 8N1."),
                                  QStringLiteral("RATE"), QStringLiteral("9600"));
    const QCommandLineOption sentences(QStringLiteral("sentences"),
                                       QStringLiteral("The sentences of each second, in order, "
                                                      "from RMC, ZDA and GGA (default RMC,ZDA)."),
                                       QStringLiteral("LIST"), QStringLiteral("RMC,ZDA"));
    const QCommandLineOption talker(QStringLiteral("talker"),
                                    QStringLiteral("The talker: GP (GPS, the default) or GN "
                                                   "(several systems)."),
                                    QStringLiteral("ID"), QStringLiteral("GP"));
    // Has no default value here, which is why it is read below only when it is set.
    const QCommandLineOption position(QStringLiteral("position"),
                                      QStringLiteral("The position the fix gives: degrees north "
                                                     "and east (south and west below 0), and "
                                                     "metres above the sea (default 0,0,0)."),
                                      QStringLiteral("LAT,LON[,ALT]"));
    const QCommandLineOption local(QStringLiteral("local"),
                                   QStringLiteral("Send the computer's local time as if it were "
                                                  "UTC, for a clock whose zone offset is 0: it "
                                                  "follows daylight saving by itself."));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Send a fix even while the computer's clock "
                                                  "is not synchronized."));
    const QCommandLineOption timing(QStringLiteral("timing"),
                                    QStringLiteral("second (the default) or receiver: see "
                                                   "above."),
                                    QStringLiteral("MODE"), QStringLiteral("second"));
    const QCommandLineOption pulse(QStringLiteral("pulse"),
                                   QStringLiteral("With --timing receiver: the line that pulses, "
                                                  "dtr (the default) or rts."),
                                   QStringLiteral("LINE"), QStringLiteral("dtr"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Print a line for every second sent: what "
                                                    "it names and when its first sentence's "
                                                    "last byte left."));
    parser.addOptions({help, version, port, device, baud, sentences, talker, position, local, force,
                       timing, pulse, verbose});

    ParsedArguments parsed;
    // Taken after addOptions, so that it lists them all, and before parsing, so that it is filled
    // in every result, failed ones included.
    parsed.helpText = parser.helpText();
    // Qt's help text begins with a generic usage line. Replacing from 0 up to the first line break
    // swaps just that line and keeps the description and option list.
    parsed.helpText.replace(0, parsed.helpText.indexOf(u'\n'),
                            QStringLiteral("Usage: glowtick-gps [--port COMn | --device PATH] "
                                           "[--baud 4800|9600] [--sentences LIST] [--talker "
                                           "GP|GN] [--position LAT,LON[,ALT]] [--local] "
                                           "[--force] [--timing second|receiver [--pulse "
                                           "dtr|rts]] [--verbose]"));
    // Stores the message and returns a copy of the result as filled so far, so each check can end
    // the function in one statement.
    const auto fail = [&](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    // parse() reports a bad command line through its return value, where process() would print the
    // error and end the program itself.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // A reference into the result, so whatever is set through it is already in what fail and the
    // returns below hand back.
    Options& options = parsed.options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    // Leaves before any value is checked, so "--help --baud 1" still shows the help. An unknown
    // option beside --help has already failed in parse().
    if (options.help || options.version)
        return parsed;
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));
    // An empty text means the port choice was accepted; otherwise the text is the error to pass
    // on.
    if (const QString error =
            companion::ReadPortChoice(parser, port, device, options.portNum, options.devicePath);
        !error.isEmpty())
        return fail(error);

    bool ok = false;
    options.baud = parser.value(baud).toInt(&ok);
    // Text such as "9600x" fails in toInt, and a number that is no supported rate fails in
    // IsBitRate.
    if (!ok || !comm::IsBitRate(options.baud))
        return fail(QStringLiteral("--baud wants 4800 or 9600, not '%1'").arg(parser.value(baud)));

    // Emptied first, so that the list holds only the names given and the check for repeats
    // compares only those.
    options.sentences.clear();
    for (const QString& name : parser.value(sentences).split(u',')) {
        // Spaces and case don't matter: "rmc, zda" gives RMC and then ZDA, kept in the order
        // typed.
        const auto sentence = nmea::SentenceNamed(name.trimmed().toUpper().toLatin1());
        if (!sentence)
            return fail(QStringLiteral("--sentences wants a list from RMC, ZDA and GGA, such as "
                                       "RMC,ZDA, not '%1'")
                            .arg(parser.value(sentences)));
        // Compares the sentence found and not its spelling, so "RMC,rmc" is refused as well.
        if (options.sentences.contains(*sentence))
            return fail(QStringLiteral("--sentences names %1 twice").arg(name.trimmed()));
        options.sentences.append(*sentence);
    }

    // Upper-cased for the comparison only; the error message quotes the value as typed.
    const QString talkerName = parser.value(talker).toUpper();
    if (talkerName == u"GP")
        options.talker = nmea::Talker::GP;
    else if (talkerName == u"GN")
        options.talker = nmea::Talker::GN;
    else
        return fail(QStringLiteral("--talker wants GP or GN, not '%1'").arg(parser.value(talker)));

    // Without --position, ReadPosition is not called and options.position keeps the value it
    // started with.
    if (parser.isSet(position) && !ReadPosition(parser.value(position), options.position))
        return fail(QStringLiteral("--position wants degrees north and east, and metres, such as "
                                   "48.1173,11.5167,520 (latitude -90..90, longitude -180..180)"));

    options.local = parser.isSet(local);
    options.force = parser.isSet(force);
    options.verbose = parser.isSet(verbose);

    // Compared exactly as typed, so the value must be in lower case.
    if (parser.value(timing) == u"second")
        options.timing = Timing::OnTheSecond;
    else if (parser.value(timing) == u"receiver")
        options.timing = Timing::Receiver;
    else
        return fail(QStringLiteral("--timing wants second or receiver, not '%1'")
                        .arg(parser.value(timing)));
    // Needs options.timing, so it stays after the block above. It asks isSet because value(pulse)
    // is "dtr" even when the option is absent, and testing the value would refuse every run with
    // the default timing.
    if (parser.isSet(pulse) && options.timing != Timing::Receiver)
        return fail(QStringLiteral("--pulse goes with --timing receiver"));
    // Runs for both timings, so options.pulse is set to Dtr by the default even when no pulse was
    // asked for.
    const QString line = parser.value(pulse).toLower();
    if (line == u"dtr")
        options.pulse = PulseLine::Dtr;
    else if (line == u"rts")
        options.pulse = PulseLine::Rts;
    else
        return fail(QStringLiteral("--pulse wants dtr or rts, not '%1'").arg(parser.value(pulse)));
    // Reached only when every check has passed, with error never set by fail.
    return parsed;
}

} // namespace gps
