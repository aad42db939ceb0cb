// SPDX-License-Identifier: MIT
#include "sync/synccore.h"

#include "clock/messages.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QTime>

#ifndef Q_OS_WIN
#include <grp.h>
#include <sys/stat.h>
#endif

#include <QFile>

#include <cmath>

namespace companion
{

namespace
{

constexpr qint64 kNsPerSecond = 1'000'000'000;
constexpr int kSecondsPerDay = 86400;
constexpr double kMaxTimeoutSeconds = 3600;

QDateTime LocalAt(Nanoseconds moment)
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

QByteArray SyncCommandAt(const RegionalSettings& settings, qint64 second)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(second);
    return MakeSyncCommand(TimeText(settings, local.time()), DateText(settings, local.date()));
}

SyncPlan PlanSync(Nanoseconds now, qsizetype queued, Nanoseconds lead,
                  const std::function<QByteArray(qint64)>& commandAt)
{
    const Nanoseconds earliest = std::max(now + lead, now + comm::LineTime(queued));
    // Floor division, so that a moment before 1970 still names the second it lies in.
    qint64 second = now.count() / kNsPerSecond;
    if (now.count() < 0 && now.count() % kNsPerSecond != 0)
        --second;
    for (;;) {
        ++second;
        SyncPlan plan;
        plan.second = second;
        plan.command = commandAt(second);
        plan.sendAt = Nanoseconds(second * kNsPerSecond) - comm::LineTime(plan.command.size());
        if (plan.sendAt >= earliest)
            return plan;
    }
}

QByteArray Printable(const QByteArray& bytes)
{
    QByteArray text;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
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
    QByteArray digits = reply.mid(1, 6);
    bool allDigits = digits.size() == 6;
    for (const char c : digits)
        allDigits = allDigits && c >= '0' && c <= '9';
    const QByteArray shown = digits.leftJustified(6, MissingReplyChar);

    ClockReading reading;
    reading.clockText = Printable(shown.mid(0, 2)) + ":" + Printable(shown.mid(2, 2)) + ":" +
                        Printable(shown.mid(4, 2));
    const QTime computer = arrival.time();
    reading.computerText = computer.toString(QStringLiteral("HH:mm:ss")).toLatin1();
    if (!allDigits)
        return reading;
    const QTime clock(digits.mid(0, 2).toInt(), digits.mid(2, 2).toInt(), digits.mid(4, 2).toInt());
    if (!clock.isValid())
        return reading;
    int ahead = clock.msecsSinceStartOfDay() / 1000 - computer.msecsSinceStartOfDay() / 1000;
    // The clock knows no date: a difference of more than half a day is the other way round
    // midnight.
    if (ahead >= kSecondsPerDay / 2)
        ahead -= kSecondsPerDay;
    if (ahead < -kSecondsPerDay / 2)
        ahead += kSecondsPerDay;
    reading.secondsAhead = ahead;
    return reading;
}

QByteArray ReadingLine(const ClockReading& reading)
{
    QByteArray verdict;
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
                    const std::optional<QByteArray>& acknowledgement, double timeoutSeconds,
                    const QByteArray& otherBytes)
{
    // The command is the computer's own text in its own encoding, so it is shown as it is.
    QByteArray line = "sent " + command + ", last byte left at " + TimeOfDayMs(lastByteLeft);
    if (acknowledgement)
        return line + ", acknowledged: " + Printable(*acknowledgement);
    line += ", no acknowledgement within " + QByteArray::number(timeoutSeconds, 'g', 6) + " s";
    if (!otherBytes.isEmpty())
        line += ", received: " + Printable(otherBytes);
    return line;
}

#ifndef Q_OS_WIN
QString PermissionHint(const QString& devicePath)
{
    QString name = QStringLiteral("dialout");
    struct stat info {
    };
    if (!devicePath.isEmpty() && ::stat(QFile::encodeName(devicePath).constData(), &info) == 0) {
        if (const struct group* entry = ::getgrgid(info.st_gid);
            entry != nullptr && info.st_gid != 0)
            name = QString::fromLocal8Bit(entry->gr_name);
    }
    return QStringLiteral("Serial ports are for members of the group '%1': add yourself with "
                          "'sudo adduser $USER %1', then log out and in again.")
        .arg(name);
}
#endif

// Where the histories are (history.h's HistoryFolder), as the help names it.
#ifdef Q_OS_WIN
#define GLOWTICK_HISTORY_FOLDER "%LOCALAPPDATA%\\glowtick"
#else
#define GLOWTICK_HISTORY_FOLDER "$XDG_STATE_HOME/glowtick"
#endif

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
        "Exit status: 0 acknowledged (or, with --read, a time reply), 1 the port can't be\n"
        "opened or written, or went away, 2 no acknowledgement (no time reply), 3 woke too late\n"
        "to send on the second, again and again, 4 still off after --verify, 64 a usage error,\n"
        "128 + n ended by signal n."));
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
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("How long to wait for the clock's answer "
                                                    "(default 3)."),
                                     QStringLiteral("SECONDS"), QStringLiteral("3"));
    parser.addOptions({help, version, port, device, read, quick, drift, verify, noWait, timeout});

    ParsedArguments parsed;
    // Qt's usage line says only "[options]"; the real one shows which go together.
    parsed.helpText = parser.helpText();
    parsed.helpText.replace(
        0, parsed.helpText.indexOf(u'\n'),
        QStringLiteral("Usage: glowtick-sync [--port COMn | --device PATH] [--read [--quick] | "
                       "--drift | --verify] [--no-wait] [--timeout SECONDS]"));
    const auto fail = [&](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    Options& options = parsed.options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    if (options.help || options.version)
        return parsed;
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));
    if (parser.values(port).size() + parser.values(device).size() > 1)
        return fail(QStringLiteral("give one port: --port COMn or --device PATH"));
    if (parser.isSet(port)) {
        static const QRegularExpression comName(QStringLiteral("^COM([0-9]{1,2})$"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = comName.match(parser.value(port));
        if (!match.hasMatch())
            return fail(QStringLiteral("--port wants a COM name such as COM1, not '%1' (a "
                                       "device path goes with --device)")
                            .arg(parser.value(port)));
        options.portNum = match.captured(1).toInt();
    } else if (parser.isSet(device)) {
        options.devicePath = parser.value(device);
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
    if (options.read && options.noWait)
        return fail(QStringLiteral("--no-wait is for setting the clock; --read always asks at "
                                   "once"));
    if (options.quick && !options.read)
        return fail(QStringLiteral("--quick goes with --read"));
    if (options.drift && (options.read || options.verify || options.noWait))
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
