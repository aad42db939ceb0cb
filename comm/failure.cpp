// SPDX-License-Identifier: MIT
// The catalogue of the serial layer's failure texts (comm/failure.h).
#include "comm/failure.h"

#include "process/syserror.h"

namespace comm::failures
{

namespace
{

// Every kind's text, the one place each is written: %1 is the device's name ("COM3", or the path
// given) or the error number, %2 the system's text or the reason. The switch lists every kind
// and has no default, so that a new kind without its text does not build (-Wswitch).
QString Text(FailureKind kind)
{
    switch (kind) {
    case FailureKind::Other:
        return {}; // raised outside the serial layer, with a message of its own
    case FailureKind::PortOpen:
        return QStringLiteral("Can't perform this operation while port is open");
    case FailureKind::NotOpen:
        return QStringLiteral("Port %1 is not open");
    case FailureKind::NotFound:
        return QStringLiteral("Specified device not found (%1).");
    case FailureKind::CantOpen:
        return QStringLiteral("Can't open specified device %1%2"); // %2: ErrorSuffix
    case FailureKind::Refused:
        return QStringLiteral("Can't open specified device %1: %2");
    case FailureKind::LineSettings:
        return QStringLiteral("Error writing dcb (%1), %2");
    case FailureKind::Buffers:
        return QStringLiteral("Error initializing buffers (%1), %2");
    case FailureKind::Timeouts:
        return QStringLiteral("Error setting timeouts (%1), %2");
    case FailureKind::EventMask:
        return QStringLiteral(" Error setting EventMask (%1), %2");
    case FailureKind::QueueFull:
        return QStringLiteral("Output buffer is full. Please check comm status.");
    case FailureKind::HangUp:
        return QStringLiteral("Connection to %1 lost: the device hung up or was unplugged. "
                              "Close the port, and open it again once the device is back.");
    case FailureKind::Read:
        return QStringLiteral("Read error (%1), %2");
    case FailureKind::Statistics:
        return QStringLiteral("Error retrieving statistics (%1), %2");
    }
    return {};
}

// A kind whose text quotes a system error: "(e), text".
Failure WithError(FailureKind kind, int error)
{
    return Failure(kind, Text(kind).arg(error).arg(process::SystemText(error)), error);
}

} // namespace

Failure PortOpen()
{
    return Failure(FailureKind::PortOpen, Text(FailureKind::PortOpen));
}

Failure NotOpen(const QString& name)
{
    return Failure(FailureKind::NotOpen, Text(FailureKind::NotOpen).arg(name));
}

Failure NotFound(const QString& name)
{
    return Failure(FailureKind::NotFound, Text(FailureKind::NotFound).arg(name));
}

Failure CantOpen(const QString& name, int error)
{
    return Failure(FailureKind::CantOpen, Text(FailureKind::CantOpen).arg(name, ErrorSuffix(error)),
                   error);
}

Failure Refused(const QString& name, const QString& reason)
{
    return Failure(FailureKind::Refused, Text(FailureKind::Refused).arg(name, reason));
}

Failure SetUp(FailureKind kind, int error)
{
    switch (kind) {
    case FailureKind::LineSettings:
    case FailureKind::Buffers:
    case FailureKind::Timeouts:
    case FailureKind::EventMask:
        return WithError(kind, error);
    case FailureKind::Other:
    case FailureKind::PortOpen:
    case FailureKind::NotOpen:
    case FailureKind::NotFound:
    case FailureKind::CantOpen:
    case FailureKind::Refused:
    case FailureKind::QueueFull:
    case FailureKind::HangUp:
    case FailureKind::Read:
    case FailureKind::Statistics:
        break;
    }
    // Not a set-up step: a slip of the caller's. Told as the step every opening takes, with the
    // error, rather than as a text that takes no error.
    return WithError(FailureKind::LineSettings, error);
}

Failure QueueFull()
{
    return Failure(FailureKind::QueueFull, Text(FailureKind::QueueFull));
}

Failure HangUp(const QString& name)
{
    return Failure(FailureKind::HangUp, Text(FailureKind::HangUp).arg(name));
}

Failure ReadError(int error)
{
    return WithError(FailureKind::Read, error);
}

Failure Statistics(int error)
{
    return WithError(FailureKind::Statistics, error);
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
