// SPDX-License-Identifier: MIT
// The one failure type of the program. Handlers raise it; the failure dispatcher of the window
// catches it and shows its message in the failure box. It carries the message exactly as the
// user will read it (before the box adds its full stop).
#pragma once

#include <QString>

#include <exception>

class Failure : public std::exception
{
public:
    explicit Failure(QString message)
        : m_message(std::move(message)), m_what(m_message.toLocal8Bit())
    {
    }

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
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
