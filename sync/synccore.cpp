// SPDX-License-Identifier: MIT
#include "sync/synccore.h"

#include "clock/messages.h"
#include "clock/timereply.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QTime>

#include <cmath>

namespace companion
{

namespace
{

constexpr double kMaxTimeoutSeconds = 3600;

Nanoseconds SendMoment(qint64 second, const QByteArray& command)
{
    return std::chrono::seconds(second) - comm::LineTime(command.size());
}

} // namespace

QByteArray SyncCommandAt(const RegionalSettings& settings, qint64 second)
{
    // Both texts come from one local date and time, so at midnight the command can't pair the new
    // day's time with the old day's date.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
    return MakeSyncCommand(TimeText(settings, local.time()), DateText(settings, local.date()));
}

SyncPlan PlanSync(Nanoseconds now, qsizetype queued, Nanoseconds lead,
                  const std::function<QByteArray(qint64)>& commandAt)
{
    // The larger of the two bounds counts, not their sum, because the queued bytes drain while the
    // lead passes. With a lead of 50 ms and 20 ms of queued bytes, the earliest start is 50 ms
    // after `now`.
    const Nanoseconds earliest = std::max(now + lead, now + comm::LineTime(queued));
    // Candidates are tried upwards, beginning with the second after `now`'s. Say `now` is 10.990
    // s, the lead 20 ms and the line time 25 ms: second 11 would have to leave at 10.975, before
    // the earliest start of 11.010, so second 12 is planned, to leave at 11.975.
    for (qint64 second = SecondOf(now);;) {
        ++second;
        SyncPlan plan;
        plan.second = second;
        plan.command = commandAt(second);
        plan.sendAt = SendMoment(second, plan.command);
        if (plan.sendAt >= earliest)
            return plan;
    }
}

SyncPlan LatePlan(Nanoseconds now, qsizetype queued,
                  const std::function<QByteArray(qint64)>& commandAt)
{
    // Ours can start once the queued bytes have left.
    const Nanoseconds start = now + comm::LineTime(queued);
    // The command for the second after `start`'s leaves in time for none; the latest whose
    // moment has come is one or two seconds before it (a longer command leaves earlier).
    for (qint64 second = SecondOf(start) + 1;; --second) {
        // Going down from the latest candidate, the first that fits is also the least late. With a
        // line time of 25 ms and a start at 10.990, second 11 (due out at 10.975) fits and lands
        // 15 ms late. With a start at 10.300 it does not, so second 10 is taken and lands 325 ms
        // late.
        SyncPlan plan;
        plan.second = second;
        plan.command = commandAt(second);
        plan.sendAt = SendMoment(second, plan.command);
        // A due moment at or before `start` is what keeps the last byte from leaving ahead of the
        // second it names. The returned sendAt therefore serves to tell the lateness, not as a
        // moment to wait for.
        if (plan.sendAt <= start)
            return plan;
    }
}

QByteArray Printable(const QByteArray& bytes)
{
    QByteArray text;
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up is negative and would give a wrong hex number.
        // As unsigned, 0xe9 becomes "\xe9", and 0x0a is padded to "\x0a".
        const auto u = static_cast<unsigned char>(c);
        // Doubling the backslash keeps the text unambiguous: the four characters \x41 sent by the
        // clock show as \\x41 and can't be taken for an escaped byte.
        if (c == '\\')
            text += "\\\\";
        else if (u >= 0x20 && u < 0x7f)
            text += c;
        else
            text += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return text;
}

ClockReading CompareTimeReply(const QByteArray& reply, const QDateTime& arrival)
{
    // Skips the leading letter and pads to six characters before the text is cut in pairs, so a
    // short reply keeps its digits in their places: "b0930" shows 09, 30 and two missing
    // characters. An empty reply shows six missing ones.
    const QByteArray shown = reply.mid(1, TimeReplySize - 1).leftJustified(6, MissingReplyChar);
    ClockReading reading;
    reading.clockText = Printable(shown.mid(0, 2)) + ":" + Printable(shown.mid(2, 2)) + ":" +
                        Printable(shown.mid(4, 2));
    const QTime computer = arrival.time();
    reading.computerText = computer.toString(QStringLiteral("HH:mm:ss")).toLatin1();
    // The reply itself is judged, not the padded copy. Both texts are already filled in, so a
    // reply that is no time of day can still be shown, with secondsAhead left empty.
    const std::optional<int> clock = TimeReplySecondOfDay(reply);
    if (!clock)
        return reading;
    // The division drops the milliseconds, as the HH:mm:ss text does. A clock at 09:30:15 (34215)
    // against a computer at 09:35:32.900 (34532) gives -317.
    const std::chrono::seconds ahead(*clock - computer.msecsSinceStartOfDay() / 1000);
    // Takes the short way round midnight: a clock at 00:00:05 and a computer at 23:59:58 differ by
    // 5 - 86398 = -86393, which becomes 7 s ahead.
    reading.secondsAhead = int(AroundTheClock(ahead).count());
    return reading;
}

QByteArray ReadingLine(const ClockReading& reading)
{
    QByteArray verdict;
    // This asks whether there is a value, not whether it is zero, and must come first because the
    // branches below read the value. A difference of zero falls through to "on time".
    if (!reading.secondsAhead)
        verdict = "not a time of day";
    else if (*reading.secondsAhead < 0)
        verdict = QByteArray::number(-*reading.secondsAhead) + " s slow";
    else if (*reading.secondsAhead > 0)
        verdict = QByteArray::number(*reading.secondsAhead) + " s fast";
    else
        verdict = "on time";
    return "clock " + reading.clockText + ", computer " + reading.computerText + ": " + verdict;
}

QByteArray TimeOfDayMs(Nanoseconds moment)
{
    return LocalAt(moment).time().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
}

QByteArray SyncLine(const QByteArray& command, Nanoseconds lastByteLeft,
                    std::optional<Nanoseconds> late,
                    const std::optional<QByteArray>& acknowledgement,
                    std::optional<double> timeoutSeconds, const QByteArray& otherBytes)
{
    // The command is the computer's own text in its own encoding, so it is shown as it is.
    QByteArray line = "sent " + command + ", last byte left at " + TimeOfDayMs(lastByteLeft);
    if (late)
        line += ", " + QByteArray::number(Seconds(*late) * 1000, 'f', 1) + " ms late";
    // An acknowledgement ends the line here, so the timeout and any other bytes are told only when
    // none came.
    if (acknowledgement)
        return line + ", acknowledged: " + Printable(*acknowledgement);
    line += ", no acknowledgement";
    // The 'g' format drops needless zeros, so 3 shows as "3" and 2.5 as "2.5". Six digits are
    // enough to write the longest accepted timeout, 3600, without an exponent.
    if (timeoutSeconds)
        line += " within " + QByteArray::number(*timeoutSeconds, 'g', 6) + " s";
    if (!otherBytes.isEmpty())
        line += ", received: " + Printable(otherBytes);
    return line;
}

QString PermissionHint(const std::optional<DeviceAccess>& access)
{
    // 060 is the group's read and write bits, and both are needed: mode 0640 leaves only 040, so
    // members of the group still could not write. The mode is printed as four octal digits, as
    // chmod takes it.
    if (access && (access->groupIsRoot || (access->mode & 060) != 060))
        return QStringLiteral("Joining a group does not help: the device's group is '%1' and its "
                              "mode %2; a udev rule that gives it a group of users (GROUP=, "
                              "MODE=) can.")
            .arg(access->group)
            .arg(access->mode, 4, 8, QLatin1Char('0'));
    const QString name = access ? access->group : QStringLiteral("dialout");
    // One arg() call fills both places, since it replaces each occurrence of %1.
    return QStringLiteral("Serial ports are for members of the group '%1': add yourself with "
                          "'sudo adduser $USER %1', then log out and in again.")
        .arg(name);
}

// Where the histories are (history.h's HistoryFolder), as the help names it.
#ifdef Q_OS_WIN
#define GLOWTICK_HISTORY_FOLDER "%LOCALAPPDATA%\\glowtick"
#else
// A macro rather than a constant, because the help text joins it to the neighbouring string
// literals at compile time.
#define GLOWTICK_HISTORY_FOLDER "$XDG_STATE_HOME/glowtick"
#endif

// Checks run in a fixed order and the first failure is the one reported. Options read before it
// stay filled in, so a caller must look at `error` before using `options`.
ParsedArguments ParseArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sets the nixie clock to the computer's time so that it lands on the second: it waits\n"
        "for the next whole second minus the time the command takes on the 9600 bit/s line,\n"
        "sends the sync command for that second and waits for the clock's acknowledgement.\n"
        "With --read it measures how far the clock is off, to the millisecond. Every read and\n"
        "sync is added to the clock's history in " GLOWTICK_HISTORY_FOLDER ", which --drift "
        "reads.\n"
        "On a machine too busy to wake on time it sends as soon as it can and says how late.\n"
        "Exit status: 0 acknowledged (or, with --read, a time reply), 1 the port can't be\n"
        "opened or written, or went away, 2 no acknowledgement (no time reply), 3 with\n"
        "--strict: woke too late to send on the second, again and again, 4 still off after\n"
        "--verify, 5 the clock's time stood still during the read, 64 a usage error, 128 + n\n"
        "ended by signal n."));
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
    // The default is text like a typed value, so without --timeout the parser yields "3" and it
    // passes through the same number check below.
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
    parser.addOptions({help, version, port, device, read, quick, drift, verify, noWait, strict,
                       timeout, schedule, unschedule});

    ParsedArguments parsed;
    // Qt's usage line says only "[options]"; the real one shows which go together.
    parsed.helpText = parser.helpText();
    // Replaces only the first line, up to but not including its line break, so the description and
    // the option list that Qt generated stay as they are. The options must have been added before
    // the help text is taken.
    parsed.helpText.replace(
        0, parsed.helpText.indexOf(u'\n'),
        QStringLiteral("Usage: glowtick-sync [--port COMn | --device PATH] [--read [--quick] | "
                       "--drift | --verify] [--no-wait | --strict] [--timeout SECONDS]\n"
                       "       glowtick-sync --schedule COMn | --unschedule COMn"));
    // Returns a copy of `parsed` with the error set, so the help text goes along with a usage
    // error too.
    const auto fail = [&](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    // parse() only reports a failure, where process() would print a message and exit the program
    // itself. It runs before the look at --help, so an unknown option is an error even beside
    // --help.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    Options& options = parsed.options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    // Asking for help or the version needs no port, so this return must stay ahead of the checks
    // that demand one.
    if (options.help || options.version)
        return parsed;
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));
    // At most two digits match, so the toInt() calls below can't overflow or fail. Case is ignored
    // and a leading zero is allowed: "com07" gives 7.
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]{1,2})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (parser.isSet(schedule) || parser.isSet(unschedule)) {
        // With both options given, --schedule is merely the one named in the error, as the count
        // below then refuses the pair.
        const QCommandLineOption& given = parser.isSet(schedule) ? schedule : unschedule;
        const QString name = QStringLiteral("--") + given.names().constFirst();
        // optionNames() lists repeated options again, so a second --schedule is refused, as is any
        // other option beside it.
        if (parser.optionNames().size() != 1)
            return fail(name + QStringLiteral(" goes alone, with the clock's COM name"));
        const QRegularExpressionMatch match = comName.match(parser.value(given));
        if (!match.hasMatch())
            return fail(name + QStringLiteral(" wants a COM name such as COM3, not '%1'")
                                   .arg(parser.value(given)));
        // schedulePort holds the number for both options; the `unschedule` flag alone tells which
        // was asked. Returning here leaves portNum and devicePath at their defaults.
        options.schedulePort = match.captured(1).toInt();
        options.unschedule = parser.isSet(unschedule);
        return parsed;
    }
    // Counting values rather than asking isSet() also catches a repeated option: --port COM1
    // --port COM2 counts two.
    if (parser.values(port).size() + parser.values(device).size() > 1)
        return fail(QStringLiteral("give one port: --port COMn or --device PATH"));
    if (parser.isSet(port)) {
        const QRegularExpressionMatch match = comName.match(parser.value(port));
        if (!match.hasMatch())
            return fail(QStringLiteral("--port wants a COM name such as COM1, not '%1' (a "
                                       "device path goes with --device)")
                            .arg(parser.value(port)));
        options.portNum = match.captured(1).toInt();
    } else if (parser.isSet(device)) {
        options.devicePath = parser.value(device);
        // The parser accepts an empty value, as in --device "", so it is refused here rather than
        // passed on as a path.
        if (options.devicePath.isEmpty())
            return fail(QStringLiteral("--device wants the path of a serial device"));
    } else {
        return fail(QStringLiteral("which port? Give --port COMn or --device PATH"));
    }
    options.read = parser.isSet(read);
    options.quick = parser.isSet(quick);
    options.drift = parser.isSet(drift);
    options.verify = parser.isSet(verify);
    options.noWait = parser.isSet(noWait);
    options.strict = parser.isSet(strict);
    // Options that contradict each other are refused instead of one silently winning. --verify may
    // still go with --no-wait or --strict, since both of those set the clock.
    if (options.read && options.noWait)
        return fail(QStringLiteral("--no-wait is for setting the clock; --read always asks at "
                                   "once"));
    if (options.quick && !options.read)
        return fail(QStringLiteral("--quick goes with --read"));
    if (options.strict && (options.read || options.noWait))
        return fail(QStringLiteral("--strict is for a sync on the second"));
    // --quick needs no mention here: without --read it was refused above, and with --read this
    // check fails anyway.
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
    return parsed;
}

} // namespace companion
