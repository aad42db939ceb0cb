// SPDX-License-Identifier: MIT
#include "sync/texts.h"

#include "clock/messages.h"
#include "clock/timereply.h"

#include <QTime>

namespace companion
{

QByteArray Printable(const QByteArray& bytes)
{
    QByteArray text;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative and its hex would not be the
        // two digits e9.
        const auto u = static_cast<unsigned char>(c);
        // Doubling the backslash keeps the text unambiguous: byte 7 shows as \x07, while those
        // four characters sent literally show as \\x07.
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
    // Padding to six characters gives each of the three pairs below its two places, even for a
    // short or empty reply.
    const QByteArray shown = reply.mid(1, TimeReplySize - 1).leftJustified(6, MissingReplyChar);
    ClockReading reading;
    reading.clockText = Printable(shown.mid(0, 2)) + ":" + Printable(shown.mid(2, 2)) + ":" +
                        Printable(shown.mid(4, 2));
    const QTime computer = arrival.time();
    reading.computerText = computer.toString(QStringLiteral("HH:mm:ss")).toLatin1();
    // The reply itself is parsed, not the padded text. When that fails, both texts are already
    // filled, so ReadingLine can still show them.
    const std::optional<int> clock = TimeReplySecondOfDay(reply);
    if (!clock)
        return reading;
    // Integer division drops the milliseconds: 09:30:15 is 34215, 09:35:32.900 is 34532, so ahead
    // is -317.
    const std::chrono::seconds ahead(*clock - computer.msecsSinceStartOfDay() / 1000);
    // Across midnight the plain difference misleads: 00:00:05 against 23:59:58 gives -86393, which
    // wraps to 7.
    reading.secondsAhead = int(AroundTheClock(ahead).count());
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
                    std::optional<Nanoseconds> late,
                    const std::optional<QByteArray>& acknowledgement,
                    std::optional<double> timeoutSeconds, const QByteArray& otherBytes)
{
    // The command is the computer's own text in its own encoding, so it is shown as it is.
    QByteArray line = "sent " + command + ", last byte left at " + TimeOfDayMs(lastByteLeft);
    if (late)
        line += ", " + QByteArray::number(Seconds(*late) * 1000, 'f', 1) + " ms late";
    // An acknowledgement ends the line here, so the timeout and any other bytes go unprinted.
    if (acknowledgement)
        return line + ", acknowledged: " + Printable(*acknowledgement);
    line += ", no acknowledgement";
    if (timeoutSeconds)
        line += " within " + QByteArray::number(*timeoutSeconds, 'g', 6) + " s";
    if (!otherBytes.isEmpty())
        line += ", received: " + Printable(otherBytes);
    return line;
}

QString PermissionHint(const std::optional<DeviceAccess>& access)
{
    // The mask is octal and both bits must be set: 0640 leaves 040, so membership would not allow
    // writing. A root group lands here whatever its mode.
    if (access && (access->groupIsRoot || (access->mode & 060) != 060))
        return QStringLiteral("Joining a group does not help: the device's group is '%1' and its "
                              "mode %2; a udev rule that gives it a group of users (GROUP=, "
                              "MODE=) can.")
            .arg(access->group)
            .arg(access->mode, 4, 8, QLatin1Char('0'));
    const QString name = access ? access->group : QStringLiteral("dialout");
    // The single arg fills both places of %1.
    return QStringLiteral("Serial ports are for members of the group '%1': add yourself with "
                          "'sudo adduser $USER %1', then log out and in again.")
        .arg(name);
}

} // namespace companion
