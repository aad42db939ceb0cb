// SPDX-License-Identifier: MIT
#include "tests/support/simprocess.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <algorithm>

namespace testing
{

SimProcess::SimProcess(const QStringList& arguments, const SimOptions& options)
{
    const QString program =
        options.program.isEmpty() ? QStringLiteral(GLOWTICK_SIM) : options.program;
    if (!options.runtime.isEmpty()) {
        // An environment set here replaces the inherited one whole, so it starts as a copy with
        // one variable changed.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), options.runtime);
        m_process.setProcessEnvironment(environment);
    }
    if (options.forwardErrors)
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
    m_commandLine = QStringList{program, arguments.join(u' ')}.join(u' ');
}

SimProcess::~SimProcess()
{
    stop();
}

bool SimProcess::ready(int ms)
{
    // A process that ended says nothing more: waiting on it would spin until the deadline.
    QDeadlineTimer deadline(ms);
    // Waits in slices of at most 100 ms, so that the deadline and the process's state are looked
    // at again in between.
    while (!m_process.canReadLine() && !deadline.hasExpired() && running())
        m_process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
    // Without a complete line this takes whatever is there, perhaps nothing, and the check below
    // then fails. Each call uses up one line.
    const QByteArray line = m_process.readLine().trimmed();
    m_readyLine = QString::fromLocal8Bit(line);
    return line.contains(" is /dev/pts/") && line.contains(", linked as ");
}

// Does nothing once the process has ended, so the destructor may follow an explicit stop(). It can
// block for up to 10 s, 5 for each signal.
void SimProcess::stop()
{
    if (!running())
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace testing
