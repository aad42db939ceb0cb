// SPDX-License-Identifier: MIT
// Test helpers for watching the event loop: how often it wakes up, and running it alone.
#pragma once

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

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
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace testing
