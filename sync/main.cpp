// SPDX-License-Identifier: MIT
// glowtick-sync: the command-line companion of the window. Sets the clock so that the command's
// last byte is on the line at the whole second it names (or, with --read, measures how far the
// clock is off, to the millisecond), through the same serial port component and clock messages
// as the window; prints its lines, adds a record to the clock's history (sync/history.h), and
// ends with a status that a timer can act on (sync/session.h).
//
// Room sync/: only wires. The session's policies (sync/session.h) run on the serial port
// component (comm/vacomm.h, through sync/link.h) and the system's time and waits
// (sync/system.h); their lines go to standard output and error, their records to the history
// file of the clock. SIGINT, SIGTERM and SIGHUP are thrown out of the waits, so that the run
// unwinds as after a failure: the port closed and its lock file removed.
#include "clock/regional.h"
#include "comm/devices.h"
#include "comm/vacomm.h"
#include "process/endsignals.h"
#include "sync/history.h"
#include "sync/link.h"
#include "sync/schedule.h"
#include "sync/session.h"
#include "sync/synccore.h"
#include "sync/system.h"

#include <QCoreApplication>

#include <QStringList>

#include <cstdio>

namespace
{

void Print(std::FILE* stream, const QByteArray& line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The device the options name (COMn resolved as an opening resolves it), or the given path.
QString DevicePath(const companion::Options& options)
{
    if (!options.devicePath.isEmpty())
        return options.devicePath;
    const comm::ComTarget target = comm::ResolveComPort(options.portNum, comm::SystemComPorts);
    return target.kind == comm::ComTarget::Kind::Device ? target.devicePath : QString();
}

// After a failed opening, what the port's tooltip would tell and the failure text leaves out: a
// pinned link whose target is gone, an entry that is a file, not a port (ComTarget::Hint).
QString TargetHint(const companion::Options& options, const QString& message)
{
    const bool given = !options.devicePath.isEmpty();
    const comm::ComTarget target =
        given ? comm::CheckDevicePath(options.devicePath)
              : comm::ResolveComPort(options.portNum, comm::SystemComPorts);
    const QString name = given ? options.devicePath : QStringLiteral("COM%1").arg(options.portNum);
    if (target.kind == comm::ComTarget::Kind::Device ||
        target.OpenFailure(name).message() != message)
        return {};
    return target.Hint();
}

QString ClockName(const companion::Options& options)
{
    const QString given = options.devicePath.isEmpty()
                              ? QStringLiteral("COM%1").arg(options.portNum)
                              : options.devicePath;
    const QString byId =
        qEnvironmentVariable("GLOWTICK_BY_ID_DIR", QStringLiteral("/dev/serial/by-id"));
    return companion::ClockName(given, DevicePath(options), byId);
}

// The session's lines on standard output and error, its records in the clock's history file
// (a history that can't be written is worth a warning, never a failure of the run).
companion::Surroundings Surroundings(const companion::Options& options)
{
    companion::Surroundings surroundings;
    surroundings.out = [](const QByteArray& line) { Print(stdout, line); };
    surroundings.err = [](const QByteArray& line) { Print(stderr, line); };
    const auto name = std::make_shared<QString>();
    surroundings.clockName = [&options, name] {
        if (name->isEmpty())
            *name = ClockName(options);
        return *name;
    };
    const auto file = [clockName = surroundings.clockName] {
        return companion::HistoryFile(companion::HistoryFolder(), clockName());
    };
    surroundings.record = [file,
                           clockName = surroundings.clockName](const companion::Record& record) {
        const QString path = file();
        const QString error = companion::AppendRecord(path, clockName(), record);
        if (!error.isEmpty())
            std::fprintf(stderr, "glowtick-sync: can't add to the history %s: %s\n",
                         qPrintable(path), qPrintable(error));
    };
    surroundings.history = [file] {
        const QString path = file();
        companion::History history = companion::ReadHistory(path);
        if (!history.error.isEmpty())
            history.error = path + QStringLiteral(": ") + history.error;
        return history;
    };
    surroundings.failureHint = [&options](const QString& message) {
        QStringList lines;
        for (const QString& line :
             {TargetHint(options, message), companion::OpeningHint(message, DevicePath(options))}) {
            if (!line.isEmpty())
                lines.append(line);
        }
        return lines.join(u'\n');
    };
    return surroundings;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glowtick-sync"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLOWTICK_VERSION));

    const companion::ParsedArguments parsed =
        companion::ParseArguments(QCoreApplication::arguments());
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "glowtick-sync: %s\nTry 'glowtick-sync --help'.\n",
                     qPrintable(parsed.error));
        return companion::status::Usage;
    }
    if (parsed.options.help) {
        std::fputs(qPrintable(parsed.helpText), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("glowtick-sync %s\n", GLOWTICK_VERSION);
        return 0;
    }

    if (parsed.options.schedulePort >= 0)
        return companion::Schedule(
            parsed.options.schedulePort, !parsed.options.unschedule,
            [](const QByteArray& line) { Print(stdout, line); },
            [](const QByteArray& line) { Print(stderr, "glowtick-sync: " + line); });

    const std::unique_ptr<companion::Timebase> time = companion::SystemTimebase();
    ReadRegionalSettings();
    int status = 0;
    {
        // The port is closed, and its lock file removed, as it goes out of scope: also when a
        // request to end ends the run.
        TVaComm port;
        if (parsed.options.devicePath.isEmpty())
            port.SetPortNum(parsed.options.portNum);
        else
            port.SetDevicePath(parsed.options.devicePath);
        companion::PortLink link(port, *time);
        status =
            companion::Session(link, *time, parsed.options, Surroundings(parsed.options)).Run();
    }
    // A request that came while the port was closing still ends the run as asked.
    if (const int signal = process::EndSignal(); signal != 0)
        return companion::status::EndedBy + signal;
    return status;
}
