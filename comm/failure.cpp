// SPDX-License-Identifier: MIT
#include "comm/failure.h"

#include "process/syserror.h"

namespace comm::failures
{

namespace
{

// "<pattern with %1 the error number and %2 its text>"
Failure WithError(FailureKind kind, const QString& pattern, int error)
{
    return Failure(kind, pattern.arg(error).arg(process::SystemText(error)));
}

} // namespace

Failure PortOpen()
{
    return Failure(FailureKind::PortOpen,
                   QStringLiteral("Can't perform this operation while port is open"));
}

Failure NotOpen(const QString& name)
{
    return Failure(FailureKind::NotOpen, QStringLiteral("Port %1 is not open").arg(name));
}

Failure NotFound(const QString& name)
{
    return Failure(FailureKind::NotFound,
                   QStringLiteral("Specified device not found (%1).").arg(name));
}

Failure CantOpen(const QString& name, int error)
{
    return Failure(
        FailureKind::CantOpen,
        QStringLiteral("Can't open specified device %1%2").arg(name, ErrorSuffix(error)));
}

Failure Refused(const QString& name, const QString& reason)
{
    return Failure(FailureKind::Refused,
                   QStringLiteral("Can't open specified device %1: %2").arg(name, reason));
}

Failure SetUp(FailureKind kind, int error)
{
    switch (kind) {
    case FailureKind::Buffers:
        return WithError(kind, QStringLiteral("Error initializing buffers (%1), %2"), error);
    case FailureKind::Timeouts:
        return WithError(kind, QStringLiteral("Error setting timeouts (%1), %2"), error);
    case FailureKind::EventMask:
        return WithError(kind, QStringLiteral(" Error setting EventMask (%1), %2"), error);
    default:
        return WithError(FailureKind::LineSettings, QStringLiteral("Error writing dcb (%1), %2"),
                         error);
    }
}

Failure QueueFull()
{
    return Failure(FailureKind::QueueFull,
                   QStringLiteral("Output buffer is full. Please check comm status."));
}

Failure HangUp(const QString& name)
{
    return Failure(FailureKind::HangUp,
                   QStringLiteral("Connection to %1 lost: the device hung up or was unplugged. "
                                  "Close the port, and open it again once the device is back.")
                       .arg(name));
}

Failure ReadError(int error)
{
    return WithError(FailureKind::Read, QStringLiteral("Read error (%1), %2"), error);
}

Failure Statistics(int error)
{
    return WithError(FailureKind::Statistics,
                     QStringLiteral("Error retrieving statistics (%1), %2"), error);
}

QString ErrorSuffix(int error)
{
    return QStringLiteral(" (Error %1, %2)").arg(error).arg(process::SystemText(error));
}

QString SystemError(int error)
{
    return QStringLiteral("%1 (Error %2)").arg(process::SystemText(error)).arg(error);
}

} // namespace comm::failures
