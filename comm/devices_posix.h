// SPDX-License-Identifier: MIT
// The COM mapping's own calls on Unix (comm/devices.h): the per-user device folder and whether it
// may be trusted, the links in it, and the system consoles that are never offered. The simulated
// clock links its pseudo-terminal into the same folder with them.
#pragma once

#include <QString>
#include <QStringList>

namespace comm
{

// The kernel names of the active consoles, read from `activeFile`; empty when it can't be read.
QStringList
ConsoleNames(const QString& activeFile = QStringLiteral("/sys/class/tty/console/active"));

// Where the symbolic link `link` points, as written in it; empty when it is no link (or gone).
QString LinkTarget(const QString& link);

// The per-user device folder's path (it need not exist).
QString DeviceFolderPath();

// Why `folder` may not be trusted, completing "the device folder <folder> ...", e.g.
// "is writable by other users (mode 0777)"; empty when it is trusted.
QString DeviceFolderProblem(const QString& folder);

} // namespace comm
