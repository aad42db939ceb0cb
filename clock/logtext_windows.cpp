// SPDX-License-Identifier: MIT
// A log line's bytes as Windows shows them: through the ANSI code page (CP_ACP), the character
// set the region's own texts were written in (toLocal8Bit) and the one a clock's text is read in
// by the system's controls.
#include "clock/logtext.h"

#include <windows.h>

#include <climits>

QString LogText(const QByteArray& line)
{
    // A log line is a few dozen bytes (ReplyLine keeps seven of the received ones); one call of
    // the system's decoding takes an int's worth.
    const int size = int(qMin<qsizetype>(line.size(), INT_MAX));
    if (size == 0)
        return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, line.constData(), size, nullptr, 0);
    if (length <= 0)
        return QString::fromLatin1(line);
    QString text(length, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, line.constData(), size, reinterpret_cast<wchar_t*>(text.data()),
                        length);
    return text;
}
