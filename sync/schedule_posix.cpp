// SPDX-License-Identifier: MIT
// The nightly sync on Linux: the systemd user timer glowtick-sync@COMn.timer, which installs
// with the companion (sync/glowtick-sync@.timer), enabled and started, or stopped and disabled,
// with `systemctl --user` as the user would type it. The timer itself says when it runs; this
// file only tells it, so the two can't disagree.
#include "sync/schedule.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace companion
{

namespace
{

// How long systemctl may take: a user manager busy starting up answers within seconds, one that
// hangs must not hold the command for ever.
constexpr int kSystemctlMs = 60000;

// systemctl's own lines, for a failure: what it said, as it said it.
void PassOn(const QByteArray& said, const ScheduleOutput& err)
{
    for (const QByteArray& line : said.trimmed().split('\n')) {
        if (!line.trimmed().isEmpty())
            err("systemctl: " + line);
    }
}

} // namespace

int Schedule(int portNum, bool on, const ScheduleOutput& out, const ScheduleOutput& err)
{
    const QByteArray port = "COM" + QByteArray::number(portNum);
    const QByteArray timer = "glowtick-sync@" + port + ".timer";
    const QStringList arguments{QStringLiteral("--user"),
                                on ? QStringLiteral("enable") : QStringLiteral("disable"),
                                QStringLiteral("--now"), QString::fromLatin1(timer)};
    const QByteArray command = "systemctl " + arguments.join(u' ').toLatin1();
    const QByteArray what = on ? "can't schedule the nightly sync of " + port
                               : "can't remove the nightly sync of " + port;

    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (systemctl.isEmpty()) {
        err(what + ": systemctl was not found; the nightly sync is a systemd user timer (" + timer +
            ")");
        return 1;
    }
    QProcess process;
    process.start(systemctl, arguments);
    if (!process.waitForStarted(kSystemctlMs)) {
        err(what + ": " + command + " did not start: " + process.errorString().toLocal8Bit());
        return 1;
    }
    if (!process.waitForFinished(kSystemctlMs)) {
        process.kill();
        process.waitForFinished();
        err(what + ": " + command + " did not finish within " +
            QByteArray::number(kSystemctlMs / 1000) + " s");
        return 1;
    }
    const QByteArray said = process.readAllStandardError() + process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        err(what + ": " + command + " failed" +
            (process.exitStatus() == QProcess::NormalExit
                 ? " (status " + QByteArray::number(process.exitCode()) + ")"
                 : QByteArray(" (it crashed)")));
        PassOn(said, err);
        if (on)
            err("The timer comes with the Debian package or `cmake --install`, and runs in your "
                "user service manager (systemctl --user), which a log-in session starts.");
        return 1;
    }
    if (on) {
        out("Enabled and started " + timer + " (" + command + "): it sets the clock on " + port +
            " every day at 03:30, 2 minutes after your user service manager starts (making up "
            "a 03:30 the computer was off for), and when the computer's clock or time zone "
            "changes.");
        out("It runs while your user service manager does: from log-in, or from start-up "
            "after `loginctl enable-linger`. `systemctl --user list-timers " +
            timer + "` shows when it runs next.");
        out("To undo: glowtick-sync --unschedule " + port + " (or systemctl --user disable --now " +
            timer + ")");
    } else {
        out("Stopped and disabled " + timer + " (" + command + "): the clock on " + port +
            " is no longer set every night.");
        out("To schedule it again: glowtick-sync --schedule " + port);
    }
    return 0;
}

} // namespace companion
