// SPDX-License-Identifier: MIT
// The program's failures: the one failure type, the catalogue that makes the serial layer's
// failures, and the rule for how a message ends.
//
// Handlers raise Failure; the failure dispatcher of the window catches it and shows its message in
// the failure box, glowtick-sync prints it. It carries the message exactly as the user will read
// it (before the full stop of FailureText) and, for the serial layer's failures, their kind and
// the system's error number where the system gave one: a caller that must tell failures apart
// asks kind() and error(), never the English text.
//
// The catalogue is failure.cpp: every kind's text is written there once, in one switch that lists
// every kind, and nowhere else. The serial component, the device mapping (comm/devices.h),
// glowtick-sync and glowtick-sim make their failures through the functions below; comments
// elsewhere name a failure by its kind. Some of the texts are the system's own and kept as they
// are on purpose, spelling and a leading space included (docs/inherited-names.md). `error` is the
// system's error number (errno on Unix, GetLastError() on Windows), its text process::SystemText.
#pragma once

#include <QString>

#include <exception>

namespace comm
{

enum class FailureKind {
    Other,        // raised outside the serial layer, e.g. by one of the window's handlers
    PortOpen,     // an operation that needs the port closed, while it is open
    NotOpen,      // an operation that needs the port open, while it is closed
    NotFound,     // no device behind COMn (or the path given)
    CantOpen,     // the device refused to open, with the system's error
    Refused,      // a device-folder entry not used, with the reason why
    LineSettings, // the device refused the line settings or the modem lines
    Buffers,      // the device's queues can't be set up or asked
    Timeouts,     // the read timing can't be set
    EventMask,    // the line can't be watched
    QueueFull,    // the send queue stayed full through the wait
    HangUp,       // the device hung up or was unplugged while open
    Read,         // a read failed
    Statistics,   // asking how many bytes wait failed
};

// A value as well as an exception: the serial component's LineFailure signal carries it whole.
class Failure : public std::exception
{
public:
    Failure() : Failure(FailureKind::Other, QString()) {}
    explicit Failure(QString message) : Failure(FailureKind::Other, std::move(message)) {}
    Failure(FailureKind kind, QString message, int error = 0)
        : m_kind(kind), m_error(error), m_message(std::move(message)),
          m_what(m_message.toLocal8Bit())
    {
    }

    FailureKind kind() const noexcept { return m_kind; }
    // The system's error number the failure quotes (errno on Unix, GetLastError() on Windows);
    // 0 when it quotes none.
    int error() const noexcept { return m_error; }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    FailureKind m_kind;
    int m_error;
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

} // namespace comm

// The catalogue's makers, one a kind. `name` is what the user chose: "COM3", or the device path
// given instead.
namespace comm::failures
{

Failure PortOpen();
Failure NotOpen(const QString& name);
Failure NotFound(const QString& name);
// A port another program holds is error 16 (EBUSY on every system's wording), a device-folder
// entry that leads to a file or a FIFO 25, to a folder 21, a loop of links 40.
Failure CantOpen(const QString& name, int error);
Failure Refused(const QString& name, const QString& reason);
// A set-up step that failed: `kind` is one of LineSettings, Buffers, Timeouts and EventMask.
Failure SetUp(FailureKind kind, int error);
Failure QueueFull();
Failure HangUp(const QString& name);
Failure ReadError(int error);
Failure Statistics(int error);

// " (Error e, text)", as a failure or a refusal's reason quotes a system error.
QString ErrorSuffix(int error);
// "text (Error e)", as glowtick-sim's own messages quote a system error.
QString SystemError(int error);

} // namespace comm::failures
