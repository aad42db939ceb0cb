// SPDX-License-Identifier: MIT
// Test fixture, preloaded into Wine (LD_PRELOAD) while the Windows program talks to a
// pseudo-terminal behind its COM1: a pty has no modem lines, so the kernel refuses TIOCMGET,
// TIOCMSET, TIOCMBIS and TIOCMBIC on it, and Wine's comm layer (its WaitCommEvent above all) gives
// up. This answers those four on a pty as a real port would, keeping each descriptor's lines, so
// the program's own calls run unchanged. Every other ioctl, and every descriptor that is not a
// pty, goes to the kernel as it came. Not part of the program. With GLOWTICK_MODEM_LOG set, each
// change of a pty's lines is appended to that file as "DTR=0 RTS=0", so a test can tell which
// lines the program raised.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

// The modem lines of each pty descriptor, DTR and RTS as the program set them, DSR and CTS on
// (a clock that is there), carrier detect on.
enum { kMaxFd = 4096 };
static int g_lines[kMaxFd];
static unsigned char g_known[kMaxFd];

static int IsPty(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return 0;
    const unsigned int major = major(info.st_rdev);
    return major >= 136 && major <= 143; // Unix98 pty slaves
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real)(int, unsigned long, ...);
    if (real == 0)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
         request == TIOCMBIC) &&
        fd >= 0 && fd < kMaxFd && IsPty(fd)) {
        if (!g_known[fd]) {
            g_known[fd] = 1;
            g_lines[fd] = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
        }
        int* value = (int*)arg;
        switch (request) {
        case TIOCMGET:
            *value = g_lines[fd];
            break;
        case TIOCMSET:
            g_lines[fd] = *value;
            break;
        case TIOCMBIS:
            g_lines[fd] |= *value;
            break;
        default:
            g_lines[fd] &= ~*value;
            break;
        }
        const char* log = getenv("GLOWTICK_MODEM_LOG");
        FILE* out = request != TIOCMGET && log != 0 ? fopen(log, "a") : 0;
        if (out != 0) {
            fprintf(out, "DTR=%d RTS=%d\n", (g_lines[fd] & TIOCM_DTR) != 0,
                    (g_lines[fd] & TIOCM_RTS) != 0);
            fclose(out);
        }
        return 0;
    }
    return real(fd, request, arg);
}
