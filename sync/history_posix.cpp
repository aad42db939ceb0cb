// SPDX-License-Identifier: MIT
// The history's folder and its appends on Unix: the XDG state folder, a folder only its owner
// may enter, file names as the clocks' names are (but "/", which HistoryFile writes), and appends
// through a descriptor opened with O_APPEND, one write per record.
#include "sync/history.h"

#include "process/syserror.h"
#include "process/uniquefd_posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace companion
{

QString HistoryFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/glowtick");
}

QString HistoryFolderText()
{
    return QStringLiteral("$XDG_STATE_HOME/glowtick");
}

QString SystemFileName(QString name)
{
    return name;
}

QString AppendRecord(const QString& file, const QString& clockName, const Record& record)
{
    const QString folder = QFileInfo(file).path();
    if (!QDir(folder).exists()) {
        QDir().mkpath(QFileInfo(folder).path());
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return process::SystemText(errno);
    }
    const QByteArray path = QFile::encodeName(file);
    QByteArray text = RecordLine(record) + '\n';
    // Whoever makes the file names the columns; a second writer that comes between the making
    // and the note only puts its record first.
    process::UniqueFd fd(
        ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.valid()) {
        text.prepend(HistoryNote(clockName));
    } else if (errno == EEXIST) {
        fd.reset(::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
    }
    if (!fd.valid())
        return process::SystemText(errno);
    // One write of whole lines: appends of two writers never interleave.
    const ssize_t written = ::write(fd.get(), text.constData(), std::size_t(text.size()));
    if (written < 0)
        return process::SystemText(errno);
    if (written != text.size())
        return QStringLiteral("only part of the record was written");
    return {};
}

} // namespace companion
