// SPDX-License-Identifier: MIT
#include "clock/timereply.h"

QByteArray MakeTimeReply(int secondOfDay)
{
    // For example, 45296 splits into 12, 34 and 56, and the reply carries 123456 after the tag.
    const int fields[3] = {secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
    QByteArray reply(1, TimeReplyTag);
    for (const int field : fields)
        reply.append(char('0' + field / 10)).append(char('0' + field % 10));
    return reply;
}

std::optional<int> TimeReplySecondOfDay(QByteArrayView reply)
{
    // The size is tested first, so that the tag can be read even from an empty reply; bytes past
    // the seventh are ignored.
    if (reply.size() < TimeReplySize || reply[0] != TimeReplyTag)
        return std::nullopt;
    int fields[3] = {};
    for (qsizetype i = 1; i < TimeReplySize; ++i) {
        const char c = reply[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // Bytes 1 and 2 build the hour, 3 and 4 the minute, 5 and 6 the second.
        fields[(i - 1) / 2] = fields[(i - 1) / 2] * 10 + (c - '0');
    }
    if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59)
        return std::nullopt;
    return fields[0] * 3600 + fields[1] * 60 + fields[2];
}
