// SPDX-License-Identifier: MIT
#include "clock/messages.h"

#include "clock/protocol.h"
#include "clock/regional.h"

#include <QDate>
#include <QTime>

const QByteArray SyncAcknowledgedLine(
    "---------------  Nixie Clock Syncronization Succesfull -----------------");
const QByteArray
    InvalidDataLine("-------------------- !!!Read invalid Data!!! --------------------");

QByteArray CurrentTimeText()
{
    return TimeText(CurrentRegionalSettings(), QTime::currentTime());
}

QByteArray CurrentDateText()
{
    return DateText(CurrentRegionalSettings(), QDate::currentDate());
}

namespace
{

// Byte `position` (0-based) of the reply, or the placeholder when the reply is too short.
char ReplyChar(const QByteArray& received, qsizetype position)
{
    return position < received.size() ? received.at(position) : MissingReplyChar;
}

// The clock's six characters as three pairs joined by `separator`, with `century` before the
// last pair (the date reply writes its two-digit year as 20yy).
QByteArray ClockField(const QByteArray& received, const char* separator, const char* century)
{
    QByteArray field;
    for (qsizetype position = 1; position <= 6; ++position) {
        if (position == 3)
            field.append(separator);
        if (position == 5)
            field.append(separator).append(century);
        field.append(ReplyChar(received, position));
    }
    return field;
}

} // namespace

QByteArray ReplyLine(const QByteArray& received, const TextSource& timeText,
                     const TextSource& dateText)
{
    const char tag = received.isEmpty() ? '\0' : received.at(0);
    switch (tag) {
    case TimeReplyTag:
        return "Nixie  Time   <<    " + ClockField(received, ":", "") + "    >>" +
               " ,    Sys Time:   <<    " + timeText() + "    >>" + '\r';
    case DateReplyTag:
        return "Nixie  Date   <<  " + ClockField(received, ".", "20") + "  >>" +
               " ,    Sys Date:   <<  " + dateText() + "  >>" + '\r';
    case AcknowledgementTag:
        return SyncAcknowledgedLine;
    default:
        return InvalidDataLine;
    }
}

QByteArray ReplyLine(const QByteArray& received)
{
    return ReplyLine(received, CurrentTimeText, CurrentDateText);
}
