// SPDX-License-Identifier: MIT
// glowtick-sync's command line: its options, the rules of which go together, and the help text.
//
// Room sync/: Qt Core alone (QCommandLineParser); the help names the history's folder as each
// system's history file spells it (sync/history.h).
#pragma once

#include <QString>
#include <QStringList>

class QCommandLineOption;
class QCommandLineParser;

namespace companion
{

// The command line: [--port COMn | --device PATH] [--read [--quick] | --drift | --verify]
// [--no-wait] [--strict] [--timeout SECONDS] [--wait-sync SECONDS | --force], --schedule COMn,
// --unschedule COMn, --help, --version.
struct Options {
    int portNum = -1;    // --port COMn: n (0 and up); -1 when a device path is given
    QString devicePath;  // --device PATH
    bool read = false;   // --read: measure the clock's offset instead of setting it
    bool quick = false;  // --quick (with --read): one ask, whole seconds
    bool drift = false;  // --drift: the rate from the history; the port is not opened
    bool verify = false; // --verify: measure after the sync, and sync once more when off
    bool noWait = false; // --no-wait: send at once, as the window's button does
    bool strict = false; // --strict: never send late; after the late wake-ups, status 3
    double timeoutSeconds = 3;
    int schedulePort = -1;   // --schedule or --unschedule COMn: n; the port is not opened
    bool unschedule = false; // --unschedule: remove the nightly sync rather than register it
    // --wait-sync SECONDS: how long a sync waits for the computer's clock to be synchronized
    // before it refuses (status 6)
    double waitSyncSeconds = 30;
    bool force = false; // --force: set the clock from an unsynchronized computer too
    bool help = false;
    bool version = false;
};

struct ParsedArguments {
    Options options;
    QString error;    // a usage error for the user, empty when the arguments are fine
    QString helpText; // what --help prints
};

// Parses `arguments` (the program name first, as QCoreApplication::arguments gives them).
ParsedArguments ParseArguments(const QStringList& arguments);

// A COM name ("COM3", in any case, COM0 to COM99) as its number; -1 when it is none.
int ComNumber(const QString& name);

// The port a parsed command line names, for every program that takes one as glowtick-sync does
// (glowtick-gps too): exactly one of `port` (--port COMn: n into `portNum`) and `device`
// (--device PATH into `devicePath`). Returns the usage error for the user, empty when fine.
QString ReadPortChoice(const QCommandLineParser& parser, const QCommandLineOption& port,
                       const QCommandLineOption& device, int& portNum, QString& devicePath);

} // namespace companion
