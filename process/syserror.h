// SPDX-License-Identifier: MIT
// The system's own description of an error number, as the failure messages quote it: on Unix
// strerror's for an errno value (syserror_posix.cpp); on Windows the system's message for a
// Win32 error code.
//
// Room process/, the services the three programs share: calls the system and Qt Core alone.
#pragma once

#include <QString>

namespace process
{

// strerror's text for `error` with trailing spaces, line breaks and full stops removed, so that
// it can sit inside "(Error 5, Input/output error)" without a stray dot.
QString SystemText(int error);

// `text` with trailing spaces, line breaks and full stops removed: the rule SystemText applies to
// the system's own wording on every platform.
inline QString TrimmedSystemText(QString text)
{
    while (!text.isEmpty()) {
        const QChar last = text.back();
        if (last != u' ' && last != u'\r' && last != u'\n' && last != u'.')
            break;
        text.chop(1);
    }
    return text;
}

} // namespace process
