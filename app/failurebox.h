// SPDX-License-Identifier: MIT
// The application's failure handling: the failure box and the dispatcher that plays the
// application's default handler. Every event handler of the window runs through the dispatcher,
// so an exception that escapes a handler ends that handler, its message is shown in the failure
// box, and the program runs on; no exception ever unwinds through Qt's own frames.
//
// The box sits behind a seam: tests install a FailureBoxRecorder and read what the user would
// have seen instead of waiting on a modal dialog.
#pragma once

#include "comm/failure.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QMessageBox;

// The application's title for the program file `programFile` (a path or a bare name): the file
// name without its folder, cut at the first ".", its first character in upper case and every
// further character in lower case. CLOCKSET.EXE gives "Clockset", clock.set.exe gives "Clock",
// glowtick gives "Glowtick".
QString ApplicationTitle(const QString& programFile);

// What is shown for a failure: the caption of the box, which is the application's title
// (QCoreApplication::applicationName(), set by the start to ApplicationTitle), and its text,
// FailureText of the message (comm/failure.h).
struct FailureNotice {
    QString caption;
    QString text;
    friend bool operator==(const FailureNotice&, const FailureNotice&) = default;
};

// The real failure box for `notice`, ready to be shown: its text as plain text, one OK button,
// the stop icon, application-modal. It has no parent, so it is owned by the caller alone.
std::unique_ptr<QMessageBox> MakeFailureBox(const FailureNotice& notice);

// Shows `message` in the failure box (through the seam) and returns when the user has dismissed
// it. Never throws.
void ShowFailure(const QString& message) noexcept;

// The seam: replaces how a failure is shown and returns the previous way. An empty function
// restores the real modal box.
using FailureBoxSeam = std::function<void(const FailureNotice&)>;
FailureBoxSeam SetFailureBoxSeam(FailureBoxSeam seam);

// For tests: while it lives, failures are recorded instead of shown; the previous seam comes back
// when it is destroyed.
class FailureBoxRecorder
{
public:
    FailureBoxRecorder();
    ~FailureBoxRecorder();
    FailureBoxRecorder(const FailureBoxRecorder&) = delete;
    FailureBoxRecorder& operator=(const FailureBoxRecorder&) = delete;

    const QList<FailureNotice>& notices() const { return m_notices; }
    void clear() { m_notices.clear(); }

private:
    QList<FailureNotice> m_notices;
    FailureBoxSeam m_previous;
};

// The message shown for an exception that carries no text of its own.
QString UnknownFailureMessage();

// Runs `handler()`; whatever escapes it goes to the failure box: a Failure with its message, any
// other std::exception with its what() text, anything else with UnknownFailureMessage().
template <typename Handler> void Dispatch(Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (const comm::Failure& failure) {
        ShowFailure(failure.message());
    } catch (const std::exception& e) {
        ShowFailure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowFailure(UnknownFailureMessage());
    }
}

// Connects `signal` of `sender` to the member handler `handler` of `receiver` through Dispatch.
// The handler takes the first arguments of the signal (or none); it runs on the receiver's
// thread, and the connection ends with either object.
template <typename Sender, typename Signal, typename Receiver, typename... Args>
QMetaObject::Connection ConnectHandler(Sender* sender, Signal signal, Receiver* receiver,
                                       void (Receiver::*handler)(Args...))
{
    return QObject::connect(sender, signal, receiver, [receiver, handler](Args... args) {
        Dispatch([&] { (receiver->*handler)(args...); });
    });
}
