// SPDX-License-Identifier: MIT
#include "clock/protocol.h"

#include <QString>

const QByteArray ReadCommand(1, ReadCommandByte);

QByteArray MakeSyncCommand(const QByteArray& timeText, const QByteArray& dateText)
{
    QByteArray command;
    // The capacity is exact, both texts plus the three framing bytes, so none of the appends has
    // to reallocate.
    command.reserve(timeText.size() + dateText.size() + SyncCommandFraming);
    command.append(SyncCommandStart)
        .append(timeText)
        .append(SyncCommandSeparator)
        .append(dateText)
        .append(SyncCommandEnd);
    return command;
}

QByteArray MakeAcknowledgement()
{
    return QByteArray(1, AcknowledgementTag);
}

QByteArray MakeDateReply(QDate date)
{
    // 17 December 2026 gives "c171226"; an invalid date formats as an empty string, which leaves
    // the tag alone.
    return DateReplyTag + date.toString(QStringLiteral("ddMMyy")).toLatin1();
}
