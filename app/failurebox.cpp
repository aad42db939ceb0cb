// SPDX-License-Identifier: MIT
// The failure box and its seam (see failurebox.h).
#include "app/failurebox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <utility>

namespace
{

FailureBoxSeam& CurrentSeam()
{
    static FailureBoxSeam seam;
    return seam;
}

} // namespace

QString ApplicationTitle(const QString& programFile)
{
    QString name = QFileInfo(programFile).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

std::unique_ptr<QMessageBox> MakeFailureBox(const FailureNotice& notice)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, notice.caption, notice.text,
                                             QMessageBox::Ok);
    // Messages carry device names and the system's error texts, never markup.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

QString UnknownFailureMessage()
{
    return QStringLiteral("Unknown failure");
}

void ShowFailure(const QString& message) noexcept
{
    try {
        const FailureNotice notice{QCoreApplication::applicationName(), comm::FailureText(message)};
        if (CurrentSeam())
            CurrentSeam()(notice);
        else
            MakeFailureBox(notice)->exec();
    } catch (...) {
        // Showing the box itself failed (out of memory): the message must still reach someone.
        std::fputs(message.toLocal8Bit().constData(), stderr);
        std::fputc('\n', stderr);
    }
}

FailureBoxSeam SetFailureBoxSeam(FailureBoxSeam seam)
{
    return std::exchange(CurrentSeam(), std::move(seam));
}

FailureBoxRecorder::FailureBoxRecorder()
    : m_previous(
          SetFailureBoxSeam([this](const FailureNotice& notice) { m_notices.append(notice); }))
{
}

FailureBoxRecorder::~FailureBoxRecorder()
{
    SetFailureBoxSeam(std::move(m_previous));
}
