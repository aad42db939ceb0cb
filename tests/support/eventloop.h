// SPDX-License-Identifier: MIT
// Helpers for watching the event loop, shared by the tests and the benchmarks: how often it
// wakes up, and running it alone for a while or until something holds.
#pragma once

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace testing
{

// Counts how often the event loop wakes up: a notifier firing in a loop shows as thousands.
class WakeCounter
{
public:
    WakeCounter()
    {
        m_connection = QObject::connect(QAbstractEventDispatcher::instance(),
                                        &QAbstractEventDispatcher::awake, [this] { ++m_wakes; });
    }
    ~WakeCounter() { QObject::disconnect(m_connection); }
    WakeCounter(const WakeCounter&) = delete;
    WakeCounter& operator=(const WakeCounter&) = delete;
    int wakes() const { return m_wakes; }

private:
    QMetaObject::Connection m_connection;
    int m_wakes = 0;
};

// Runs the event loop alone for `ms`, so that a wake counter sees only real events.
inline void RunEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done()` holds or `ms` have passed; whether it holds.
inline bool RunEventLoopUntil(const std::function<bool()>& done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        RunEventLoop(10);
    return done();
}

} // namespace testing
