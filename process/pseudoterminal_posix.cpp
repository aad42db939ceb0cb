// SPDX-License-Identifier: MIT
#include "process/pseudoterminal_posix.h"

#include <QFile>

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>

namespace process
{

// Opens the master, then grants and unlocks the slave before looking up its path; a failure
// records the step and error and returns no master.
PseudoTerminal MakePseudoTerminal()
{
    PseudoTerminal pty;
    pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!pty.master.valid() || ::grantpt(pty.master.get()) != 0 ||
        ::unlockpt(pty.master.get()) != 0) {
        pty.failed = PseudoTerminal::Step::Make;
        // Taken before the reset, since closing a descriptor may change errno.
        pty.error = errno;
        pty.master.reset();
        return pty;
    }
    char name[128];
    if (const int error = ::ptsname_r(pty.master.get(), name, sizeof name); error != 0) {
        pty.failed = PseudoTerminal::Step::Name;
        // ptsname_r returns its error number, so errno is not consulted.
        pty.error = error;
        pty.master.reset();
        return pty;
    }
    pty.slavePath = QFile::decodeName(QByteArray(name));
    return pty;
}

} // namespace process
