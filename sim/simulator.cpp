// SPDX-License-Identifier: MIT
#include "sim/simulator.h"

#include "clock/protocol.h"
#include "comm/devices_posix.h"
#include "comm/failure.h"
#include "comm/open_posix.h"
#include "process/endsignals.h"
#include "process/pseudoterminal_posix.h"
#include "sim/adapter.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace sim
{

namespace
{

using std::chrono::milliseconds;

// Quiet time after the last write before a hang-up counted in commands, so that the far end can
// still read the reply before the master closes.
constexpr milliseconds kHangUpGrace{200};

QString ErrorText(int error)
{
    return comm::failures::SystemError(error);
}

} // namespace

// Makes a pair with both ends open. Each failed step goes to Fail, which ends the program, so
// Connect needs no error path of its own.
Simulator::Pty Simulator::OpenPty()
{
    process::PseudoTerminal made = process::MakePseudoTerminal();
    if (made.failed == process::PseudoTerminal::Step::Make)
        Fail(QStringLiteral("can't make a pseudo-terminal: %1").arg(ErrorText(made.error)));
    if (made.failed == process::PseudoTerminal::Step::Name)
        Fail(QStringLiteral("can't name the pseudo-terminal: %1").arg(ErrorText(made.error)));
    Pty pty;
    pty.master = std::move(made.master);
    pty.slavePath = made.slavePath;
    // O_NOCTTY keeps this terminal from becoming the simulator's controlling terminal.
    pty.slave.reset(::open(QFile::encodeName(pty.slavePath).constData(),
                           O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!pty.slave.valid())
        Fail(QStringLiteral("can't open %1: %2").arg(pty.slavePath, ErrorText(errno)));
    // Raw from the start: a cooked far end would echo what the simulator sends back to it.
    termios tio{};
    // The settings belong to the terminal and not to this descriptor, so a program that opens the
    // same path later finds it raw until it sets something else.
    if (::tcgetattr(pty.slave.get(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, comm::posix::LineSpeed);
        ::cfsetospeed(&tio, comm::posix::LineSpeed);
        ::tcsetattr(pty.slave.get(), TCSANOW, &tio);
    }
    return pty;
}

// m_options is declared before the other members and so is filled first. The later initialisers
// must read m_options, since `options` has been moved from by then.
Simulator::Simulator(Options options)
    : m_options(std::move(options)),
      m_device(m_options.clock, m_options.behaviour, m_options.dateOrder), m_random(m_options.seed)
{
    // Having m_gps is what turns Receive to NMEA sentences; m_device is still built but then gets
    // no bytes.
    if (m_options.gps)
        m_gps.emplace(*m_options.gps);
    const QString folder = comm::DeviceFolderPath();
    const QByteArray native = QFile::encodeName(folder);
    // A folder left by an earlier run is accepted here, and the mode applies only to a folder made
    // now. That is why DeviceFolderProblem looks at the folder afterwards in either case.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        Fail(QStringLiteral("can't make the device folder %1: %2").arg(folder, ErrorText(errno)));
    if (const QString problem = comm::DeviceFolderProblem(folder); !problem.isEmpty())
        Fail(QStringLiteral("the device folder %1 %2; not linking there").arg(folder, problem));
    // Port 3 gives "COM3" in the device folder. Only the name is settled here; Connect makes the
    // link.
    m_link = QStringLiteral("%1/COM%2").arg(folder).arg(m_options.port);
    if (!m_options.record.isEmpty()) {
        // Appending lets later runs add to the same record, and 0600 matters only when the file is
        // created.
        m_record.reset(::open(QFile::encodeName(m_options.record).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!m_record.valid())
            Fail(QStringLiteral("can't open %1: %2").arg(m_options.record, ErrorText(errno)));
    }
    if (!m_options.arrivals.isEmpty()) {
        m_arrivals.reset(::open(QFile::encodeName(m_options.arrivals).constData(),
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!m_arrivals.valid())
            Fail(QStringLiteral("can't open %1: %2").arg(m_options.arrivals, ErrorText(errno)));
    }
}

Simulator::~Simulator()
{
    // Does nothing after a hang-up, because HangUp has already removed the link and cleared
    // m_lastLinked.
    Unlink();
}

// One thread does it all. Each pass first does what is due (hang up, come back, queue noise), then
// finds the earliest later deadline, sleeps in poll until then or until a descriptor is ready, and
// last reads commands and writes due pieces. Receive only queues replies; Send is what writes
// them.
void Simulator::Run()
{
    const Clock::time_point start = Clock::now();
    Connect();
    std::optional<Clock::time_point> hangUpAt;
    // Counted from before Connect. A negative setting leaves no deadline, and 0 hangs up in the
    // first pass.
    if (m_options.hangUpAfterSeconds >= 0)
        hangUpAt = start + std::chrono::seconds(m_options.hangUpAfterSeconds);
    std::optional<Clock::time_point> comeBackAt;
    Clock::time_point nextNoise = start;

    for (;;) {
        Clock::time_point now = Clock::now();
        if (m_pty.master.valid()) {
            // Holds once enough commands were taken, no output is left and the line has been quiet
            // for the grace. With a limit of 2 and the second reply's last write at 1000 ms, it
            // holds from 1200 ms. A limit of 0 turns it off.
            const bool commandsDone = m_options.hangUpAfterCommands > 0 &&
                                      m_answered >= m_options.hangUpAfterCommands &&
                                      m_out.empty() && now - m_lastSent >= kHangUpGrace;
            if ((hangUpAt && now >= *hangUpAt) || commandsDone) {
                HangUp();
                // The timed hang-up happens at most once, even when the command count came first.
                // The count works again after each return, since Connect sets it to zero.
                hangUpAt.reset();
                if (m_options.comeBackMs < 0)
                    return;
                comeBackAt = now + milliseconds(m_options.comeBackMs);
            }
        } else if (comeBackAt && now >= *comeBackAt) {
            // Left set, this would stay a wake time in the past, and poll would return at once in
            // every pass.
            comeBackAt.reset();
            Connect();
        }

        if (m_pty.master.valid() && m_options.noiseRate > 0 && now >= nextNoise) {
            // Noise comes at its own rate, at most the line's; replies wait for no gap in it.
            Pace(Noise(1), MicrosOf(now));
            // Steps from the planned moment and not from `now`, so small delays don't lower the
            // rate. At 100 bytes a second the step is 10000 µs: a byte due at 0 but sent at 4 ms
            // is still followed by one at 10 ms. After a long delay the plan restarts at `now`, so
            // missed bytes don't pile up.
            nextNoise += std::chrono::microseconds(1000000 / m_options.noiseRate);
            if (nextNoise < now)
                nextNoise = now;
        }
        // Refilled only when the queue has run empty, which keeps it from growing without end. The
        // block skips Pace and is due at once, so only the terminal's room slows it.
        if (m_pty.master.valid() && m_options.flood && m_out.empty())
            Queue(Noise(1024), now);

        // Sleep until a descriptor is ready or the next thing is due.
        std::optional<Clock::time_point> wake;
        const auto consider = [&](std::optional<Clock::time_point> t) {
            // Keeps the earliest moment; an empty optional means nothing is planned and is passed
            // over.
            if (t && (!wake || *t < *wake))
                wake = t;
        };
        // A front piece already due is waiting for room, which POLLOUT reports. Taken as a wake
        // time it would make the loop spin.
        if (!m_out.empty() && m_out.front().due > now)
            consider(m_out.front().due);
        if (m_options.noiseRate > 0)
            consider(nextNoise);
        consider(hangUpAt);
        consider(comeBackAt);
        if (m_options.hangUpAfterCommands > 0 && m_answered >= m_options.hangUpAfterCommands)
            consider(m_lastSent + kHangUpGrace);

        // A request to end (process/endsignals.h) ends the loop, and the link goes with us.
        pollfd fds[2] = {{process::EndOnSignals(), POLLIN, 0}, {-1, 0, 0}};
        // While hung up, the second entry keeps descriptor -1, which poll ignores, so only the
        // request to end or a deadline wakes the loop.
        if (m_pty.master.valid()) {
            fds[1].fd = m_pty.master.get();
            // Not asking for POLLIN leaves incoming bytes in the terminal, so its buffer fills as
            // it would with a stuck device.
            if (!m_options.noRead)
                fds[1].events |= POLLIN;
            if (!m_out.empty() && m_out.front().due <= now)
                fds[1].events |= POLLOUT;
        }
        int timeout = -1;
        // The cast drops part of a millisecond, so 1 is added: 2.7 ms becomes 2, then 3, and poll
        // doesn't wake just before the deadline. The cap of 60000 keeps the value within int; a
        // longer wait just takes another pass.
        if (wake)
            timeout = int(std::clamp<qint64>(
                std::chrono::duration_cast<milliseconds>(*wake - now).count() + 1, 0, 60000));
        // An interrupted poll leaves revents at zero, so the pass falls through and the loop
        // starts again.
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            Fail(QStringLiteral("poll failed: %1").arg(ErrorText(errno)));
        if ((fds[0].revents & POLLIN) != 0)
            return;
        // Poll may have slept for long, and both the reply times and Send's test of what is due
        // must count from the wake-up.
        now = Clock::now();
        if ((fds[1].revents & POLLIN) != 0)
            Receive(now);
        if ((fds[1].revents & POLLOUT) != 0)
            Send(now);
    }
}

// Every connection gets a new pseudo-terminal, so the path behind COMn may change after a hang-up
// while the name stays.
void Simulator::Connect()
{
    m_pty = OpenPty();
    const QByteArray link = QFile::encodeName(m_link);
    struct stat info {
    };
    // lstat sees the link itself and stat what it points to. A link whose target is gone is
    // leftover and gets replaced; a live one is refused unless --replace was given or it is this
    // simulator's own.
    if (::lstat(link.constData(), &info) == 0) {
        struct stat target {
        };
        const bool live = ::stat(link.constData(), &target) == 0;
        if (live && !m_options.replace && comm::LinkTarget(m_link) != m_lastLinked)
            Fail(QStringLiteral("COM%1 is already linked to %2 (another simulated clock?); "
                                "--replace takes it over")
                     .arg(m_options.port)
                     .arg(comm::LinkTarget(m_link)));
    }
    // Link under a private name first, so that COMn never names a half-made link.
    const QByteArray temporary =
        QFile::encodeName(QStringLiteral("%1.%2.new").arg(m_link).arg(::getpid()));
    ::unlink(temporary.constData());
    // symlink fails on an existing name, hence the unlink before it, while rename puts the new
    // link over an old one in a single step.
    if (::symlink(QFile::encodeName(m_pty.slavePath).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), link.constData()) != 0)
        Fail(QStringLiteral("can't link %1: %2").arg(m_link, ErrorText(errno)));
    // Set only once the link is in place, because Unlink takes this path as proof of ownership.
    m_lastLinked = m_pty.slavePath;
    m_answered = 0;
    std::printf("COM%d is %s, linked as %s\n", m_options.port, qPrintable(m_pty.slavePath),
                qPrintable(m_link));
    std::fflush(stdout);
}

// The link goes first, so nobody opens a name whose terminal is closing. Dropping the queue keeps
// old replies out of the next connection, and the empty Pty makes the master invalid, which Run
// reads as hung up.
void Simulator::HangUp()
{
    Tell(QStringLiteral("hanging up"));
    Unlink();
    m_out.clear();
    m_pty = Pty{};
}

void Simulator::Unlink()
{
    // Another simulator may have taken COMn over with --replace; its link has a different target
    // and must stay.
    if (!m_lastLinked.isEmpty() && comm::LinkTarget(m_link) == m_lastLinked)
        ::unlink(QFile::encodeName(m_link).constData());
    m_lastLinked.clear();
}

// Draws from the seeded generator, so the same seed and the same order of calls give the same
// bytes.
QByteArray Simulator::Noise(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    std::uniform_int_distribution<int> byte(0, 255);
    for (char& c : bytes)
        c = char(byte(m_random));
    return bytes;
}

void Simulator::Queue(QByteArray bytes, Clock::time_point due)
{
    // Send looks only at the front, so due times must never fall along the queue. A piece due at
    // 30 ms behind one due at 50 ms is moved to 50 ms.
    if (!m_out.empty())
        due = std::max(due, m_out.back().due);
    m_out.push_back({due, std::move(bytes)});
}

// Counts on the steady clock. Don't compare the result with arrival times, which Receive takes
// from the real-time clock.
Micros Simulator::MicrosOf(Clock::time_point t)
{
    return std::chrono::duration_cast<Micros>(t.time_since_epoch());
}

// Leaves m_lineFreeAt alone, which is how noise avoids reserving the line against replies.
void Simulator::Pace(QByteArrayView bytes, Micros start)
{
    for (Write& write : Deliveries(m_options.adapter, bytes, start))
        Queue(std::move(write.bytes),
              Clock::time_point(std::chrono::duration_cast<Clock::duration>(write.at)));
}

void Simulator::Reply(QByteArrayView bytes, Clock::time_point from)
{
    // With the line free at 5000 µs, a reply wanted at 3000 starts at 5000, and one wanted at 8000
    // starts at 8000.
    const Micros start = std::max(MicrosOf(from), m_lineFreeAt);
    Pace(bytes, start);
    m_lineFreeAt = LineEnd(m_options.adapter, start, bytes.size());
}

// Takes one read; anything beyond 4096 bytes makes poll report again. The raw bytes are recorded
// before they are parsed, so the record also holds what the clock ignores.
void Simulator::Receive(Clock::time_point now)
{
    char buffer[4096];
    const ssize_t got = ::read(m_pty.master.get(), buffer, sizeof buffer);
    if (got <= 0)
        return;
    timespec arrived{};
    ::clock_gettime(CLOCK_REALTIME, &arrived);
    if (m_record.valid()) {
        ssize_t written = 0;
        // A write may take only part of the bytes, so it goes on until the whole read is stored.
        while (written < got) {
            const ssize_t n = ::write(m_record.get(), buffer + written, std::size_t(got - written));
            if (n <= 0)
                Fail(QStringLiteral("can't record: %1").arg(ErrorText(errno)));
            written += n;
        }
    }
    const Micros arrivedAt = std::chrono::seconds(arrived.tv_sec) + Micros(arrived.tv_nsec / 1000);
    // The GPS clock sends no replies and counts no commands, so a hang-up after a number of
    // commands doesn't come in this mode.
    if (m_gps) {
        for (const GpsClock::Sentence& sentence :
             m_gps->Receive(QByteArrayView(buffer, got), arrivedAt))
            TakeSentence(sentence);
        return;
    }
    const SimDevice::Result result = m_device.Receive(QByteArrayView(buffer, got), arrivedAt);
    for (const Command& command : result.commands) {
        RecordArrival(command, arrived);
        switch (command.kind) {
        case Command::Kind::Read:
            Tell(QStringLiteral("read command"));
            break;
        case Command::Kind::Sync:
            Tell(QStringLiteral("synced to %1 %2 (offset now %3 s)")
                     .arg(command.time.toString(QStringLiteral("HH:mm:ss")),
                          command.date.toString(Qt::ISODate))
                     .arg(m_device.Clock().OffsetSeconds(arrivedAt)));
            break;
        case Command::Kind::BadSync:
            Tell(QStringLiteral("ignored malformed sync command \"x%1\"")
                     .arg(QString::fromLatin1(command.text)));
            break;
        }
        // A malformed sync doesn't bring the hang-up nearer.
        if (command.kind != Command::Kind::BadSync)
            ++m_answered;
    }
    // replies and replyAt run in parallel: the same index gives a reply and its moment.
    for (std::size_t i = 0; i < result.replies.size(); ++i) {
        const QByteArray& reply = result.replies[i];
        // The clock answers once it has the command (and, for a read, its time): on the
        // steady clock, as long after this read as the device says.
        const Clock::time_point from =
            now + std::chrono::duration_cast<Clock::duration>(result.replyAt[i] - arrivedAt);
        // The reply must be longer than splitAt, or the second part would be empty. With splitAt
        // 3, 8 bytes go as 3 and 5, the second part splitMs later or when the first has left the
        // line, whichever is later. A negative splitMs turns this off.
        if (m_options.splitMs >= 0 && reply.size() > m_options.splitAt) {
            Reply(reply.first(m_options.splitAt), from);
            Reply(reply.sliced(m_options.splitAt), from + milliseconds(m_options.splitMs));
        } else {
            Reply(reply, from);
        }
    }
}

// Writes the pieces that are due, stopping at the first that is not or when the terminal is full.
void Simulator::Send(Clock::time_point now)
{
    while (!m_out.empty() && m_out.front().due <= now) {
        QByteArray& bytes = m_out.front().bytes;
        const ssize_t sent =
            ::write(m_pty.master.get(), bytes.constData(), std::size_t(bytes.size()));
        if (sent < 0)
            return; // full: poll says when there is room again
        m_lastSent = now;
        // After a partial write the rest stays at the front, still due, so the next poll asks for
        // POLLOUT and the order holds.
        bytes.remove(0, sent);
        if (!bytes.isEmpty())
            return;
        m_out.pop_front();
    }
}

void Simulator::RecordArrival(const Command& command, const timespec& arrived) const
{
    if (!m_arrivals.valid())
        return;
    char stamp[48];
    // Microseconds are padded to six digits: 12 s and 3456789 ns give "12.003456 ".
    const int length =
        std::snprintf(stamp, sizeof stamp, "%lld.%06ld ", static_cast<long long>(arrived.tv_sec),
                      arrived.tv_nsec / 1000);
    QByteArray line(stamp, length);
    switch (command.kind) {
    case Command::Kind::Read:
        line += ReadCommandByte;
        break;
    case Command::Kind::Sync:
        line += SyncCommandStart + command.text + SyncCommandEnd;
        break;
    case Command::Kind::BadSync:
        line += SyncCommandStart + command.text;
        break;
    }
    line += '\n';
    // The line goes out in one write to a file opened for appending; a short write counts as a
    // failure.
    if (::write(m_arrivals.get(), line.constData(), std::size_t(line.size())) != line.size())
        Fail(QStringLiteral("can't record: %1").arg(ErrorText(errno)));
}

// Called only when m_gps is set. The constructor makes it from m_options.gps, so that option can
// be read here without a test.
void Simulator::TakeSentence(const GpsClock::Sentence& sentence) const
{
    const auto us = sentence.lastByteAt.count();
    char stamp[48];
    const int length =
        std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(us / 1000000),
                      static_cast<long long>(us % 1000000));
    if (m_arrivals.valid()) {
        const QByteArray line = QByteArray(stamp, length) + sentence.text + '\n';
        if (::write(m_arrivals.get(), line.constData(), std::size_t(line.size())) != line.size())
            Fail(QStringLiteral("can't record: %1").arg(ErrorText(errno)));
    }
    const QByteArray arrivedAt = QDateTime::fromMSecsSinceEpoch(us / 1000, QTimeZone::utc())
                                     .toString(QStringLiteral("HH:mm:ss.zzz"))
                                     .toLatin1();
    if (sentence.taken)
        std::printf("GPS clock shows %s (UTC%+03d:%02d), from %s ending at %s UTC\n",
                    qPrintable(GpsClock::Face(sentence)), m_options.gps->zoneOffsetMinutes / 60,
                    std::abs(m_options.gps->zoneOffsetMinutes % 60),
                    sentence.text.left(6).constData(), arrivedAt.constData());
    else
        std::printf("GPS clock ignores %s ending at %s UTC: %s\n",
                    sentence.text.left(6).constData(), arrivedAt.constData(),
                    qPrintable(sentence.why));
    std::fflush(stdout);
}

// Goes to standard error, apart from the link and GPS lines on standard output.
void Simulator::Tell(const QString& what) const
{
    if (m_options.verbose)
        std::fprintf(stderr, "%s: %s\n", ProgramName, qPrintable(what));
}

} // namespace sim
