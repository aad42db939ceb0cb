// SPDX-License-Identifier: MIT
// glowtick-sim: a simulated nixie clock on a pseudo-terminal, linked as COMn in the device
// folder (comm/devices.h) so that the program finds it like a real port. It answers like the
// clock (sim/simclock.h) and can misbehave as real clocks and cables do. Everything it
// receives can be recorded byte for byte. The link is removed when it ends, also on SIGINT,
// SIGTERM and SIGHUP. The moment each command arrived can be recorded too, so that a sync's
// landing on the second can be measured.
//
// This file only wires: the command line (sim/options.h), the process's requests to end and its
// prompt waking, and the simulator (sim/simulator.h).
#include "comm/failure.h"
#include "process/endsignals.h"
#include "process/promptwake.h"
#include "sim/options.h"
#include "sim/simulator.h"

#include <QCoreApplication>

#include <signal.h>

#include <cerrno>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glowtick-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLOWTICK_VERSION));
    const sim::Options options = sim::ParseOptions(app);

    if (process::EndOnSignals() < 0)
        sim::Fail(QStringLiteral("can't make a pipe: %1").arg(comm::failures::SystemError(errno)));
    ::signal(SIGPIPE, SIG_IGN);
    // A clock reads its time as the bytes come: a simulated one that wakes late reads it late.
    process::WakePromptly();

    sim::Simulator simulator(options);
    simulator.Run();
    return 0;
}
