// SPDX-License-Identifier: MIT
// Test fixtures for the serial layer: a private device folder under a temporary
// XDG_RUNTIME_DIR, and pseudo-terminals whose far end the test holds.
#pragma once

#include "process/pseudoterminal_posix.h"
#include "process/syserror.h"
#include "sim/adapter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace testing
{

// A fresh $XDG_RUNTIME_DIR with its device folder glowtick/ (mode 0700), and a lock folder
// lock/ of its own in place of /run/lock (GLOWTICK_LOCK_DIR), set in the environment for as long
// as the object lives.
class DeviceFolder
{
public:
    DeviceFolder()
    {
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        ::mkdir(QFile::encodeName(path()).constData(), 0700);
        ::mkdir(QFile::encodeName(lockFolder()).constData(), 0755);
        qputenv("GLOWTICK_LOCK_DIR", QFile::encodeName(lockFolder()));
    }
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;

    QString runtime() const { return m_runtime.path(); }
    QString path() const { return m_runtime.path() + QStringLiteral("/glowtick"); }
    QString entry(int portNum) const { return path() + QStringLiteral("/COM%1").arg(portNum); }
    QString lockFolder() const { return m_runtime.path() + QStringLiteral("/lock"); }

    void link(int portNum, const QString& target) const
    {
        const QByteArray name = QFile::encodeName(entry(portNum));
        ::unlink(name.constData());
        QVERIFY(::symlink(QFile::encodeName(target).constData(), name.constData()) == 0);
    }
    void unlink(int portNum) const { ::unlink(QFile::encodeName(entry(portNum)).constData()); }

private:
    QTemporaryDir m_runtime{QStringLiteral("/tmp/glowtick-test-XXXXXX")};
};

// A pseudo-terminal (process/pseudoterminal_posix.h): the test holds the master, the component
// opens the slave.
class Pty
{
public:
    Pty()
    {
        process::PseudoTerminal made = process::MakePseudoTerminal();
        if (made.failed != process::PseudoTerminal::Step::None)
            qFatal("can't make a pseudo-terminal: %s", qPrintable(process::SystemText(made.error)));
        m_master = std::move(made.master);
        m_slavePath = made.slavePath;
    }

    int master() const { return m_master.get(); }
    QString slavePath() const { return m_slavePath; }

    void write(const QByteArray& bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(m_master.get(), bytes.constData() + done, std::size_t(bytes.size() - done));
            if (n < 0 && errno == EAGAIN) {
                pollfd room{m_master.get(), POLLOUT, 0};
                ::poll(&room, 1, 100);
                continue;
            }
            QVERIFY2(n > 0, strerror(errno));
            done += n;
        }
    }

    // Writes each of `writes` when its time comes, counted from `from` as now, running the event
    // loop in between: the component meets the bytes as a real line hands them over (see
    // sim/adapter.h). A late write only ever joins bytes, never parts them further.
    void writePaced(const std::vector<sim::Write>& writes, sim::Micros from) const
    {
        QElapsedTimer clock;
        clock.start();
        for (const sim::Write& piece : writes) {
            const qint64 wait = (piece.at - from).count() / 1000 - clock.elapsed();
            if (wait > 0) {
                QEventLoop loop;
                QTimer::singleShot(int(wait), Qt::PreciseTimer, &loop, &QEventLoop::quit);
                loop.exec();
            }
            write(piece.bytes);
        }
    }

    // `bytes` as the clock sends them from now on through `adapter`.
    void writeThrough(sim::Adapter adapter, const QByteArray& bytes) const
    {
        const sim::Micros now = std::chrono::duration_cast<sim::Micros>(
            std::chrono::steady_clock::now().time_since_epoch());
        writePaced(sim::Deliveries(adapter, bytes, now), now);
    }

    // Whatever the far end has sent so far, without waiting.
    QByteArray readAvailable() const
    {
        QByteArray all;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master.get(), buffer, sizeof buffer);
            if (n <= 0)
                return all;
            all.append(buffer, n);
        }
    }

    // Reads, running the event loop meanwhile, until `count` bytes came or `ms` passed.
    QByteArray read(qsizetype count, int ms = 5000) const
    {
        QByteArray all;
        QDeadlineTimer deadline(ms);
        while (all.size() < count && !deadline.hasExpired()) {
            all.append(readAvailable());
            if (all.size() < count)
                QTest::qWait(5);
        }
        return all;
    }

    // The far end goes away, as when a cable is pulled.
    void hangUp() { m_master.reset(); }

private:
    process::UniqueFd m_master;
    QString m_slavePath;
};

} // namespace testing
