// SPDX-License-Identifier: MIT
// glowtick-guest-timefeed: the timer guest's reference clock for its time service. Once a second
// it asks the host's clock over a virtio serial port (the bridge's --time socket: one byte out,
// one line "<ns since 1970>" back), takes the host's time as read midway through the round trip,
// and hands chronyd the sample as its SOCK reference clock reads them: the guest's time of the
// sample and the host's time minus it. The host's time is the truth the checks judge by, moved by
// the scene they set: a file of nanoseconds to add (the clock "at 03:28:40" is the host's time
// with the difference to 03:28:40 added), so that a clock the checks step stays synchronized.
// A sample whose round trip took longer than the bound is dropped: every sample that chronyd gets
// is within half the bound of the truth, and its configuration states that bound as the
// reference's delay. Nothing goes through a network: a serial port and a local socket.
//   glowtick-guest-timefeed PORT CHRONY_SOCKET SHIFT_FILE BOUND_MS
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// The sample chronyd's SOCK reference clock reads (chrony's refclock_sock.c).
constexpr int kSockMagic = 0x534f434b;
struct SockSample {
    timeval tv;
    double offset;
    int pulse;
    int leap;
    int pad;
    int magic;
};

std::int64_t RealNowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The checks' shift, in ns; 0 while there is none.
std::int64_t Shift(const char* path)
{
    std::int64_t shift = 0;
    if (std::FILE* file = std::fopen(path, "r")) {
        long long value = 0;
        if (std::fscanf(file, "%lld", &value) == 1)
            shift = value;
        std::fclose(file);
    }
    return shift;
}

// One line from the port within `timeoutMs`; false when none came.
bool ReadLine(int port, std::string& line, int timeoutMs)
{
    line.clear();
    const std::int64_t deadline = RealNowNs() + std::int64_t(timeoutMs) * 1000000;
    for (;;) {
        const int left = int((deadline - RealNowNs()) / 1000000);
        if (left <= 0)
            return false;
        pollfd fd{port, POLLIN, 0};
        if (::poll(&fd, 1, left) <= 0)
            continue;
        char c = 0;
        const ssize_t got = ::read(port, &c, 1);
        if (got < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (got != 1)
            continue;
        if (c == '\n')
            return true;
        line += c;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: glowtick-guest-timefeed PORT CHRONY_SOCKET SHIFT_FILE BOUND_MS\n");
        return 64;
    }
    const int port = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port < 0) {
        std::fprintf(stderr, "glowtick-guest-timefeed: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    termios raw{};
    if (::tcgetattr(port, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(port, TCSANOW, &raw);
    }
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un chrony{};
    chrony.sun_family = AF_UNIX;
    std::snprintf(chrony.sun_path, sizeof chrony.sun_path, "%s", argv[2]);
    const std::int64_t boundNs = std::atoll(argv[4]) * 1000000;
    long sent = 0, dropped = 0, unanswered = 0;
    std::int64_t worstNs = 0;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_sec += 1;
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        // An answer that came too late for the ask before is not this ask's.
        char stale[64];
        while (::read(port, stale, sizeof stale) > 0) {
        }
        const std::int64_t before = RealNowNs();
        if (::write(port, "t", 1) != 1)
            continue;
        std::string line;
        if (!ReadLine(port, line, 2000)) {
            if (++unanswered % 10 == 1)
                std::fprintf(stderr,
                             "glowtick-guest-timefeed: no answer from the host's clock "
                             "(%ld so far)\n",
                             unanswered);
            continue;
        }
        const std::int64_t after = RealNowNs();
        const std::int64_t roundTrip = after - before;
        if (roundTrip > boundNs) {
            ++dropped;
            continue;
        }
        if (roundTrip > worstNs)
            worstNs = roundTrip;
        const std::int64_t middle = before + roundTrip / 2;
        const std::int64_t truth = std::atoll(line.c_str()) + Shift(argv[3]);
        SockSample sample{};
        sample.tv.tv_sec = time_t(middle / 1000000000);
        sample.tv.tv_usec = suseconds_t(middle % 1000000000 / 1000);
        sample.offset = double(truth - middle) / 1e9;
        sample.magic = kSockMagic;
        // chronyd may not be listening yet (or have stopped): the sample is lost, as a
        // reference clock's are while nobody reads them.
        if (::sendto(sock, &sample, sizeof sample, 0, reinterpret_cast<sockaddr*>(&chrony),
                     sizeof chrony) != sizeof sample)
            continue;
        if (++sent % 60 == 1)
            std::fprintf(stderr,
                         "glowtick-guest-timefeed: %ld samples given, %ld dropped over "
                         "%lld ms, the longest round trip given %.3f ms\n",
                         sent, dropped, static_cast<long long>(boundNs / 1000000),
                         double(worstNs) / 1e6);
    }
}
