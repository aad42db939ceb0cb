// SPDX-License-Identifier: MIT
// The history's folder and its appends on Windows: glowtick in the user's local application data
// folder (%LOCALAPPDATA%, whose permissions the folder takes on: the user's own), file names with
// the characters and device names Windows keeps written as %XX, and appends
// through a handle opened with append access only (FILE_APPEND_DATA: every write goes to the
// file's end, as O_APPEND's do), one write per record. The handle is not inherited by programs
// that this one starts.
#include "sync/history.h"

#include "process/syserror.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <windows.h>

#include <string>

namespace companion
{

namespace
{

HANDLE OpenForAppending(const QString& file, DWORD disposition)
{
    const std::wstring path = QDir::toNativeSeparators(file).toStdWString();
    return CreateFileW(path.c_str(), FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

QString HistoryFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/glowtick");
}

QString HistoryFolderText()
{
    return QStringLiteral("%LOCALAPPDATA%\\glowtick");
}

QString SystemFileName(QString name)
{
    for (const QChar c : QStringLiteral("\\:*?\"<>|"))
        name.replace(c, u'%' + QString::number(c.unicode(), 16).toUpper());
    // A name that Windows keeps for a device, with any extension ("COM1.tsv" opens the port):
    // its last character written so too, "COM%31.tsv".
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (const QString base = name.section(u'.', 0, 0); device.match(base).hasMatch())
        name.replace(base.size() - 1, 1,
                     u'%' + QString::number(base.back().unicode(), 16).toUpper());
    return name;
}

QString AppendRecord(const QString& file, const QString& clockName, const Record& record)
{
    const QString folder = QFileInfo(file).path();
    if (!QDir(folder).exists()) {
        QDir().mkpath(QFileInfo(folder).path());
        const std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return process::SystemText(int(GetLastError()));
    }
    QByteArray text = RecordLine(record) + '\n';
    // Whoever makes the file names the columns; a second writer that comes between the making
    // and the note only puts its record first.
    HANDLE handle = OpenForAppending(file, CREATE_NEW);
    if (handle != INVALID_HANDLE_VALUE)
        text.prepend(HistoryNote(clockName));
    else if (GetLastError() == ERROR_FILE_EXISTS)
        handle = OpenForAppending(file, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE)
        return process::SystemText(int(GetLastError()));
    // One write of whole lines: appends of two writers never interleave.
    DWORD written = 0;
    const bool wrote = WriteFile(handle, text.constData(), DWORD(text.size()), &written, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!wrote)
        return process::SystemText(int(error));
    if (written != DWORD(text.size()))
        return QStringLiteral("only part of the record was written");
    return {};
}

} // namespace companion
