// SPDX-License-Identifier: MIT
// Making a pseudo-terminal: the maker holds its master end, and its slave end is named for
// whoever opens it as a serial device. The simulated clock and the tests' fixtures make theirs
// here.
//
// Room process/, the services the three programs share: Unix alone (posix_openpt).
#pragma once

#include "process/uniquefd_posix.h"

#include <QString>

namespace process
{

struct PseudoTerminal {
    enum class Step { None, Make, Name }; // the step that failed, None when it worked

    UniqueFd master;   // non-blocking, closed on exec, not the caller's controlling terminal
    QString slavePath; // e.g. "/dev/pts/4"
    Step failed = Step::None;
    int error = 0; // the system's error number of the failed step
};

// A fresh pseudo-terminal, unlocked, its slave ready to be opened.
PseudoTerminal MakePseudoTerminal();

} // namespace process
