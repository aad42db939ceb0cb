// SPDX-License-Identifier: MIT
// Ending on request on Windows (see endsignals.h): Ctrl+C, Ctrl+Break and the console window's
// closing or the log-off, caught by a console control handler and told as SIGINT, SIGTERM and
// SIGHUP. There is no descriptor to watch: EndOnSignals returns -1 and callers ask EndSignal.
#include "process/endsignals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace process
{

namespace
{

std::atomic<int> g_signal{0};

BOOL WINAPI OnControl(DWORD type)
{
    int signal = SIGTERM;
    if (type == CTRL_C_EVENT)
        signal = SIGINT;
    else if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT)
        signal = 1; // SIGHUP: the terminal went
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    return TRUE;
}

} // namespace

int EndOnSignals()
{
    static const bool installed = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
    (void)installed;
    return -1;
}

int EndSignal()
{
    return g_signal.load();
}

} // namespace process
