// SPDX-License-Identifier: MIT
#include "tests/support/refusals.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace testing
{
namespace
{

// Records a failed set-up step as a failure of the running test.
void Check(bool ok, const char* step)
{
    // The result of qVerify is dropped, so a failed step marks the test as failed but does not
    // leave the set-up: the steps after it still run. The file and line reported are these ones
    // for every caller, so only `step` tells which step broke.
    QTest::qVerify(ok, step, "set-up step failed", __FILE__, __LINE__);
}

// Returns the bytes by value. A constData() taken straight from the call lasts only until the end
// of that statement, so the mends below capture a QByteArray or a QString and never the bare
// pointer.
QByteArray Name(const QString& path)
{
    return QFile::encodeName(path);
}

// A refusal of COM2 with `message`, which the user reads with a full stop after it when it ends
// in neither a full stop nor a bracket; `mend` puts the folder right.
Refusal Refused(const QString& message, std::function<void()> mend)
{
    Refusal refusal;
    refusal.message = message;
    // "Specified device not found (COM2)." and a message ending in "(Error 40, ...)" stay as they
    // are; one ending in "links are not used" gains a full stop.
    refusal.shown = message.endsWith(u'.') || message.endsWith(u')') ? message : message + u'.';
    refusal.mend = std::move(mend);
    return refusal;
}

// A refusal of COM2 mended by linking COM2 to the pty again.
Refusal Relinked(const DeviceFolder& folder, const Pty& pty, const QString& message)
{
    const QString device = pty.slavePath();
    // The pty's path is copied, but `folder` is held by reference, so the DeviceFolder must
    // outlive the refusal. link() removes the old entry before making the new one, so this works
    // whatever COM2 is by then.
    return Refused(message, [&folder, device] { folder.link(2, device); });
}

// COM2 linked to `target`, a file that is `what` rather than a serial port: the standard message
// with `error`, the error its opening would meet; the tooltip says what the link leads to.
Refusal LeadsTo(const DeviceFolder& folder, const Pty& pty, const QString& target,
                const QString& what, const QString& error)
{
    folder.link(2, target);
    // With "21, Is a directory" the message ends in "COM2 (Error 21, Is a directory)"; the closing
    // bracket keeps `shown` equal to it.
    Refusal refusal = Relinked(
        folder, pty, QStringLiteral("Can't open specified device COM2 (Error %1)").arg(error));
    // One arg() call fills all three places in a single pass, so a percent sign in a path is not
    // taken for a place marker.
    const QString reason = QStringLiteral("the link %1 leads to %2, which is %3, not a serial port")
                               .arg(folder.entry(2), target, what);
    refusal.tooltip = QStringLiteral("COM2: not usable: ") + reason;
    // The same reason begins a sentence here, so its first letter is cut with mid(1) and a capital
    // T put before it: "the link ..." becomes "The link ...". In the tooltip it follows a colon
    // and stays in lower case.
    refusal.commandLine = refusal.shown + QStringLiteral("\nT") + reason.mid(1) + u'.';
    refusal.target = target;
    return refusal;
}

// ENOTTY on Linux, number and text as they go into "(Error %1)". It serves the targets that are
// expected to open but then fail as a terminal.
const QString kNoTerminal = QStringLiteral("25, Inappropriate ioctl for device");
// glowtick-sync's hint after a refusal whose device it could not look at.
const QString kGroupHint = QStringLiteral("Serial ports are for members of the group 'dialout': "
                                          "add yourself with 'sudo adduser $USER dialout', then "
                                          "log out and in again.");

} // namespace

// Each row carries a function, not a finished refusal, because the folder and the pty exist only
// once a test runs. The function changes the folder and returns the texts to expect together with
// the mend that undoes the change. Give each set-up a folder it has not run in: making the FIFO or
// a folder a second time would fail, as mends leave those in place.
void AddFolderRefusalRows()
{
    // A test fetches the column by this name and type, so both must match there.
    QTest::addColumn<RefusalSetUp>("refusal");

    QTest::newRow("link to a regular file")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               // The target lies beside the device folder, not in it, so that COM2 stays the only
               // entry there.
               const QString file = folder.runtime() + QStringLiteral("/file");
               // Opening for writing creates the file; the temporary QFile closes it at the end of
               // the statement and leaves it empty.
               Check(QFile(file).open(QIODevice::WriteOnly), "make a regular file");
               return LeadsTo(folder, pty, file, QStringLiteral("a regular file"), kNoTerminal);
           });
    QTest::newRow("link to a FIFO") << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
        const QString fifo = folder.runtime() + QStringLiteral("/fifo");
        // Nothing holds the other end, so a blocking open for reading or for writing alone would
        // wait for ever; the row expects an error instead.
        Check(::mkfifo(Name(fifo).constData(), 0600) == 0, "make a FIFO");
        return LeadsTo(folder, pty, fifo, QStringLiteral("a FIFO"), kNoTerminal);
    });
    QTest::newRow("link to a folder")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               const QString dir = folder.runtime() + QStringLiteral("/folder");
               Check(QDir().mkdir(dir), "make a folder");
               // A folder is already refused when opened for writing, with EISDIR, so the error
               // differs from that of the file and the FIFO.
               return LeadsTo(folder, pty, dir, QStringLiteral("a folder"),
                              QStringLiteral("21, Is a directory"));
           });
    // An unplugged adapter: its device is not there.
    QTest::newRow("link to a missing device") << RefusalSetUp(
        [](const DeviceFolder& folder, const Pty& pty) {
            const QString gone = folder.runtime() + QStringLiteral("/ttyUSB-unplugged");
            // A symbolic link can be made without its target, so nothing is created at `gone` and
            // COM2 dangles.
            folder.link(2, gone);
            Refusal refusal =
                Relinked(folder, pty, QStringLiteral("Specified device not found (COM2)."));
            refusal.tooltip =
                QStringLiteral("COM2: no device now: the link %1 points to %2, which does not "
                               "exist")
                    .arg(folder.entry(2), gone);
            refusal.commandLine =
                refusal.shown + QStringLiteral("\nThe link %1 points to %2, which does not exist.")
                                    .arg(folder.entry(2), gone);
            return refusal;
        });
    QTest::newRow("loop of links") << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
        // COM2 points to its own path, so following it ends in ELOOP, 40 on Linux. The mend still
        // works, since unlinking removes the link itself and does not follow it.
        folder.link(2, folder.entry(2));
        Refusal refusal = Relinked(
            folder, pty,
            QStringLiteral("Can't open specified device COM2 (Error 40, Too many levels of "
                           "symbolic links)"));
        refusal.tooltip =
            QStringLiteral("COM2: not usable: the link %1 is a loop of links").arg(folder.entry(2));
        refusal.commandLine =
            refusal.shown +
            QStringLiteral("\nThe link %1 is a loop of links.").arg(folder.entry(2));
        return refusal;
    });
    QTest::newRow("device folder writable by others")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               // COM2 leads to a working pty, so the folder's mode alone is the reason for the
               // refusal.
               folder.link(2, pty.slavePath());
               // chmod sets the mode exactly, whereas a mode given to mkdir would be cut by the
               // umask; the message quotes it as 0777.
               Check(::chmod(Name(folder.path()).constData(), 0777) == 0, "open the folder to all");
               const QString text =
                   QStringLiteral("Can't open specified device COM2: the device folder "
                                  "%1 is writable by other users (mode 0777), so its "
                                  "links are not used")
                       .arg(folder.path());
               const QByteArray path = Name(folder.path());
               // The link was never wrong, so the mend only restores 0700, the mode DeviceFolder
               // gives the folder.
               return Refused(text, [path] { ::chmod(path.constData(), 0700); });
           });
    // Writable by its group is as open as writable by all: anyone in the group could swap a
    // link for one to their own device.
    QTest::newRow("device folder writable by its group")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               folder.link(2, pty.slavePath());
               Check(::chmod(Name(folder.path()).constData(), 0770) == 0,
                     "open the folder to the group");
               // Others have no rights at mode 0770, yet the wording is the same as for 0777; only
               // the quoted mode changes.
               const QString text =
                   QStringLiteral("Can't open specified device COM2: the device folder "
                                  "%1 is writable by other users (mode 0770), so its "
                                  "links are not used")
                       .arg(folder.path());
               const QByteArray path = Name(folder.path());
               return Refused(text, [path] { ::chmod(path.constData(), 0700); });
           });
    // A link whose way is barred is no unplugged adapter: the error is told, not "not found".
    QTest::newRow("link through a folder that may not be searched")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               // Root passes permission checks, so mode 0 would bar nothing. The row returns
               // before touching the folder, with only `skip` filled in: a caller must look at
               // that before using the texts or the mend.
               if (::geteuid() == 0) {
                   Refusal refusal;
                   refusal.skip = QStringLiteral("root searches every folder: the ordinary "
                                                 "user's run shows it");
                   return refusal;
               }
               const QString closed = folder.runtime() + QStringLiteral("/closed");
               Check(QDir().mkdir(closed), "make a folder");
               // No ttyUSB0 is ever made. In a folder that could be searched this would be a
               // missing device; with mode 0 the lookup stops earlier, with error 13.
               folder.link(2, closed + QStringLiteral("/ttyUSB0"));
               Check(::chmod(Name(closed).constData(), 0) == 0, "close the folder");
               Refusal refusal = Relinked(folder, pty,
                                          QStringLiteral("Can't open specified device COM2 (Error "
                                                         "13, Permission denied)"));
               // The opening "COM2: not usable: " is 18 characters long, which is the count that
               // mid(18) cuts off below. Changing this wording means changing that number.
               refusal.tooltip =
                   QStringLiteral("COM2: not usable: %1 can't be followed (Error 13, Permission "
                                  "denied)")
                       .arg(folder.entry(2));
               // glowtick-sync adds the reason and its hint on the serial group.
               refusal.commandLine = refusal.shown + u'\n' + refusal.tooltip.mid(18) +
                                     QStringLiteral(".\n") + kGroupHint;
               return refusal;
           });
    // A device folder its owner has closed to itself: its entries can't be looked at, which is
    // told, rather than passed over for the system's ports.
    QTest::newRow("device folder that may not be searched")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               if (::geteuid() == 0) {
                   Refusal refusal;
                   refusal.skip = QStringLiteral("root searches every folder: the ordinary "
                                                 "user's run shows it");
                   return refusal;
               }
               // The link has to be made before the folder is closed, since link() removes and
               // creates entries inside it and would fail at mode 0.
               folder.link(2, pty.slavePath());
               const QByteArray path = Name(folder.path());
               Check(::chmod(path.constData(), 0) == 0, "close the folder");
               Refusal refusal =
                   Refused(QStringLiteral("Can't open specified device COM2 (Error 13, "
                                          "Permission denied)"),
                           [path] { ::chmod(path.constData(), 0700); });
               // "Examined", not "followed" as in the row above: here the entry itself is out of
               // reach, while there the link can be read and only its target is barred.
               refusal.tooltip = QStringLiteral("COM2: not usable: %1 can't be examined (Error "
                                                "13, Permission denied)")
                                     .arg(folder.entry(2));
               // After the cut the second line starts with the path of COM2 and ends in
               // "Permission denied).", and the group hint makes the third.
               refusal.commandLine = refusal.shown + u'\n' + refusal.tooltip.mid(18) +
                                     QStringLiteral(".\n") + kGroupHint;
               return refusal;
           });
    QTest::newRow("device folder of another user")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               // Only root may give a folder to another user, so this row runs just where the two
               // before it are skipped.
               if (::geteuid() != 0) {
                   Refusal refusal;
                   refusal.skip = QStringLiteral("needs root, to give the folder to another user");
                   return refusal;
               }
               folder.link(2, pty.slavePath());
               const QByteArray path = Name(folder.path());
               // The folder keeps mode 0700, so its owner is all that is wrong; the uid set here
               // is the one the message quotes.
               Check(::lchown(path.constData(), 65534, 65534) == 0, "give the folder away");
               // The mend hands the folder back to the effective user and group of the process at
               // the time it is called.
               return Refused(QStringLiteral("Can't open specified device COM2: the device folder "
                                             "%1 belongs to another user (uid 65534), so its "
                                             "links are not used")
                                  .arg(folder.path()),
                              [path] { ::lchown(path.constData(), ::geteuid(), ::getegid()); });
           });
    QTest::newRow("device folder is a link")
        << RefusalSetUp([](const DeviceFolder& folder, const Pty& pty) {
               const QString real = folder.runtime() + QStringLiteral("/real");
               // The folder moves with its mode and owner unchanged, so the link put in its place
               // is the only thing to object to.
               Check(QDir().rename(folder.path(), real), "move the folder aside");
               Check(::symlink(Name(real).constData(), Name(folder.path()).constData()) == 0,
                     "link the folder");
               ::unlink(Name(real + QStringLiteral("/COM2")).constData());
               // COM2 is made in the moved folder and leads to the working pty, so it could be
               // reached through the linked folder if that were accepted.
               Check(::symlink(Name(pty.slavePath()).constData(),
                               Name(real + QStringLiteral("/COM2")).constData()) == 0,
                     "link COM2");
               const QString text =
                   QStringLiteral("Can't open specified device COM2: the device folder "
                                  "%1 is a link, not a folder, so its links are not "
                                  "used")
                       .arg(folder.path());
               const QString path = folder.path();
               return Refused(text, [path, real] {
                   ::unlink(Name(path).constData());
                   // The link must be gone first, because the rename fails while its name is
                   // taken. COM2 comes back with the folder, already pointing to the pty.
                   QDir().rename(real, path);
               });
           });
}

} // namespace testing
