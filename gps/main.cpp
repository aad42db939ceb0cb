// SPDX-License-Identifier: MIT
// glowtick-gps: the computer as the GPS receiver of a clock with a GPS input. Every second it
// sends the NMEA sentences that name the computer's time (gps/source.h), until SIGINT, SIGTERM
// or SIGHUP, through the same serial port component as the window and on the companion's time
// and waits.
//
// Room gps/: only wires. The source's policy (gps/source.h) runs on the serial port component
// (comm/vacomm.h, through sync/link.h) at the bit rate chosen, and the system's time and waits
// (sync/system.h); its lines go to standard output and error. A request to end is thrown out
// of the waits, so that the port is closed and its lock file removed.
#include "comm/line.h"
#include "comm/vacomm.h"
#include "gps/options.h"
#include "gps/source.h"
#include "process/endsignals.h"
#include "process/syserror.h"
#include "sync/link.h"
#include "sync/session.h"
#include "sync/system.h"

#include <QCoreApplication>

#include <cstdio>

namespace
{

void Print(std::FILE* stream, const QByteArray& line)
{
    std::fputs("glowtick-gps: ", stream);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glowtick-gps"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLOWTICK_VERSION));

    const gps::ParsedArguments parsed = gps::ParseArguments(QCoreApplication::arguments());
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "glowtick-gps: %s\nTry 'glowtick-gps --help'.\n",
                     qPrintable(parsed.error));
        return companion::status::Usage;
    }
    if (parsed.options.help) {
        std::fputs(qPrintable(parsed.helpText), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("glowtick-gps %s\n", GLOWTICK_VERSION);
        return 0;
    }

    const std::unique_ptr<companion::Timebase> time = companion::SystemTimebase();
    int status = 0;
    {
        // The port is closed, and its lock file removed, as it goes out of scope: also when a
        // request to end ends the run.
        TVaComm port;
        if (parsed.options.devicePath.isEmpty())
            port.SetPortNum(parsed.options.portNum);
        else
            port.SetDevicePath(parsed.options.devicePath);
        port.SetBitRate(parsed.options.baud);
        companion::PortLink link(port, *time);
        const comm::ModemLine pulseLine = parsed.options.pulse == gps::PulseLine::Dtr
                                              ? comm::ModemLine::Dtr
                                              : comm::ModemLine::Rts;
        gps::Surroundings surroundings;
        surroundings.out = [](const QByteArray& line) { Print(stdout, line); };
        surroundings.err = [](const QByteArray& line) { Print(stderr, line); };
        surroundings.close = [&port] { port.Close(); };
        surroundings.pulse = [&port, pulseLine](bool raised) {
            return port.SetModemLine(pulseLine, raised);
        };
        surroundings.errorText = [](int error) { return process::SystemText(error); };
        status = gps::Source(link, *time, parsed.options, surroundings).Run();
    }
    if (const int signal = process::EndSignal(); signal != 0)
        return companion::status::EndedBy + signal;
    return status;
}
