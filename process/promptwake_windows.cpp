// SPDX-License-Identifier: MIT
// Being woken promptly on Windows (see promptwake.h): the calling thread above the others of
// normal priority, so that its timer's end is not queued behind a busy process.
#include "process/promptwake.h"

#include <windows.h>

namespace process
{

void WakePromptly()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

} // namespace process
