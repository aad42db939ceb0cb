// SPDX-License-Identifier: MIT
// The order in which the system's serial ports become COM1, COM2, ...: USB and CDC-ACM adapters
// first, then the others, each in natural name order (ttyUSB2 before ttyUSB10), the consoles
// left out. Plain logic on names, the same on every system, tested on injected lists.
#pragma once

#include "comm/devices.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace comm
{

// True when `a` sorts before `b` with runs of digits compared by their value.
bool NaturalLess(const QString& a, const QString& b);

// `ports` in COM order, without the ones named in `consoleNames` (kernel names such as "ttyS0").
QList<SystemPort> OrderComPorts(QList<SystemPort> ports, const QStringList& consoleNames);

} // namespace comm
