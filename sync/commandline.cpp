// SPDX-License-Identifier: MIT
#include "sync/commandline.h"

#include "sync/history.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cmath>

namespace companion
{

namespace
{

// Inclusive: 3600 passes and 3601 is refused. The error message prints this same value.
constexpr double kMaxTimeoutSeconds = 3600;
// A day: a time service that has not reached a server by then will not do so unattended.
constexpr double kMaxWaitSyncSeconds = 86400;

} // namespace

// Turns the command line into Options, or into an error text, and prints nothing itself. The
// checks run in a fixed order and the first failure wins: syntax, help and version, stray
// arguments, the scheduling options, the port, combinations, then numbers. On an error `options`
// may be partly filled, so look at `error` before using it. Qt takes the first entry of
// `arguments` as the program's name, so it must be there.
ParsedArguments ParseArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    // The text has one %1, filled with the history folder. A new percent sign followed by a digit
    // would be taken as another place to fill.
    parser.setApplicationDescription(
        QStringLiteral(
            "Sets the nixie clock to the computer's time so that it lands on the second: it waits\n"
            "for the next whole second minus the time the command takes on the 9600 bit/s line,\n"
            "sends the sync command for that second and waits for the clock's acknowledgement.\n"
            "With --read it measures how far the clock is off, to 0.1 ms where the line allows.\n"
            "Every read and sync is added to the clock's history in %1,\n"
            "which --drift reads.\n"
            "It sets the clock only from a computer whose clock a time service keeps synchronized\n"
            "(on Linux: the kernel's maximum error under 16 s). Otherwise it waits up to\n"
            "--wait-sync seconds, then sends nothing and ends with status 6: start or fix the\n"
            "time service, or give --force to set the clock anyway.\n"
            "A read states two bounds: the clock against the computer (the first ±), and the\n"
            "clock against true time (that ± plus the computer's own maximum error; unknown when\n"
            "the computer is not synchronized or does not tell). --verify sets the clock again\n"
            "only when it is off by more than 5 ms beyond the first ±.\n"
            "On a machine too busy to wake on time it sends as soon as it can and says how late.\n"
            "Exit status: 0 acknowledged (or, with --read, a time reply), 1 the port can't be\n"
            "opened or written, or went away, 2 no acknowledgement (no time reply), 3 with\n"
            "--strict: woke too late to send on the second, again and again, 4 still off after\n"
            "--verify, 5 the clock's time stood still during the read, 6 the computer's clock is\n"
            "not synchronized (nothing sent), 64 a usage error, 128 + n ended by signal n.")
            .arg(HistoryFolderText()));
    // Help and version are ordinary options here, so the parser only notes them and the caller
    // decides what to show.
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
    const QCommandLineOption read(QStringLiteral("read"),
                                  QStringLiteral("Measure how far the clock is off, to the "
                                                 "millisecond (within 6 s), instead of setting "
                                                 "it."));
    const QCommandLineOption quick(
        QStringLiteral("quick"), QStringLiteral("With --read: ask once, and tell whole seconds."));
    const QCommandLineOption drift(QStringLiteral("drift"),
                                   QStringLiteral("Tell how fast or slow the clock runs, from the "
                                                  "readings since its last sync."));
    const QCommandLineOption verify(QStringLiteral("verify"),
                                    QStringLiteral("Measure the clock after setting it, and set it "
                                                   "once more when it is over 5 ms off."));
    const QCommandLineOption noWait(QStringLiteral("no-wait"),
                                    QStringLiteral("Send at once, as the window's Sync Nixie "
                                                   "button does, instead of on the second."));
    const QCommandLineOption strict(QStringLiteral("strict"),
                                    QStringLiteral("Never send late: when the machine can't wake "
                                                   "on time, leave the clock unset (status 3)."));
    // The default is text and goes through the same conversion and range check as a typed value,
    // so it must stay within the limits below.
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("How long to wait for the clock's answer "
                                                    "(default 3)."),
                                     QStringLiteral("SECONDS"), QStringLiteral("3"));
    const QCommandLineOption schedule(
        QStringLiteral("schedule"),
        QStringLiteral("Set the clock on COMn every night at 03:30 and at log-on (or start-up), "
                       "by the system's own scheduler; says what it did and how to undo it."),
        QStringLiteral("COMn"));
    const QCommandLineOption unschedule(QStringLiteral("unschedule"),
                                        QStringLiteral("Take back what --schedule COMn did."),
                                        QStringLiteral("COMn"));
    // As with --timeout, the default is parsed like a typed value. isSet stays false for it, which
    // the checks on combinations rely on.
    const QCommandLineOption waitSync(
        QStringLiteral("wait-sync"),
        QStringLiteral("How long to wait for the computer's clock to be synchronized before "
                       "refusing to set the clock (default 30)."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Set the clock even from a computer whose "
                                                  "clock is not synchronized."));
    // An option must be listed here to be recognised and to appear in the help text, so this comes
    // before both helpText and parse.
    parser.addOptions({help, version, port, device, read, quick, drift, verify, noWait, strict,
                       timeout, waitSync, force, schedule, unschedule});

    // The help text is made before anything is parsed, so it comes back with an error too.
    ParsedArguments parsed;
    // Qt's usage line says only "[options]"; the real one shows which go together.
    parsed.helpText = parser.helpText();
    // Replaces everything before the first line break and keeps the break, so the description
    // below stays as Qt laid it out.
    parsed.helpText.replace(
        0, parsed.helpText.indexOf(u'\n'),
        QStringLiteral("Usage: glowtick-sync [--port COMn | --device PATH] [--read [--quick] | "
                       "--drift | --verify] [--no-wait | --strict] [--timeout SECONDS] "
                       "[--wait-sync SECONDS | --force]\n"
                       "       glowtick-sync --schedule COMn | --unschedule COMn"));
    // Returns a copy of `parsed` with the error set, so each check can leave in one statement and
    // still hand back the help text.
    const auto fail = [&](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    // parse, unlike Qt's process, neither prints nor ends the program. It fails on unknown options
    // and on missing values.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    Options& options = parsed.options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    // Leaves before the checks on ports and combinations, so --help works without a port or beside
    // options that don't go together. An unknown option has already failed above.
    if (options.help || options.version)
        return parsed;
    // Every value belongs to an option, so a bare word such as COM3 without --port is refused.
    // Only the first one is named.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(schedule) || parser.isSet(unschedule)) {
        // With both options given this picks --schedule, but the count below then refuses the
        // pair.
        const QCommandLineOption& given = parser.isSet(schedule) ? schedule : unschedule;
        const QString name = QStringLiteral("--") + given.names().constFirst();
        // optionNames lists each occurrence, so this refuses other options and also the same one
        // given twice.
        if (parser.optionNames().size() != 1)
            return fail(name + QStringLiteral(" goes alone, with the clock's COM name"));
        options.schedulePort = ComNumber(parser.value(given));
        if (options.schedulePort < 0)
            return fail(name + QStringLiteral(" wants a COM name such as COM3, not '%1'")
                                   .arg(parser.value(given)));
        options.unschedule = parser.isSet(unschedule);
        // Scheduling needs neither --port nor --device, so it must leave before ReadPortChoice
        // would ask for one. The settings read further down keep their defaults from Options.
        return parsed;
    }
    // Fills either portNum or devicePath; an empty text means that one port was chosen.
    if (const QString error =
            ReadPortChoice(parser, port, device, options.portNum, options.devicePath);
        !error.isEmpty())
        return fail(error);
    // All the switches are read before any are compared, so the checks below can look at them in
    // any order.
    options.read = parser.isSet(read);
    options.quick = parser.isSet(quick);
    options.drift = parser.isSet(drift);
    options.verify = parser.isSet(verify);
    options.noWait = parser.isSet(noWait);
    options.strict = parser.isSet(strict);
    // Each check refuses one kind of conflict instead of letting one option quietly win. A new
    // switch needs its own conflicts added here.
    if (options.read && options.noWait)
        return fail(QStringLiteral("--no-wait is for setting the clock; --read always asks at "
                                   "once"));
    if (options.quick && !options.read)
        return fail(QStringLiteral("--quick goes with --read"));
    // --strict concerns only the wait for the right moment, which --read and --no-wait don't have.
    // Together with --verify it is allowed.
    if (options.strict && (options.read || options.noWait))
        return fail(QStringLiteral("--strict is for a sync on the second"));
    // --quick needs no mention: without --read it failed above, and with --read it fails here.
    // --force and --wait-sync are refused further down.
    if (options.drift && (options.read || options.verify || options.noWait || options.strict))
        return fail(QStringLiteral("--drift only reads the history: give it alone with the port"));
    if (options.verify && options.read)
        return fail(QStringLiteral("--verify is for setting the clock; --read measures anyway"));
    bool ok = false;
    options.timeoutSeconds = parser.value(timeout).toDouble(&ok);
    if (!ok || !std::isfinite(options.timeoutSeconds) || options.timeoutSeconds <= 0 ||
        options.timeoutSeconds > kMaxTimeoutSeconds)
        return fail(QStringLiteral("--timeout wants a number of seconds above 0 and at most %1, "
                                   "not '%2'")
                        .arg(kMaxTimeoutSeconds)
                        .arg(parser.value(timeout)));
    options.force = parser.isSet(force);
    // isSet tells a typed --wait-sync from its default of 30; testing the value instead would
    // refuse every --read.
    if ((options.force || parser.isSet(waitSync)) && (options.read || options.drift))
        return fail(QStringLiteral("--wait-sync and --force are for setting the clock"));
    // The two contradict each other: one waits for a synchronized clock and the other doesn't ask
    // for it.
    if (options.force && parser.isSet(waitSync))
        return fail(QStringLiteral("--force sets the clock at once: give it or --wait-sync"));
    options.waitSyncSeconds = parser.value(waitSync).toDouble(&ok);
    // Unlike --timeout, 0 is allowed here. The upper limit of 86400 is itself accepted.
    if (!ok || !std::isfinite(options.waitSyncSeconds) || options.waitSyncSeconds < 0 ||
        options.waitSyncSeconds > kMaxWaitSyncSeconds)
        return fail(QStringLiteral("--wait-sync wants a number of seconds from 0 to %1, not '%2'")
                        .arg(kMaxWaitSyncSeconds)
                        .arg(parser.value(waitSync)));
    return parsed;
}

// Gives the number in a COM name, or -1 when the text isn't one. Case doesn't matter, and a
// leading zero is dropped: "com3" and "COM03" both give 3, while "COM100", "COM" and "/dev/ttyS0"
// give -1.
int ComNumber(const QString& name)
{
    // Static, so the pattern is compiled once, at the first call.
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]{1,2})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = comName.match(name);
    // The pattern lets through at most two digits, so toInt can't fail or overflow.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Returns an empty text on success, otherwise the message to show. Only the output of the chosen
// option is written, so the caller must have set the other to a value that means not given. The
// parser must already have parsed the command line.
QString ReadPortChoice(const QCommandLineParser& parser, const QCommandLineOption& port,
                       const QCommandLineOption& device, int& portNum, QString& devicePath)
{
    // values counts repeats as well, so "--port COM1 --port COM2" is refused just like --port with
    // --device. isSet alone would miss that.
    if (parser.values(port).size() + parser.values(device).size() > 1)
        return QStringLiteral("give one port: --port COMn or --device PATH");
    if (parser.isSet(port)) {
        // On a bad name portNum is left at -1, so it means something only when the returned text
        // is empty.
        portNum = ComNumber(parser.value(port));
        if (portNum < 0)
            return QStringLiteral("--port wants a COM name such as COM1, not '%1' (a device "
                                  "path goes with --device)")
                .arg(parser.value(port));
    } else if (parser.isSet(device)) {
        devicePath = parser.value(device);
        // An empty value still counts as set, as in "--device=". Whether the path exists isn't
        // looked at here.
        if (devicePath.isEmpty())
            return QStringLiteral("--device wants the path of a serial device");
    } else {
        // There is no default port: the user has to name the clock.
        return QStringLiteral("which port? Give --port COMn or --device PATH");
    }
    return {};
}

} // namespace companion
