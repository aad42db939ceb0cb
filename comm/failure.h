// SPDX-License-Identifier: MIT
// The program's failures: the one failure type, and the catalogue of every text the serial
// layer reports through it, with the rule for how a message ends.
//
// Handlers raise Failure; the failure dispatcher of the window catches it and shows its message in
// the failure box, glowtick-sync prints it. It carries the message exactly as the user will read
// it (before the full stop of FailureText) and, for the serial layer's failures, their kind:
// a caller that must tell failures apart asks kind(), never the English text.
//
// The catalogue (namespace comm::failures) is the only place these texts are written: the
// serial component, the device mapping (comm/devices.h), glowtick-sync and glowtick-sim take
// them from here. Some of the texts are the system's own and kept as they are on purpose,
// spelling and a leading space included (docs/inherited-names.md). `error` is the system's error
// number (errno on Unix), its text that of process::SystemText.
#pragma once

#include <QString>

#include <exception>

namespace comm
{

enum class FailureKind {
    Other,        // raised outside the serial layer, e.g. by one of the window's handlers
    PortOpen,     // an operation that needs the port closed: "Can't perform this operation ..."
    NotOpen,      // "Port COMn is not open"
    NotFound,     // "Specified device not found (COMn)."
    CantOpen,     // the device refused to open: "Can't open specified device COMn (Error e, text)"
    Refused,      // an untrusted device folder's entry: "Can't open specified device COMn: why"
    LineSettings, // "Error writing dcb (e), text"
    Buffers,      // "Error initializing buffers (e), text"
    Timeouts,     // "Error setting timeouts (e), text"
    EventMask,    // " Error setting EventMask (e), text"
    QueueFull,    // "Output buffer is full. Please check comm status."
    HangUp,       // "Connection to COMn lost: ..."
    Read,         // "Read error (e), text"
    Statistics,   // "Error retrieving statistics (e), text"
};

} // namespace comm

class Failure : public std::exception
{
public:
    explicit Failure(QString message) : Failure(comm::FailureKind::Other, std::move(message)) {}
    Failure(comm::FailureKind kind, QString message)
        : m_kind(kind), m_message(std::move(message)), m_what(m_message.toLocal8Bit())
    {
    }

    comm::FailureKind kind() const noexcept { return m_kind; }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    comm::FailureKind m_kind;
    QString m_message;
    QByteArray m_what;
};

// A failure's message as the user reads it, in the window's failure box or from glowtick-sync:
// with a full stop added when it is not empty and its last character's code is above that of "."
// (so letters and digits get one; ".", ")", "!" and spaces do not).
inline QString FailureText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

// The catalogue. `name` is what the user chose: "COM3", or the device path given instead.
namespace comm::failures
{

// While open: "Can't perform this operation while port is open".
Failure PortOpen();
// "Port COMn is not open".
Failure NotOpen(const QString& name);
// "Specified device not found (COMn)."
Failure NotFound(const QString& name);
// "Can't open specified device COMn (Error e, text)"; a port another program holds is error 16,
// a device-folder entry that leads to a file or a FIFO 25, to a folder 21, a loop of links 40.
Failure CantOpen(const QString& name, int error);
// "Can't open specified device COMn: <reason>", the refusal of an untrusted device folder.
Failure Refused(const QString& name, const QString& reason);
// A set-up step that failed, `kind` one of LineSettings, Buffers, Timeouts and EventMask:
// "Error writing dcb (e), text", "Error initializing buffers (e), text", "Error setting timeouts
// (e), text", " Error setting EventMask (e), text".
Failure SetUp(FailureKind kind, int error);
// "Output buffer is full. Please check comm status."
Failure QueueFull();
// "Connection to COMn lost: the device hung up or was unplugged. Close the port, and open it
// again once the device is back."
Failure HangUp(const QString& name);
// "Read error (e), text".
Failure ReadError(int error);
// "Error retrieving statistics (e), text".
Failure Statistics(int error);

// " (Error e, text)", as a failure or a refusal's reason quotes a system error.
QString ErrorSuffix(int error);
// "text (Error e)", as glowtick-sim's own messages quote a system error.
QString SystemError(int error);

} // namespace comm::failures
