// SPDX-License-Identifier: MIT
// The log line as one line of the box (logtext.h); LogText is each system's own
// (logtext_posix.cpp, logtext_windows.cpp).
#include "clock/logtext.h"

namespace
{

// How a CR or LF inside a log line is shown.
constexpr QChar ShownCarriageReturn(0x21B5); // ↵
constexpr QChar ShownLineFeed(0x2193);       // ↓

} // namespace

QString ShownLogLine(const QByteArray& line)
{
    QString shown = LogText(line);
    if (shown.endsWith(u'\r'))
        shown.chop(1);
    shown.replace(u'\r', ShownCarriageReturn);
    shown.replace(u'\n', ShownLineFeed);
    return shown;
}
