// SPDX-License-Identifier: MIT
// glowtick-sim: a simulated nixie clock on a pseudo-terminal, linked as COMn in the device
// folder (comm/devices.h) so that the program finds it like a real port. It answers like the
// clock (sim/simclock.h) and can misbehave as real clocks and cables do. Everything it
// receives can be recorded byte for byte. The link is removed when it ends, also on SIGINT,
// SIGTERM and SIGHUP. The moment each command arrived can be recorded too, so that a sync's
// landing on the second can be measured. With --gps it is a clock with a GPS input instead
// (sim/gpsclock.h): it takes the time from the NMEA sentences it receives and tells what it shows.
#include "comm/devices_posix.h"
#include "comm/failure.h"
#include "comm/linetime.h"
#include "comm/open_posix.h"
#include "process/endsignals.h"
#include "process/promptwake.h"
#include "process/pseudoterminal_posix.h"
#include "process/uniquefd_posix.h"
#include "sim/adapter.h"
#include "sim/commandline.h"
#include "sim/gpsclock.h"
#include "sim/simclock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <optional>
#include <random>

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes a second: a line, full (960 at 9600 bit/s).
constexpr int kMaxNoiseRate = comm::LineBitsPerSecond / comm::LineBitsPerByte;
constexpr milliseconds kHangUpGrace{200};

struct Options {
    int port = 1;
    sim::ClockSettings clock{std::chrono::seconds(-317), 0, {}, {}};
    int splitMs = -1;
    int splitAt = 3;
    sim::Adapter adapter = sim::Adapter::Uart;
    sim::Behaviour behaviour;
    sim::DateOrder dateOrder = sim::DateOrder::Auto;
    int noiseRate = 0;
    bool flood = false;
    bool noRead = false;
    int hangUpAfterSeconds = -1;
    int hangUpAfterCommands = -1;
    int comeBackMs = -1;
    QString record;
    QString arrivals;
    bool replace = false;
    bool verbose = false;
    quint32 seed = 1;
    std::optional<sim::GpsSettings> gps; // --gps: a clock with a GPS input
};

constexpr const char* kProgram = "glowtick-sim";

[[noreturn]] void Die(const QString& message)
{
    sim::Die(kProgram, message);
}

QString ErrorText(int error)
{
    return comm::failures::SystemError(error);
}

// --offset (seconds, to the millisecond), --drift-ppm and --reply-delay-ms, counted from now.
sim::ClockSettings ClockOptions(const sim::OptionReader& reader, const QString& offset,
                                const QString& drift, qint64 replyDelayMs)
{
    static const QRegularExpression seconds(
        QStringLiteral("^([+-]?)([0-9]{1,9})(?:\\.([0-9]{1,3}))?$"));
    const QRegularExpressionMatch match = seconds.match(offset);
    constexpr qint64 kMost = 10LL * 365 * 86400;
    if (!match.hasMatch() || match.captured(2).toLongLong() > kMost)
        reader.Die(QStringLiteral("--offset wants seconds from %1 to %2, to the millisecond "
                                  "(e.g. -2.250)")
                       .arg(-kMost)
                       .arg(kMost));
    const qint64 ms = match.captured(2).toLongLong() * 1000 +
                      match.captured(3).leftJustified(3, u'0').toLongLong();
    bool ok = false;
    const double ppm = drift.toDouble(&ok);
    if (!ok || !std::isfinite(ppm) || std::abs(ppm) > 100000)
        reader.Die(QStringLiteral("--drift-ppm wants a number from -100000 to 100000"));
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    sim::ClockSettings clock;
    clock.offset = std::chrono::milliseconds(match.captured(1) == u"-" ? -ms : ms);
    clock.driftPpm = ppm;
    clock.replyDelay = std::chrono::milliseconds(replyDelayMs);
    clock.start = std::chrono::seconds(now.tv_sec) + sim::Micros(now.tv_nsec / 1000);
    return clock;
}

Options ParseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A simulated nixie clock on a pseudo-terminal, linked as COMn in the device folder\n"
        "($XDG_RUNTIME_DIR/glowtick, or /tmp/glowtick-<uid>). It answers \"b\" with \"b\" and\n"
        "its time as HHMMSS, and a sync command \"x<time>,<date>y\" with \"k\". Its clock\n"
        "starts off by --offset seconds and runs --drift-ppm fast or slow; a sync sets it,\n"
        "its fraction of a second starting at the command's last byte. It prints one line,\n"
        "\"COMn is <device>, linked as <link>\", when it is ready, and removes the link when it\n"
        "ends (Ctrl+C, SIGTERM).");
    parser.addHelpOption();
    // Not addVersionOption: its -v is --verbose here.
    const QCommandLineOption version("version", "Show the version and exit.");
    parser.addOption(version);
    const QCommandLineOption arrivals(
        "arrivals",
        "Append one line to <file> for every command received: the computer's time (seconds "
        "since 1970, to the microsecond) when its last byte arrived, a space, the command.",
        "file");
    parser.addOption(arrivals);
    const QCommandLineOption port({"p", "port"}, "Link as COM<n> (1..99; default 1).", "n", "1");
    const QCommandLineOption offset("offset",
                                    "Start the clock this many seconds off the computer's, to "
                                    "the millisecond (default -317: 5 min 17 s slow; -2.250).",
                                    "seconds", "-317");
    const QCommandLineOption driftPpm(
        "drift-ppm", "Run this many millionths fast (below 0: slow; default 0).", "ppm", "0");
    const QCommandLineOption replyDelay("reply-delay-ms",
                                        "Read the time this long after a read command's last "
                                        "byte, and answer then (default 0).",
                                        "ms", "0");
    const QCommandLineOption split("split", "Send each reply in two pieces, <ms> apart.", "ms");
    const QCommandLineOption splitAt("split-at", "Bytes in the first piece (default 3).", "n", "3");
    const QCommandLineOption adapter(
        "adapter",
        "How the bytes reach the computer: each at the line's pace (1.04 ms a byte), then "
        "uart (onboard UART: whole after 4 character times, or 8 at a time; the default), "
        "ftdi (flushed every 16 ms), uno (Arduino USB bridge, every 4.1 ms), cp210x (every "
        "1 ms), lowlatency (every byte alone), or instant (each reply in one write).",
        "model", "uart");
    const QCommandLineOption dateReply("date-reply",
                                       "Answer \"b\" with the date reply \"c\" + DDMMYY.");
    const QCommandLineOption dateOrder("date-order",
                                       "Order of the sync command's date numbers: auto, dmy, "
                                       "mdy or ymd (default auto).",
                                       "order", "auto");
    const QCommandLineOption noise(
        "noise", QStringLiteral("Send random bytes, <rate> a second (1..%1).").arg(kMaxNoiseRate),
        "rate");
    const QCommandLineOption flood("flood", "Send random bytes as fast as the line takes them.");
    const QCommandLineOption silent("silent", "Read and record, but never answer.");
    const QCommandLineOption noRead("no-read",
                                    "Never read: what the computer sends piles up until its "
                                    "queue is full.");
    const QCommandLineOption hangUpSeconds("hangup-after-seconds",
                                           "Hang up <s> seconds after start.", "s");
    const QCommandLineOption hangUpCommands("hangup-after-commands",
                                            "Hang up after answering <n> commands.", "n");
    const QCommandLineOption comeBack("come-back",
                                      "After a hang-up, come back as a new device <ms> later "
                                      "(default: end).",
                                      "ms");
    const QCommandLineOption record("record", "Append every received byte to <file>.", "file");
    const QCommandLineOption replace("replace", "Replace a COMn link that leads to a live device.");
    const QCommandLineOption seed("seed", "Seed of the noise (default 1).", "n", "1");
    const QCommandLineOption verbose({"v", "verbose"}, "Tell on stderr what it receives and does.");
    const QCommandLineOption gps("gps",
                                 "Be a clock with a GPS input instead: take the time from the NMEA "
                                 "sentences received (RMC with status A, ZDA, GGA with a fix), "
                                 "print a line for each, and with --arrivals record when each "
                                 "sentence's last byte arrived on the line.");
    const QCommandLineOption gpsBaud("gps-baud",
                                     "With --gps: the line's bit rate, 4800 or 9600 (default "
                                     "9600), which dates each byte.",
                                     "rate", "9600");
    const QCommandLineOption zoneOffset("zone-offset",
                                        "With --gps: the clock's zone offset in minutes, added to "
                                        "the time it is sent (default 0; 60 for UTC+1).",
                                        "minutes", "0");
    parser.addOptions({port,     offset,  driftPpm,  replyDelay,    split,
                       splitAt,  adapter, dateReply, dateOrder,     noise,
                       flood,    silent,  noRead,    hangUpSeconds, hangUpCommands,
                       comeBack, record,  replace,   seed,          verbose});
    parser.addOptions({gps, gpsBaud, zoneOffset});
    parser.process(app);
    if (parser.isSet(version)) {
        std::printf("%s %s\n", kProgram, GLOWTICK_VERSION);
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty())
        Die(QStringLiteral("unexpected argument %1 (see --help)")
                .arg(parser.positionalArguments().first()));

    const sim::OptionReader reader(kProgram, parser);
    Options options;
    options.port = int(reader.Number(port, 1, 99));
    options.clock = ClockOptions(reader, parser.value(offset), parser.value(driftPpm),
                                 reader.Number(replyDelay, 0, 10000));
    if (parser.isSet(split))
        options.splitMs = int(reader.Number(split, 0, 60000));
    options.splitAt = int(reader.Number(splitAt, 1, 6));
    if (const auto model = sim::AdapterByName(parser.value(adapter).toLatin1()))
        options.adapter = *model;
    else
        Die(QStringLiteral("--adapter wants one of %1")
                .arg(QString::fromLatin1(sim::AdapterNames().join(", "))));
    options.behaviour.dateReply = parser.isSet(dateReply);
    options.behaviour.silent = parser.isSet(silent);
    const QString order = parser.value(dateOrder);
    if (order == QLatin1String("auto"))
        options.dateOrder = sim::DateOrder::Auto;
    else if (order == QLatin1String("dmy"))
        options.dateOrder = sim::DateOrder::DayMonthYear;
    else if (order == QLatin1String("mdy"))
        options.dateOrder = sim::DateOrder::MonthDayYear;
    else if (order == QLatin1String("ymd"))
        options.dateOrder = sim::DateOrder::YearMonthDay;
    else
        Die(QStringLiteral("--date-order wants auto, dmy, mdy or ymd"));
    if (parser.isSet(noise))
        options.noiseRate = int(reader.Number(noise, 1, kMaxNoiseRate));
    options.flood = parser.isSet(flood);
    options.noRead = parser.isSet(noRead);
    if (parser.isSet(hangUpSeconds))
        options.hangUpAfterSeconds = int(reader.Number(hangUpSeconds, 0, 86400));
    if (parser.isSet(hangUpCommands))
        options.hangUpAfterCommands = int(reader.Number(hangUpCommands, 1, INT_MAX));
    if (parser.isSet(comeBack))
        options.comeBackMs = int(reader.Number(comeBack, 0, 600000));
    options.record = parser.value(record);
    options.arrivals = parser.value(arrivals);
    options.replace = parser.isSet(replace);
    options.seed = quint32(reader.Number(seed, 0, UINT32_MAX));
    options.verbose = parser.isSet(verbose);
    if (parser.isSet(gps)) {
        sim::GpsSettings settings;
        settings.bitsPerSecond = int(reader.Number(gpsBaud, 4800, 9600));
        if (settings.bitsPerSecond != 4800 && settings.bitsPerSecond != 9600)
            Die(QStringLiteral("--gps-baud wants 4800 or 9600"));
        settings.zoneOffsetMinutes = int(reader.Number(zoneOffset, -720, 840));
        options.gps = settings;
    }
    return options;
}

// One pseudo-terminal. The simulator keeps its own descriptor of the far end open, so that
// the master never sees a hang-up between the program's openings.
struct Pty {
    process::UniqueFd master;
    process::UniqueFd slave;
    QString slavePath;
};

Pty OpenPty()
{
    process::PseudoTerminal made = process::MakePseudoTerminal();
    if (made.failed == process::PseudoTerminal::Step::Make)
        Die(QStringLiteral("can't make a pseudo-terminal: %1").arg(ErrorText(made.error)));
    if (made.failed == process::PseudoTerminal::Step::Name)
        Die(QStringLiteral("can't name the pseudo-terminal: %1").arg(ErrorText(made.error)));
    Pty pty;
    pty.master = std::move(made.master);
    pty.slavePath = made.slavePath;
    pty.slave.reset(::open(QFile::encodeName(pty.slavePath).constData(),
                           O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!pty.slave.valid())
        Die(QStringLiteral("can't open %1: %2").arg(pty.slavePath, ErrorText(errno)));
    // Raw from the start: a cooked far end would echo what the simulator sends back to it.
    termios tio{};
    if (::tcgetattr(pty.slave.get(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, comm::posix::LineSpeed);
        ::cfsetospeed(&tio, comm::posix::LineSpeed);
        ::tcsetattr(pty.slave.get(), TCSANOW, &tio);
    }
    return pty;
}

class Simulator
{
public:
    explicit Simulator(Options options)
        : m_options(std::move(options)),
          m_device(m_options.clock, m_options.behaviour, m_options.dateOrder),
          m_random(m_options.seed)
    {
        if (m_options.gps)
            m_gps.emplace(*m_options.gps);
        const QString folder = comm::DeviceFolderPath();
        const QByteArray native = QFile::encodeName(folder);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            Die(QStringLiteral("can't make the device folder %1: %2")
                    .arg(folder, ErrorText(errno)));
        if (const QString problem = comm::DeviceFolderProblem(folder); !problem.isEmpty())
            Die(QStringLiteral("the device folder %1 %2; not linking there").arg(folder, problem));
        m_link = QStringLiteral("%1/COM%2").arg(folder).arg(m_options.port);
        if (!m_options.record.isEmpty()) {
            m_record.reset(::open(QFile::encodeName(m_options.record).constData(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
            if (!m_record.valid())
                Die(QStringLiteral("can't open %1: %2").arg(m_options.record, ErrorText(errno)));
        }
        if (!m_options.arrivals.isEmpty()) {
            m_arrivals.reset(::open(QFile::encodeName(m_options.arrivals).constData(),
                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
            if (!m_arrivals.valid())
                Die(QStringLiteral("can't open %1: %2").arg(m_options.arrivals, ErrorText(errno)));
        }
    }

    ~Simulator() { Unlink(); }

    void Run()
    {
        const Clock::time_point start = Clock::now();
        Connect();
        std::optional<Clock::time_point> hangUpAt;
        if (m_options.hangUpAfterSeconds >= 0)
            hangUpAt = start + std::chrono::seconds(m_options.hangUpAfterSeconds);
        std::optional<Clock::time_point> comeBackAt;
        Clock::time_point nextNoise = start;

        for (;;) {
            Clock::time_point now = Clock::now();
            if (m_pty.master.valid()) {
                const bool commandsDone = m_options.hangUpAfterCommands > 0 &&
                                          m_answered >= m_options.hangUpAfterCommands &&
                                          m_out.empty() && now - m_lastSent >= kHangUpGrace;
                if ((hangUpAt && now >= *hangUpAt) || commandsDone) {
                    HangUp();
                    hangUpAt.reset();
                    if (m_options.comeBackMs < 0)
                        return;
                    comeBackAt = now + milliseconds(m_options.comeBackMs);
                }
            } else if (comeBackAt && now >= *comeBackAt) {
                comeBackAt.reset();
                Connect();
            }

            if (m_pty.master.valid() && m_options.noiseRate > 0 && now >= nextNoise) {
                // Noise comes at its own rate, at most the line's; replies wait for no gap in it.
                Pace(Noise(1), MicrosOf(now));
                nextNoise += std::chrono::microseconds(1000000 / m_options.noiseRate);
                if (nextNoise < now)
                    nextNoise = now;
            }
            if (m_pty.master.valid() && m_options.flood && m_out.empty())
                Queue(Noise(1024), now);

            // Sleep until a descriptor is ready or the next thing is due.
            std::optional<Clock::time_point> wake;
            const auto consider = [&](std::optional<Clock::time_point> t) {
                if (t && (!wake || *t < *wake))
                    wake = t;
            };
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
            if (m_pty.master.valid()) {
                fds[1].fd = m_pty.master.get();
                if (!m_options.noRead)
                    fds[1].events |= POLLIN;
                if (!m_out.empty() && m_out.front().due <= now)
                    fds[1].events |= POLLOUT;
            }
            int timeout = -1;
            if (wake)
                timeout = int(std::clamp<qint64>(
                    std::chrono::duration_cast<milliseconds>(*wake - now).count() + 1, 0, 60000));
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
                Die(QStringLiteral("poll failed: %1").arg(ErrorText(errno)));
            if ((fds[0].revents & POLLIN) != 0)
                return;
            now = Clock::now();
            if ((fds[1].revents & POLLIN) != 0)
                Receive(now);
            if ((fds[1].revents & POLLOUT) != 0)
                Send(now);
        }
    }

private:
    struct Piece {
        Clock::time_point due;
        QByteArray bytes;
    };

    void Connect()
    {
        m_pty = OpenPty();
        const QByteArray link = QFile::encodeName(m_link);
        struct stat info {
        };
        if (::lstat(link.constData(), &info) == 0) {
            struct stat target {
            };
            const bool live = ::stat(link.constData(), &target) == 0;
            if (live && !m_options.replace && comm::LinkTarget(m_link) != m_lastLinked)
                Die(QStringLiteral("COM%1 is already linked to %2 (another simulated clock?); "
                                   "--replace takes it over")
                        .arg(m_options.port)
                        .arg(comm::LinkTarget(m_link)));
        }
        // Link under a private name first, so that COMn never names a half-made link.
        const QByteArray temporary =
            QFile::encodeName(QStringLiteral("%1.%2.new").arg(m_link).arg(::getpid()));
        ::unlink(temporary.constData());
        if (::symlink(QFile::encodeName(m_pty.slavePath).constData(), temporary.constData()) != 0 ||
            ::rename(temporary.constData(), link.constData()) != 0)
            Die(QStringLiteral("can't link %1: %2").arg(m_link, ErrorText(errno)));
        m_lastLinked = m_pty.slavePath;
        m_answered = 0;
        std::printf("COM%d is %s, linked as %s\n", m_options.port, qPrintable(m_pty.slavePath),
                    qPrintable(m_link));
        std::fflush(stdout);
    }

    void HangUp()
    {
        Tell(QStringLiteral("hanging up"));
        Unlink();
        m_out.clear();
        m_pty = Pty{};
    }

    void Unlink()
    {
        if (!m_lastLinked.isEmpty() && comm::LinkTarget(m_link) == m_lastLinked)
            ::unlink(QFile::encodeName(m_link).constData());
        m_lastLinked.clear();
    }

    QByteArray Noise(int count)
    {
        QByteArray bytes(count, Qt::Uninitialized);
        std::uniform_int_distribution<int> byte(0, 255);
        for (char& c : bytes)
            c = char(byte(m_random));
        return bytes;
    }

    // Pieces leave in the order they were queued, none before the one ahead of it.
    void Queue(QByteArray bytes, Clock::time_point due)
    {
        if (!m_out.empty())
            due = std::max(due, m_out.back().due);
        m_out.push_back({due, std::move(bytes)});
    }

    static sim::Micros MicrosOf(Clock::time_point t)
    {
        return std::chrono::duration_cast<sim::Micros>(t.time_since_epoch());
    }

    // Queues `bytes` as the clock sends them from `start` and the adapter hands them over.
    void Pace(QByteArrayView bytes, sim::Micros start)
    {
        for (sim::Write& write : sim::Deliveries(m_options.adapter, bytes, start))
            Queue(std::move(write.bytes),
                  Clock::time_point(std::chrono::duration_cast<Clock::duration>(write.at)));
    }

    // A reply starts on the line once what the clock sent before it has left.
    void Reply(QByteArrayView bytes, Clock::time_point from)
    {
        const sim::Micros start = std::max(MicrosOf(from), m_lineFreeAt);
        Pace(bytes, start);
        m_lineFreeAt = sim::LineEnd(m_options.adapter, start, bytes.size());
    }

    void Receive(Clock::time_point now)
    {
        char buffer[4096];
        const ssize_t got = ::read(m_pty.master.get(), buffer, sizeof buffer);
        if (got <= 0)
            return;
        timespec arrived{};
        ::clock_gettime(CLOCK_REALTIME, &arrived);
        if (m_record.valid()) {
            ssize_t written = 0;
            while (written < got) {
                const ssize_t n =
                    ::write(m_record.get(), buffer + written, std::size_t(got - written));
                if (n <= 0)
                    Die(QStringLiteral("can't record: %1").arg(ErrorText(errno)));
                written += n;
            }
        }
        const sim::Micros arrivedAt =
            std::chrono::seconds(arrived.tv_sec) + sim::Micros(arrived.tv_nsec / 1000);
        if (m_gps) {
            for (const sim::GpsClock::Sentence& sentence :
                 m_gps->Receive(QByteArrayView(buffer, got), arrivedAt))
                TakeSentence(sentence);
            return;
        }
        const sim::SimDevice::Result result =
            m_device.Receive(QByteArrayView(buffer, got), arrivedAt);
        for (const sim::Command& command : result.commands) {
            RecordArrival(command, arrived);
            switch (command.kind) {
            case sim::Command::Kind::Read:
                Tell(QStringLiteral("read command"));
                break;
            case sim::Command::Kind::Sync:
                Tell(QStringLiteral("synced to %1 %2 (offset now %3 s)")
                         .arg(command.time.toString(QStringLiteral("HH:mm:ss")),
                              command.date.toString(Qt::ISODate))
                         .arg(m_device.Clock().OffsetSeconds(arrivedAt)));
                break;
            case sim::Command::Kind::BadSync:
                Tell(QStringLiteral("ignored malformed sync command \"x%1\"")
                         .arg(QString::fromLatin1(command.text)));
                break;
            }
            if (command.kind != sim::Command::Kind::BadSync)
                ++m_answered;
        }
        for (std::size_t i = 0; i < result.replies.size(); ++i) {
            const QByteArray& reply = result.replies[i];
            // The clock answers once it has the command (and, for a read, its time): on the
            // steady clock, as long after this read as the device says.
            const Clock::time_point from =
                now + std::chrono::duration_cast<Clock::duration>(result.replyAt[i] - arrivedAt);
            if (m_options.splitMs >= 0 && reply.size() > m_options.splitAt) {
                Reply(reply.first(m_options.splitAt), from);
                Reply(reply.sliced(m_options.splitAt), from + milliseconds(m_options.splitMs));
            } else {
                Reply(reply, from);
            }
        }
    }

    void Send(Clock::time_point now)
    {
        while (!m_out.empty() && m_out.front().due <= now) {
            QByteArray& bytes = m_out.front().bytes;
            const ssize_t sent =
                ::write(m_pty.master.get(), bytes.constData(), std::size_t(bytes.size()));
            if (sent < 0)
                return; // full: poll says when there is room again
            m_lastSent = now;
            bytes.remove(0, sent);
            if (!bytes.isEmpty())
                return;
            m_out.pop_front();
        }
    }

    // The last byte of every command completed by one read came with that read.
    void RecordArrival(const sim::Command& command, const timespec& arrived) const
    {
        if (!m_arrivals.valid())
            return;
        char stamp[48];
        const int length =
            std::snprintf(stamp, sizeof stamp, "%lld.%06ld ",
                          static_cast<long long>(arrived.tv_sec), arrived.tv_nsec / 1000);
        QByteArray line(stamp, length);
        switch (command.kind) {
        case sim::Command::Kind::Read:
            line += 'b';
            break;
        case sim::Command::Kind::Sync:
            line += "x" + command.text + "y";
            break;
        case sim::Command::Kind::BadSync:
            line += "x" + command.text;
            break;
        }
        line += '\n';
        if (::write(m_arrivals.get(), line.constData(), std::size_t(line.size())) != line.size())
            Die(QStringLiteral("can't record: %1").arg(ErrorText(errno)));
    }

    // What the GPS clock made of a sentence: a line on standard output, and the moment its
    // last byte arrived in the arrivals file.
    void TakeSentence(const sim::GpsClock::Sentence& sentence) const
    {
        const auto us = sentence.lastByteAt.count();
        char stamp[48];
        const int length =
            std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(us / 1000000),
                          static_cast<long long>(us % 1000000));
        if (m_arrivals.valid()) {
            const QByteArray line = QByteArray(stamp, length) + sentence.text + '\n';
            if (::write(m_arrivals.get(), line.constData(), std::size_t(line.size())) !=
                line.size())
                Die(QStringLiteral("can't record: %1").arg(ErrorText(errno)));
        }
        const QByteArray arrivedAt = QDateTime::fromMSecsSinceEpoch(us / 1000, QTimeZone::utc())
                                         .toString(QStringLiteral("HH:mm:ss.zzz"))
                                         .toLatin1();
        if (sentence.taken)
            std::printf("GPS clock shows %s (UTC%+03d:%02d), from %s ending at %s UTC\n",
                        qPrintable(sim::GpsClock::Face(sentence)),
                        m_options.gps->zoneOffsetMinutes / 60,
                        std::abs(m_options.gps->zoneOffsetMinutes % 60),
                        sentence.text.left(6).constData(), arrivedAt.constData());
        else
            std::printf("GPS clock ignores %s ending at %s UTC: %s\n",
                        sentence.text.left(6).constData(), arrivedAt.constData(),
                        qPrintable(sentence.why));
        std::fflush(stdout);
    }

    void Tell(const QString& what) const
    {
        if (m_options.verbose)
            std::fprintf(stderr, "%s: %s\n", kProgram, qPrintable(what));
    }

    Options m_options;
    sim::SimDevice m_device;
    std::optional<sim::GpsClock> m_gps;
    std::mt19937 m_random;
    QString m_link;
    QString m_lastLinked;
    process::UniqueFd m_record;
    process::UniqueFd m_arrivals;
    Pty m_pty;
    std::deque<Piece> m_out;
    int m_answered = 0;
    Clock::time_point m_lastSent{};
    sim::Micros m_lineFreeAt{};
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glowtick-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLOWTICK_VERSION));
    const Options options = ParseOptions(app);

    if (process::EndOnSignals() < 0)
        Die(QStringLiteral("can't make a pipe: %1").arg(ErrorText(errno)));
    ::signal(SIGPIPE, SIG_IGN);
    // A clock reads its time as the bytes come: a simulated one that wakes late reads it late.
    process::WakePromptly();

    Simulator simulator(options);
    simulator.Run();
    return 0;
}
