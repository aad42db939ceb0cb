// SPDX-License-Identifier: MIT
// The lock file that serial programs on Unix agree on, so that a port another program uses is
// left alone even where the device itself would let a second opener in (root, or a program that
// takes no exclusive claim): LCK..<name> in the lock folder, /run/lock, holding the holder's
// process id as ten ASCII digits and a newline ("%10d\n").
//
// <name> is the device's path below /dev with each '/' made '_': /dev/ttyUSB0 gives
// LCK..ttyUSB0 (the classic name), /dev/pts/5 gives LCK..pts_5, as Qt Serial Port names it. A
// link is named by the device it resolves to, so every program finds the same file.
//
// A lock is live while its process exists. Its content is read as the ASCII form (leading spaces
// and further lines, such as a program name, are allowed) or as a 4-byte binary process id; a
// lock whose process is gone, or whose content names no process, is stale and is taken over.
// A lock folder that is missing or that we may not write to does not stop an opening: the port
// is used without a lock of ours, other programs' locks are still honoured.
#pragma once

#include <QByteArray>
#include <QString>

namespace comm
{

// The lock folder: /run/lock, or the folder the variable GLOWTICK_LOCK_DIR names. That
// variable is for tests only: they point it at a folder of their own so that they never write
// into the system's (or at one that does not exist, for a port used without a lock of ours).
QString LockFolderPath();

// The lock file's name for `devicePath`, e.g. "LCK..ttyUSB0".
QString LockFileName(const QString& devicePath);

// The process id a lock file names when that process is alive; 0 when the file is missing,
// names no process, or its process is gone. -1 when the file exists but can't be read, which
// counts as held: what can't be checked is not taken over.
qint64 LiveLockHolder(const QString& lockFile);

// Our own lock on one device: made by Acquire, removed when released or destroyed (only while
// it still names this process, so a lock another program has since taken over stays).
class PortLock
{
public:
    enum class Outcome {
        Taken,   // the lock file is ours
        Busy,    // a live process holds it: the port must not be opened
        Unlocked // no lock can be written here; the port may be opened without one
    };

    PortLock() = default;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    PortLock(PortLock&& other) noexcept;
    PortLock& operator=(PortLock&& other) noexcept;
    ~PortLock() { Release(); }

    // Takes the lock for `devicePath` in `folder`, releasing any lock held before. The file is
    // written whole under a temporary name and then linked into place, so no other program ever
    // reads a half-written lock, and two takers never both win.
    Outcome Acquire(const QString& folder, const QString& devicePath);
    void Release();

private:
    QByteArray m_path;
};

} // namespace comm
