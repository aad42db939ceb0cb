// SPDX-License-Identifier: MIT
// The system's own description of an error number on Windows: FormatMessage's text for a
// GetLastError() value, in the user's language.
#include "process/syserror.h"

#include <windows.h>

namespace process
{

QString SystemText(int error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result = length > 0 ? QString::fromWCharArray(text, int(length))
                                : QStringLiteral("Unknown error %1").arg(error);
    LocalFree(text);
    return TrimmedSystemText(result);
}

} // namespace process
