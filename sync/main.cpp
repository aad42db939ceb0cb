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
#include "comm/vacomm.h"
#include "process/endsignals.h"
#include "sync/commandline.h"
#include "sync/history.h"
#include "sync/link.h"
#include "sync/session.h"
#include "sync/system.h"

#include <QCoreApplication>

#include <cstdio>

namespace
{

void Print(std::FILE* stream, const QByteArray& line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The session's lines on standard output and error, its records in the clock's history file
// (a history that can't be written is worth a warning, never a failure of the run).
companion::Surroundings Surroundings()
{
    companion::Surroundings surroundings;
    surroundings.out = [](const QByteArray& line) { Print(stdout, line); };
    surroundings.err = [](const QByteArray& line) { Print(stderr, line); };
    const auto file = [](const QString& clockName) {
        return companion::HistoryFile(companion::HistoryFolder(), clockName);
    };
    surroundings.record = [file](const QString& clockName, const companion::Record& record) {
        const QString path = file(clockName);
        const QString error = companion::AppendRecord(path, clockName, record);
        if (!error.isEmpty())
            std::fprintf(stderr, "glowtick-sync: can't add to the history %s: %s\n",
                         qPrintable(path), qPrintable(error));
    };
    surroundings.history = [file](const QString& clockName) {
        const QString path = file(clockName);
        companion::History history = companion::ReadHistory(path);
        if (!history.error.isEmpty())
            history.error = path + QStringLiteral(": ") + history.error;
        return history;
    };
    surroundings.failureHint = companion::OpeningHint;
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
        status = companion::Session(link, *time, parsed.options, Surroundings()).Run();
    }
    // A request that came while the port was closing still ends the run as asked.
    if (const int signal = process::EndSignal(); signal != 0)
        return companion::status::EndedBy + signal;
    return status;
}
