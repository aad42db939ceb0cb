// SPDX-License-Identifier: MIT
#include "sync/signals.h"

#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <unistd.h>

namespace companion
{

namespace
{

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

extern "C" void OnEndingSignal(int signal)
{
    // The first signal wins: a SIGTERM after a SIGINT still writes to the pipe, but g_signal keeps
    // SIGINT's number, and that is what Interrupted carries.
    if (g_signal == 0)
        g_signal = signal;
    const char c = char(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &c, 1);
}

} // namespace

bool CatchEndingSignals()
{
    if (g_pipe[0] >= 0)
        return true;
    // The pipe comes before the handlers, so OnEndingSignal finds a valid write end. O_NONBLOCK
    // makes a write to a full pipe fail instead of blocking inside the handler.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {
    };
    action.sa_handler = OnEndingSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}

int SignalFd()
{
    return g_pipe[0];
}

void ThrowIfSignalled()
{
    if (g_signal != 0)
        throw Interrupted{int(g_signal)};
}

} // namespace companion
