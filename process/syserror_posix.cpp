// SPDX-License-Identifier: MIT
#include "process/syserror.h"

#include <cstring>

namespace process
{

QString SystemText(int error)
{
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return TrimmedSystemText(QString::fromLocal8Bit(text));
}

} // namespace process
