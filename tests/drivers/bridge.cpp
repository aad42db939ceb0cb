// SPDX-License-Identifier: MIT
// glowtick-guest-bridge: the host's side of the guest machine's two serial ports. QEMU serves
// each port's far end on a unix socket; the bridge connects to them and answers there as the
// simulated clock does (sim/simclock.h), paced as the port's hardware hands bytes over
// (sim/adapter.h): the 16550's socket like an onboard UART, the FTDI adapter's like an FTDI chip.
// A third socket, the guest's hvc1, carries the checks' requests, one line each, and one line
// back for each (hex is lower-case, two digits a byte):
//   time                the host's clock            -> "time <ns since 1970>"
//   bytes uart|ftdi     what the port received since the last ask -> "bytes <hex>"
//   send uart|ftdi HEX  the bytes sent to the port, paced -> "ok" once the last piece is out
//   record uart|ftdi    what the port received since the last ask, each piece with the host's
//                       time of its arrival -> "record <n>", then n lines "<ns since 1970> <hex>"
//   pull uart|ftdi      the port's socket closed: QEMU unplugs the adapter, and the 16550's
//                       clock hears nothing more and answers nothing -> "ok"
//   plug uart|ftdi      connected again: QEMU plugs the adapter back in -> "ok" once connected
//   trace               the trace lines QEMU wrote since the last ask -> "trace <n>", n lines
//   landing             the last sync command through the 16550: when its last byte reached
//                       the host, against the second it names -> "landing <ms> <hh:mm:ss>"
//   gps uart|ftdi BAUD  the port's clock becomes a clock with a GPS input at BAUD bit/s
//                       (sim/gpsclock.h, no zone offset of its own): it answers nothing, and
//                       takes NMEA sentences as a kit clock's firmware does -> "ok"
//   sentences uart|ftdi the sentences it took in since the last ask -> "sentences <n>", then n
//                       lines "<ns since 1970 of its last byte> <ns since 1970 of the second it
//                       named, 0 when not taken> <text>"; the last byte's time is when it left
//                       a line at BAUD: QEMU's 16550 hands the guest's bytes over as soon as the
//                       guest writes them, with no bit rate, so the line's own pace is added
//                       here, as the clock's UART would see it
// Anything it cannot do is answered "error <why>".
// With --time, a fourth socket is the host's clock for a time service in the guest: each byte
// that comes is answered at once with one line, the host's time "<ns since 1970>".
//   glowtick-guest-bridge --uart SOCKET [--ftdi SOCKET] --control SOCKET --trace FILE
//                         [--time SOCKET]
// Without --ftdi the guest has the 16550 alone, and requests for the adapter are errors.
#include "sim/adapter.h"
#include "sim/gpsclock.h"
#include "sim/simclock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace
{

using sim::Micros;

Micros SteadyNow()
{
    return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
}

qint64 RealNowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Connects to `path` as soon as QEMU has made it, trying every 20 ms; then `connected`.
void ConnectWhenThere(QLocalSocket* socket, const QString& path, std::function<void()> connected)
{
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [socket, path, connected, attempt] {
        socket->connectToServer(path);
        if (socket->waitForConnected(100)) {
            connected();
            return;
        }
        socket->abort();
        QTimer::singleShot(20, socket, *attempt);
    };
    (*attempt)();
}

// One port: the simulated clock behind one socket.
class Port : public QObject
{
public:
    Port(QString path, sim::Adapter adapter) : m_path(std::move(path)), m_adapter(adapter)
    {
        m_socket = new QLocalSocket(this);
        connect(m_socket, &QLocalSocket::readyRead, this, &Port::Receive);
    }

    void Plug(std::function<void()> connected = [] {})
    {
        ConnectWhenThere(m_socket, m_path, std::move(connected));
    }
    void Pull()
    {
        m_socket->abort();
        ++m_generation; // pieces still due are dropped with the line they were meant for
    }

    // From now on a clock with a GPS input at `bitsPerSecond`, its sentences kept for the asks.
    void BecomeGpsClock(int bitsPerSecond)
    {
        m_gps.emplace(sim::GpsSettings{bitsPerSecond, 0});
        m_sentences.clear();
    }
    bool IsGpsClock() const { return m_gps.has_value(); }
    std::vector<sim::GpsClock::Sentence> TakeSentences() { return std::exchange(m_sentences, {}); }

    QByteArray TakeReceived() { return std::exchange(m_received, {}); }
    struct Piece {
        qint64 arrivedNs;
        QByteArray bytes;
    };
    std::vector<Piece> TakeRecord() { return std::exchange(m_record, {}); }
    // When the last sync command's last byte came, and the moment it names.
    qint64 LastSyncArrivalNs() const { return m_syncArrivalNs; }
    QDateTime LastSyncNamed() const { return m_syncNamed; }

    // `bytes` as the clock sends them from now (or once what it sent before has left); `done`
    // once the last piece is written.
    void Send(
        QByteArrayView bytes, std::function<void()> done = [] {})
    {
        const Micros start = std::max(SteadyNow(), m_lineFreeAt);
        m_lineFreeAt = sim::LineEnd(m_adapter, start, bytes.size());
        const std::vector<sim::Write> writes = sim::Deliveries(m_adapter, bytes, start);
        if (writes.empty()) {
            done();
            return;
        }
        for (std::size_t i = 0; i < writes.size(); ++i) {
            const qint64 waitMs = std::max<qint64>(0, (writes[i].at - SteadyNow()).count() / 1000);
            const bool last = i + 1 == writes.size();
            QTimer::singleShot(
                int(waitMs), Qt::PreciseTimer, this,
                [this, piece = writes[i].bytes, generation = m_generation, last, done] {
                    if (generation == m_generation &&
                        m_socket->state() == QLocalSocket::ConnectedState) {
                        m_socket->write(piece);
                        m_socket->flush();
                    }
                    if (last)
                        done();
                });
        }
    }

private:
    void Receive()
    {
        const QByteArray bytes = m_socket->readAll();
        const qint64 arrivedNs = RealNowNs();
        m_received.append(bytes);
        m_record.push_back({arrivedNs, bytes});
        if (m_gps) {
            for (sim::GpsClock::Sentence& sentence :
                 m_gps->Receive(bytes, std::chrono::microseconds(arrivedNs / 1000)))
                m_sentences.push_back(std::move(sentence));
            return;
        }
        const sim::SimDevice::Result result = m_device.Receive(bytes, QDateTime::currentDateTime());
        for (const sim::Command& command : result.commands) {
            if (command.kind == sim::Command::Kind::Sync) {
                m_syncArrivalNs = arrivedNs;
                m_syncNamed = QDateTime(command.date, command.time);
            }
        }
        for (const QByteArray& reply : result.replies)
            Send(reply);
    }

    QString m_path;
    sim::Adapter m_adapter;
    QLocalSocket* m_socket = nullptr;
    sim::SimDevice m_device{-317, {}};
    QByteArray m_received;
    std::vector<Piece> m_record;
    Micros m_lineFreeAt{0};
    int m_generation = 0;
    qint64 m_syncArrivalNs = 0;
    QDateTime m_syncNamed;
    std::optional<sim::GpsClock> m_gps;
    std::vector<sim::GpsClock::Sentence> m_sentences;
};

// The host's clock on a socket: one line of the host's time for each byte asked with, read as
// soon as the ask comes (the guest halves the round trip around it).
class HostClock : public QObject
{
public:
    explicit HostClock(const QString& path)
    {
        m_socket = new QLocalSocket(this);
        connect(m_socket, &QLocalSocket::readyRead, this, [this] {
            const qsizetype asks = m_socket->readAll().size();
            const QByteArray line = QByteArray::number(RealNowNs()) + '\n';
            for (qsizetype i = 0; i < asks; ++i)
                m_socket->write(line);
            m_socket->flush();
        });
        ConnectWhenThere(m_socket, path, [] {});
    }

private:
    QLocalSocket* m_socket = nullptr;
};

class Bridge : public QObject
{
public:
    Bridge(const QString& uart, const QString& ftdi, const QString& control, const QString& trace)
        : m_uart(uart, sim::Adapter::Uart), m_ftdi(ftdi, sim::Adapter::Ftdi),
          m_hasFtdi(!ftdi.isEmpty()), m_trace(trace)
    {
        m_control = new QLocalSocket(this);
        connect(m_control, &QLocalSocket::readyRead, this, &Bridge::OnControl);
        m_uart.Plug();
        if (!ftdi.isEmpty())
            m_ftdi.Plug();
        ConnectWhenThere(m_control, control, [] {});
    }

private:
    Port* PortNamed(const QByteArray& name)
    {
        if (name == "uart")
            return &m_uart;
        if (name == "ftdi" && m_hasFtdi)
            return &m_ftdi;
        return nullptr;
    }

    void Answer(const QByteArray& line)
    {
        m_control->write(line + '\n');
        m_control->flush();
    }

    void OnControl()
    {
        m_pending.append(m_control->readAll());
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QByteArray line = m_pending.first(end).trimmed();
            m_pending.remove(0, end + 1);
            if (!line.isEmpty())
                Handle(line.split(' '));
        }
    }

    void Handle(const QList<QByteArray>& words)
    {
        const QByteArray& verb = words.first();
        Port* port = words.size() > 1 ? PortNamed(words.at(1)) : nullptr;
        if (verb == "time") {
            Answer("time " + QByteArray::number(RealNowNs()));
        } else if (verb == "bytes" && port != nullptr) {
            Answer("bytes " + port->TakeReceived().toHex());
        } else if (verb == "send" && port != nullptr && words.size() == 3) {
            port->Send(QByteArray::fromHex(words.at(2)), [this] { Answer("ok"); });
        } else if (verb == "record" && port != nullptr) {
            const std::vector<Port::Piece> pieces = port->TakeRecord();
            Answer("record " + QByteArray::number(qsizetype(pieces.size())));
            for (const Port::Piece& piece : pieces)
                Answer(QByteArray::number(piece.arrivedNs) + ' ' + piece.bytes.toHex());
        } else if (verb == "gps" && port != nullptr && words.size() == 3) {
            bool number = false;
            const int baud = words.at(2).toInt(&number);
            if (!number || baud <= 0) {
                Answer("error no bit rate: " + words.at(2));
                return;
            }
            port->BecomeGpsClock(baud);
            Answer("ok");
        } else if (verb == "sentences" && port != nullptr) {
            if (!port->IsGpsClock()) {
                Answer("error the port's clock has no GPS input (ask gps first)");
                return;
            }
            const std::vector<sim::GpsClock::Sentence> sentences = port->TakeSentences();
            Answer("sentences " + QByteArray::number(qsizetype(sentences.size())));
            for (const sim::GpsClock::Sentence& sentence : sentences) {
                const qint64 namedNs =
                    sentence.taken ? sentence.shows.toMSecsSinceEpoch() * 1000000 : 0;
                Answer(QByteArray::number(qint64(sentence.lastByteAt.count()) * 1000) + ' ' +
                       QByteArray::number(namedNs) + ' ' + sentence.text);
            }
        } else if (verb == "pull" && port != nullptr) {
            port->Pull();
            Answer("ok");
        } else if (verb == "plug" && port != nullptr) {
            port->Plug([this] { Answer("ok"); });
        } else if (verb == "trace") {
            SendTrace();
        } else if (verb == "landing") {
            const QDateTime named = m_uart.LastSyncNamed();
            if (!named.isValid()) {
                Answer("error no sync command came through the 16550");
                return;
            }
            const double ms =
                double(m_uart.LastSyncArrivalNs() - named.toMSecsSinceEpoch() * 1000000) / 1e6;
            Answer("landing " + QByteArray::number(ms, 'f', 3) + ' ' +
                   named.time().toString(QStringLiteral("HH:mm:ss")).toLatin1());
        } else {
            Answer("error unknown request: " + words.join(' '));
        }
    }

    // The lines of the events that program the hardware, from where the last ask left off.
    void SendTrace()
    {
        QList<QByteArray> lines;
        if (!m_trace.isOpen() && !m_trace.open(QIODevice::ReadOnly)) {
            Answer("error can't read the trace: " + m_trace.errorString().toLocal8Bit());
            return;
        }
        m_traceRest.append(m_trace.readAll());
        const qsizetype end = m_traceRest.lastIndexOf('\n');
        if (end >= 0) {
            for (const QByteArray& line : m_traceRest.first(end).split('\n'))
                if (!line.contains(":serial_read "))
                    lines.append(line);
            m_traceRest.remove(0, end + 1);
        }
        Answer("trace " + QByteArray::number(lines.size()));
        for (const QByteArray& line : lines)
            Answer(line);
    }

    Port m_uart;
    Port m_ftdi;
    bool m_hasFtdi;
    QLocalSocket* m_control = nullptr;
    QByteArray m_pending;
    QFile m_trace;
    QByteArray m_traceRest;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("The host's side of the guest machine's serial ports.");
    parser.addHelpOption();
    const QCommandLineOption uart("uart", "The 16550's socket.", "socket");
    const QCommandLineOption ftdi("ftdi", "The FTDI adapter's socket, when the guest has one.",
                                  "socket");
    const QCommandLineOption control("control", "The checks' request socket (hvc1).", "socket");
    const QCommandLineOption trace("trace", "QEMU's trace file.", "file");
    const QCommandLineOption time("time", "The socket of the guest's time service's reference.",
                                  "socket");
    parser.addOptions({uart, ftdi, control, trace, time});
    parser.process(app);
    for (const QCommandLineOption& option : {uart, control, trace}) {
        if (!parser.isSet(option)) {
            std::fprintf(stderr, "glowtick-guest-bridge: --%s is needed\n",
                         qPrintable(option.names().first()));
            return 64;
        }
    }
    Bridge bridge(parser.value(uart), parser.value(ftdi), parser.value(control),
                  parser.value(trace));
    std::unique_ptr<HostClock> hostClock;
    if (parser.isSet(time))
        hostClock = std::make_unique<HostClock>(parser.value(time));
    return app.exec();
}
