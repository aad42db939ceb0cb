// SPDX-License-Identifier: MIT
#include "comm/syserror.h"

#include <cstring>

namespace comm
{

QString SystemText(int error)
{
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    QString result = QString::fromLocal8Bit(text);
    while (!result.isEmpty()) {
        const QChar last = result.back();
        if (last != u' ' && last != u'\r' && last != u'\n' && last != u'.')
            break;
        result.chop(1);
    }
    return result;
}

} // namespace comm
