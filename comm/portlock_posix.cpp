// SPDX-License-Identifier: MIT
#include "comm/portlock_posix.h"

#include "process/uniquefd_posix.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace comm
{

namespace
{

// Longer than any lock file of any convention; a larger file is not a lock.
constexpr qsizetype kMaxLockSize = 256;

// The process id a lock file's content names, 0 when it names none.
qint64 PidIn(const QByteArray& content)
{
    // The binary form: the holder's pid as the machine's own int, as some older programs write.
    if (content.size() == qsizetype(sizeof(int)) &&
        !std::all_of(content.begin(), content.end(),
                     [](char c) { return c == ' ' || c == '\n' || (c >= '0' && c <= '9'); })) {
        int pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        return pid > 0 ? pid : 0;
    }
    qsizetype i = 0;
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t'))
        ++i;
    qint64 pid = 0;
    const qsizetype start = i;
    while (i < content.size() && content[i] >= '0' && content[i] <= '9' && pid < 0x7fffffff)
        pid = pid * 10 + (content[i++] - '0');
    if (i == start || pid <= 0 || pid > 0x7fffffff)
        return 0;
    // Digits must end the line (or the file): "12ab" names nothing.
    if (i < content.size() && content[i] != '\n' && content[i] != ' ')
        return 0;
    return pid;
}

bool Alive(qint64 pid)
{
    // EPERM: the process exists but belongs to someone else.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// -1 when the file exists but can't be read, 0 when it (or its folder) is missing, else its
// content's pid.
qint64 ReadLock(const QByteArray& path)
{
    process::UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid())
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    char buffer[kMaxLockSize];
    ssize_t got = 0;
    do
        got = ::read(fd.get(), buffer, sizeof buffer);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    return PidIn(QByteArray(buffer, qsizetype(got)));
}

} // namespace

QString LockFolderPath()
{
    const QString injected = qEnvironmentVariable("GLOWTICK_LOCK_DIR");
    return injected.isEmpty() ? QStringLiteral("/run/lock") : injected;
}

QString LockFileName(const QString& devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(u'/', u'_');
    return QStringLiteral("LCK..") + name;
}

qint64 LiveLockHolder(const QString& lockFile)
{
    const qint64 pid = ReadLock(QFile::encodeName(lockFile));
    if (pid <= 0)
        return pid;
    return Alive(pid) ? pid : 0;
}

PortLock::PortLock(PortLock&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}

PortLock& PortLock::operator=(PortLock&& other) noexcept
{
    if (this != &other) {
        Release();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

PortLock::Outcome PortLock::Acquire(const QString& folder, const QString& devicePath)
{
    Release();
    const QByteArray path = QFile::encodeName(folder + u'/' + LockFileName(devicePath));
    const auto holder = [&] { return LiveLockHolder(QFile::decodeName(path)); };
    if (holder() != 0)
        return Outcome::Busy;

    // Our lock, written whole before anyone can see it. The temporary name does not start with
    // LCK.., so no program takes it for a lock.
    QByteArray temp = QFile::encodeName(folder) + "/.glowtick-lock-XXXXXX";
    process::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid())
        return Outcome::Unlocked; // a folder we can't write to, or none
    char content[16];
    const int length = std::snprintf(content, sizeof content, "%10d\n", int(::getpid()));
    const bool written =
        ::fchmod(fd.get(), 0644) == 0 && ::write(fd.get(), content, std::size_t(length)) == length;
    fd.reset();
    const auto dropTemp = [&] { ::unlink(temp.constData()); };
    if (!written) {
        dropTemp();
        return Outcome::Unlocked;
    }

    // Two tries: a stale lock in the way is removed once; if it is back, someone else was
    // quicker.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::link(temp.constData(), path.constData()) == 0) {
            dropTemp();
            m_path = path;
            return Outcome::Taken;
        }
        if (errno != EEXIST) {
            dropTemp();
            return Outcome::Unlocked; // e.g. a file system without hard links
        }
        if (holder() != 0)
            break;
        ::unlink(path.constData());
    }
    dropTemp();
    return Outcome::Busy;
}

void PortLock::Release()
{
    if (m_path.isEmpty())
        return;
    // Only our own: had the lock been taken over meanwhile, it is the other program's now.
    if (ReadLock(m_path) == ::getpid())
        ::unlink(m_path.constData());
    m_path.clear();
}

} // namespace comm
