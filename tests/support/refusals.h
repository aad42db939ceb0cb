// SPDX-License-Identifier: MIT
// The device folder's refusals as one table, for every front door that opens a port (the serial
// component, the window, glowtick-sync): each row sets itself up in a fresh device folder and
// says what each door must report. A refused entry is never followed.
#pragma once

#include "tests/support/pty.h"

#include <QMetaType>
#include <QString>

#include <functional>

namespace testing
{

struct Refusal {
    int portNum = 2;
    QString message; // what the serial component says
    QString shown;   // what the user reads in the failure box
    // What glowtick-sync prints: `shown`, then for an entry that is no device or a link whose
    // target is gone the reason as a line of its own (the tooltip's words). Empty: `shown`.
    QString commandLine;
    QString tooltip; // what the port choice's entry says of the port; empty: not checked
    QString target;  // a file the refused entry leads to, which nobody may open; may be empty
    std::function<void()> mend; // puts the folder right, so that COMn leads to the row's pty
    QString skip; // why the row can't be set up here (it needs root, say); empty when it can
};

// Sets a refusal up in `folder`, with `pty` as the device a good entry leads to. Failed steps are
// recorded as test failures.
using RefusalSetUp = std::function<Refusal(const DeviceFolder& folder, const Pty& pty)>;

// Adds the column "refusal" (a RefusalSetUp) and a row for each refusal of the device folder.
void AddFolderRefusalRows();

} // namespace testing

Q_DECLARE_METATYPE(testing::RefusalSetUp)
