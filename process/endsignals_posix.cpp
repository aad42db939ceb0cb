// SPDX-License-Identifier: MIT
#include "process/endsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace process
{

namespace
{

// The handler keeps the first signal's number for EndSignal and writes a byte into this pipe,
// which makes the read end from EndOnSignals readable.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

extern "C" void OnEndSignal(int signal)
{
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    if (g_signal == 0)
        g_signal = signal;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

int EndOnSignals()
{
    if (g_pipe[0] >= 0)
        return g_pipe[0];
    // Non-blocking, so a full pipe costs the handler a byte, not a hang.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction action {
    };
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return g_pipe[0];
}

int EndSignal()
{
    return g_signal;
}

} // namespace process
