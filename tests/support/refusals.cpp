// SPDX-License-Identifier: MIT
#include "tests/support/refusals.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace testing
{
namespace
{

// Records a failed set-up step as a failure of the running test.
void Check(bool ok, const char* step)
{
    QTest::qVerify(ok, step, "set-up step failed", __FILE__, __LINE__);
}

QByteArray Name(const QString& path)
{
    return QFile::encodeName(path);
}

// A refusal of COM2 whose folder is mended by linking COM2 to the pty again.
Refusal Relinked(const DeviceFolder& folder, const Pty& pty, const QString& message,
                 const QString& shown)
{
    Refusal refusal;
    refusal.message = message;
    refusal.shown = shown;
    const QString device = pty.slavePath();
    refusal.mend = [&folder, device] { folder.link(2, device); };
    return refusal;
}

// COM2 linked to `target`, a file that is `what` rather than a serial port.
Refusal LeadsTo(const DeviceFolder& folder, const Pty& pty, const QString& target,
                const QString& what)
{
    folder.link(2, target);
    const QString text = QStringLiteral("Can't open specified device COM2: the link %1 leads to "
                                        "%2, which is %3, not a serial port")
                             .arg(folder.entry(2), target, what);
    Refusal refusal = Relinked(folder, pty, text, text + u'.');
    refusal.target = target;
    return refusal;
}

} // namespace

void AddFolderRefusalRows()
{
    QTest::addColumn<RefusalSetUp>("refusal");

    QTest::newRow("link to a regular file")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               const QString file = folder.runtime() + QStringLiteral("/file");
               Check(QFile(file).open(QIODevice::WriteOnly), "make a regular file");
               return LeadsTo(folder, pty, file, QStringLiteral("a regular file"));
           });
    QTest::newRow("link to a FIFO") << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
        const QString fifo = folder.runtime() + QStringLiteral("/fifo");
        Check(::mkfifo(Name(fifo).constData(), 0600) == 0, "make a FIFO");
        return LeadsTo(folder, pty, fifo, QStringLiteral("a FIFO"));
    });
    // An unplugged adapter: its device is not there.
    QTest::newRow("link to a missing device")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               folder.link(2, folder.runtime() + QStringLiteral("/ttyUSB-unplugged"));
               const QString text = QStringLiteral("Specified device not found (COM2).");
               return Relinked(folder, pty, text, text);
           });
    QTest::newRow("loop of links") << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
        folder.link(2, folder.entry(2));
        const QString text =
            QStringLiteral("Can't open specified device COM2: the link %1 is a loop of links")
                .arg(folder.entry(2));
        return Relinked(folder, pty, text, text + u'.');
    });
    QTest::newRow("device folder writable by others")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               folder.link(2, pty.slavePath());
               Check(::chmod(Name(folder.path()).constData(), 0777) == 0, "open the folder to all");
               const QString text =
                   QStringLiteral("Can't open specified device COM2: the device folder "
                                  "%1 is writable by other users (mode 0777), so its "
                                  "links are not used")
                       .arg(folder.path());
               Refusal refusal;
               refusal.message = text;
               refusal.shown = text + u'.';
               const QByteArray path = Name(folder.path());
               refusal.mend = [path] { ::chmod(path.constData(), 0700); };
               return refusal;
           });
    QTest::newRow("device folder of another user")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               Refusal refusal;
               if (::geteuid() != 0) {
                   refusal.skip = QStringLiteral("needs root, to give the folder to another user");
                   return refusal;
               }
               folder.link(2, pty.slavePath());
               const QByteArray path = Name(folder.path());
               Check(::lchown(path.constData(), 65534, 65534) == 0, "give the folder away");
               refusal.message =
                   QStringLiteral("Can't open specified device COM2: the device folder %1 "
                                  "belongs to another user (uid 65534), so its links are "
                                  "not used")
                       .arg(folder.path());
               refusal.shown = refusal.message + u'.';
               refusal.mend = [path] { ::lchown(path.constData(), ::geteuid(), ::getegid()); };
               return refusal;
           });
    QTest::newRow("device folder is a link")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               const QString real = folder.runtime() + QStringLiteral("/real");
               Check(QDir().rename(folder.path(), real), "move the folder aside");
               Check(::symlink(Name(real).constData(), Name(folder.path()).constData()) == 0,
                     "link the folder");
               ::unlink(Name(real + QStringLiteral("/COM2")).constData());
               Check(::symlink(Name(pty.slavePath()).constData(),
                               Name(real + QStringLiteral("/COM2")).constData()) == 0,
                     "link COM2");
               const QString text =
                   QStringLiteral("Can't open specified device COM2: the device folder "
                                  "%1 is a link, not a folder, so its links are not "
                                  "used")
                       .arg(folder.path());
               Refusal refusal;
               refusal.message = text;
               refusal.shown = text + u'.';
               const QString path = folder.path();
               refusal.mend = [path, real] {
                   ::unlink(Name(path).constData());
                   QDir().rename(real, path);
               };
               return refusal;
           });
}

} // namespace testing
