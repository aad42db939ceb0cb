// SPDX-License-Identifier: MIT
// The simulated clock as a process of its own, for tests and benchmarks: glowtick-sim started at
// once in a device folder, ended (SIGTERM, then SIGKILL after 5 s) at the latest when it goes.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing
{

struct SimOptions {
    QString program;            // empty: this build's glowtick-sim
    QString runtime;            // its XDG_RUNTIME_DIR; empty: this process's
    bool forwardErrors = false; // its standard error goes to ours rather than to process()
};

class SimProcess
{
public:
    explicit SimProcess(const QStringList& arguments, const SimOptions& options = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Waits for its next line, up to `ms`: true when it is "COMn is /dev/pts/N, linked as ...".
    bool ready(int ms = 10000);
    // The line ready() read last, trimmed.
    const QString& readyLine() const { return m_readyLine; }
    // The program and its arguments, for reports.
    const QString& commandLine() const { return m_commandLine; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    pid_t pid() const { return pid_t(m_process.processId()); }
    QProcess& process() { return m_process; }
    void stop();

private:
    QProcess m_process;
    QString m_commandLine;
    QString m_readyLine;
};

} // namespace testing
