// SPDX-License-Identifier: MIT
// The clock's history: one small text file per clock under $XDG_STATE_HOME/glowtick/ (by
// default ~/.local/state/glowtick/; on Windows in %LOCALAPPDATA%\glowtick), one record a line,
// appended by every read and every sync, and the drift that the readings since the last sync
// show.
//
// A record is five fields separated by tabs, readable by a spreadsheet or gnuplot:
//   2026-12-17T10:12:07.688Z	-316.3124	0.0015	read	0.0120
// the UTC time, the clock's time minus the computer's in seconds, its uncertainty against the
// computer in seconds (a bound: the truth is within it), what was done, and the computer's own
// maximum error against true time in seconds as its time service said then ("-" when it said
// none: unsynchronized, or a system that does not tell). What was done: "read" (to 0.1 ms or the
// millisecond), "quick" (a --quick read, whole seconds), "verify" (the read after a sync), "sync"
// (the clock was set; the offset is how late the command left, negative), "unanswered" (a sync
// command sent and not acknowledged: the clock may have been set), "refused" (nothing sent: the
// computer's clock was not synchronized; offset and uncertainty 0). Files written before the
// fifth field existed have four, and read as records whose computer's error is unknown. Lines
// that begin with "#" are notes. Each record is appended with one write to a file opened for
// appending, so two runs at once never mix their lines.
//
// Room sync/: Qt Core, and the system's own file calls for the folder and the appends
// (history_posix.cpp, history_windows.cpp); no ports.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace companion
{

struct Record {
    QDateTime utc;          // when (UTC, to the millisecond)
    double offset = 0;      // seconds, the clock's time minus the computer's
    double uncertainty = 0; // seconds
    QByteArray action;      // read, quick, verify, sync, unanswered, refused
    // The computer's maximum error against true time then, in seconds; none when unknown.
    std::optional<double> computerBound;
};

// The record as its line, without the line end.
QByteArray RecordLine(const Record& record);
// A line read back; none when it is no record (damaged, or from something else).
std::optional<Record> ParseRecord(const QByteArray& line);

// The folder of the histories: $XDG_STATE_HOME/glowtick, or ~/.local/state/glowtick when the
// variable is unset or not an absolute path; on Windows the user's local application data
// folder (QStandardPaths' GenericDataLocation, %LOCALAPPDATA%) and glowtick in it.
QString HistoryFolder();
// The same folder as the help names it: "$XDG_STATE_HOME/glowtick", "%LOCALAPPDATA%\\glowtick".
QString HistoryFolderText();
// The history file of the clock named `clockName` in `folder`: the name with "%" and "/" (and
// a leading ".") written as %25, %2F (%2E), and ".tsv". On Windows the other characters that
// can't be in a file's name (\ : * ? " < > |) are written so too (--device \\.\COM3 is
// %5C%5C.%5CCOM3.tsv), and so is the last character of a name that Windows keeps for a device
// (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9; with any extension): COM1 is COM%31.tsv.
QString HistoryFile(const QString& folder, const QString& clockName);
// `name` with what this system's file names can't hold written as %XX, as HistoryFile does after
// "%" and "/": nothing more on Unix, the rest named above on Windows.
QString SystemFileName(QString name);

// The note that opens a history file: whose it is and its columns, with its line end.
QByteArray HistoryNote(const QString& clockName);
// Appends `record` to `file`, making the file (with the note) and its folder when missing. The
// system's error text on failure, else empty.
QString AppendRecord(const QString& file, const QString& clockName, const Record& record);

struct History {
    QList<Record> records;
    QStringList warnings; // one per skipped line: "<file> line N is not a record, skipped: ..."
    QString error;        // the file can't be read (not: it does not exist)
};
History ReadHistory(const QString& file);

// A least-squares line through the readings since the last sync (or unanswered sync command),
// weighted by their uncertainty: the clock's rate against the computer's, with its bound from
// the uncertainties at the two ends of the baseline, and against true time with the computer's
// own error at both ends added (none when either end's is unknown).
struct Drift {
    int readings = 0;
    double spanSeconds = 0;              // from the first reading to the last
    double rate = 0;                     // seconds gained per second (below 0: lost)
    double rateBound = 0;                // ± against the computer, seconds per second
    std::optional<double> trueRateBound; // ± against true time
    double offsetNow = 0;                // the line's offset at `now`, in seconds
    std::optional<double> secondOffIn;   // seconds from `now` until it is 1 s off; 0: already
};
// None with fewer than two readings over any time since the last sync.
std::optional<Drift> FitDrift(const QList<Record>& records, const QDateTime& now);

// "COM1: 172.800 s/day fast (2000.0 ppm ±0.1 ppm; against true time ±1.2 ppm), from 8
// readings over 30.2 s; now 0.061 s fast, a second off in 8.1 min (around 2026-12-17 10:45
// local time)"; "against true time unknown" when the computer's error is not known at both
// ends.
QByteArray DriftLine(const QString& clockName, const Drift& drift, const QDateTime& now);

} // namespace companion
