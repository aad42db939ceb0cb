// SPDX-License-Identifier: MIT
// The serial link through the real window, offscreen: the four handlers driven as a user drives
// them (typing or picking a port, clicking the buttons) against pseudo-terminals linked as COM
// ports in a private device folder, with the failure box recorded. The far end of each
// pseudo-terminal stands in for the clock: it sees the bytes the buttons send and sends replies.
#include "app/failurebox.h"
#include "app/main.h"
#include "clock/messages.h"
#include "clock/regional.h"
#include "sim/adapter.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "tests/support/regions.h"
#include "tests/support/windowlayout.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>

#include <sys/file.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

using testing::DeviceFolder;
using testing::Dotted24;
using testing::kBoxCaption;
using testing::Pty;
using testing::Us12;

Q_DECLARE_METATYPE(sim::Adapter)

namespace
{

// What the user sees of the link, and whether the port is open behind it.
struct LinkState {
    QString caption;
    bool portChoiceEnabled = false;
    bool readEnabled = false;
    bool syncEnabled = false;
    bool portOpen = false;
    QString log;

    friend bool operator==(const LinkState&, const LinkState&) = default;
};

char* toString(const LinkState& s)
{
    return QTest::toString(
        QStringLiteral("{\"%1\", sel_port %2, read %3, sync %4, port %5, log %6}")
            .arg(s.caption)
            .arg(s.portChoiceEnabled ? "enabled" : "disabled")
            .arg(s.readEnabled ? "enabled" : "disabled")
            .arg(s.syncEnabled ? "enabled" : "disabled")
            .arg(s.portOpen ? "open" : "closed")
            .arg(QTest::toString(s.log)));
}

LinkState Closed(const QString& log = {})
{
    return {testing::kOpenCaption, true, false, false, false, log};
}

LinkState Open(const QString& log = {})
{
    return {testing::kCloseCaption, false, true, true, true, log};
}

// Every second from `from` to `to`, both included: the moments a text made in between may show.
QList<QDateTime> Seconds(const QDateTime& from, const QDateTime& to)
{
    QList<QDateTime> seconds;
    for (QDateTime t = from.addMSecs(-from.time().msec()); t <= to; t = t.addSecs(1))
        seconds.append(t);
    return seconds;
}

// The log lines (as the box shows them) that `received` may give when judged between `from`
// and `to`.
QStringList LinesFor(const QByteArray& received, const QDateTime& from, const QDateTime& to)
{
    QStringList lines;
    for (const QDateTime& t : Seconds(from, to)) {
        const RegionalSettings& s = CurrentRegionalSettings();
        QString line = QString::fromLocal8Bit(ReplyLine(
            received, [&] { return TimeText(s, t.time()); },
            [&] { return DateText(s, t.date()); }));
        line.remove(u'\r');
        if (!lines.contains(line))
            lines.append(line);
    }
    return lines;
}

// The sync commands that a click between `from` and `to` may send.
QList<QByteArray> SyncCommandsFor(const QDateTime& from, const QDateTime& to)
{
    QList<QByteArray> commands;
    for (const QDateTime& t : Seconds(from, to)) {
        const RegionalSettings& s = CurrentRegionalSettings();
        commands.append(MakeSyncCommand(TimeText(s, t.time()), DateText(s, t.date())));
    }
    return commands;
}

// Whether another program could take the pseudo-terminal's port end for itself now: nobody holds
// it open for themselves alone.
bool PortFree(const Pty& pty)
{
    const process::UniqueFd probe(::open(QFile::encodeName(pty.slavePath()).constData(),
                                         O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return probe.valid() && ::flock(probe.get(), LOCK_EX | LOCK_NB) == 0;
}

// What a row of failedOpenLeavesTheWindowAsItWas sets up: links in the device folder, a plain
// file's path, and a holder of the pseudo-terminal for the rows where another program holds it.
struct LinkFixture {
    const DeviceFolder& folder;
    const Pty& pty;
    const QString file;
    process::UniqueFd& holder;
};
using LinkSetUp = std::function<void(LinkFixture&)>;

} // namespace

Q_DECLARE_METATYPE(LinkSetUp)

class TestLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closedToOpenAndBack_data();
    void closedToOpenAndBack();
    void selectOneClearsTheLogAndOpensNothing_data();
    void selectOneClearsTheLogAndOpensNothing();
    void failedOpenLeavesTheWindowAsItWas_data();
    void failedOpenLeavesTheWindowAsItWas();
    void reopeningKeepsTheChoice();
    void buttonsSendTheirCommands_data();
    void buttonsSendTheirCommands();
    void eachNotificationGivesOneLine_data();
    void eachNotificationGivesOneLine();
    void everyReplyThroughEveryAdapterIsOneLine_data();
    void everyReplyThroughEveryAdapterIsOneLine();
    void piecesApartByMoreThanTheGapAreTwoLines_data();
    void piecesApartByMoreThanTheGapAreTwoLines();
    void destroyedWhileOpenClosesThePort();
    void portTooltipsNameTheDeviceNow();

private:
    LinkState State() const;
    QStringList LogLines() const;
    // Types `keys` into sel_port over its whole text, as a user who selected it first; "\b" is
    // Backspace.
    void Type(const QString& keys);
    // Picks entry `index` from sel_port's drop-down list with the mouse.
    void Pick(int index);
    void Click(QPushButton* button);
    // Chooses COM`portNum` by typing and opens it; the window is then open.
    void OpenPort(int portNum);

    std::unique_ptr<DeviceFolder> m_folder;
    std::unique_ptr<FailureBoxRecorder> m_box;
    std::unique_ptr<Tf_main> m_window;
};

void TestLink::initTestCase()
{
    QCoreApplication::setApplicationName(ApplicationTitle(QStringLiteral("glowtick")));
}

void TestLink::init()
{
    UseRegionalSettings(Dotted24());
    m_folder = std::make_unique<DeviceFolder>();
    m_box = std::make_unique<FailureBoxRecorder>();
    m_window = std::make_unique<Tf_main>();
    // COM ports without a link in the device folder find no device, never this machine's own.
    testing::NoSystemPorts(*m_window->VaCommPort);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestLink::cleanup()
{
    m_window.reset();
    m_box.reset();
    m_folder.reset();
}

LinkState TestLink::State() const
{
    const Tf_main& w = *m_window;
    return {w.btn_open_1->text(),      w.sel_port->isEnabled(), w.btn_read_1->isEnabled(),
            w.btn_send_1->isEnabled(), w.VaCommPort->Active(),  w.Memo2->toPlainText()};
}

QStringList TestLink::LogLines() const
{
    QStringList lines = m_window->Memo2->toPlainText().split(u'\n');
    // Every line ends with a line end, so the text ends with an empty piece.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

void TestLink::Type(const QString& keys)
{
    CompletingComboBox& port = *m_window->sel_port;
    port.setFocus();
    port.lineEdit()->selectAll();
    for (const QChar key : keys) {
        if (key == u'\b')
            QTest::keyClick(&port, Qt::Key_Backspace);
        else
            QTest::keyClick(&port, key.toLatin1());
    }
}

void TestLink::Pick(int index)
{
    CompletingComboBox& port = *m_window->sel_port;
    port.showPopup();
    QAbstractItemView& list = *port.view();
    QVERIFY(QTest::qWaitForWindowExposed(list.window()));
    const QRect entry = list.visualRect(list.model()->index(index, 0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, entry.center());
    QTRY_VERIFY(!list.isVisible());
}

void TestLink::Click(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestLink::OpenPort(int portNum)
{
    Type(QStringLiteral("com%1").arg(portNum));
    QCOMPARE(m_window->sel_port->currentIndex(), portNum - 1);
    Click(m_window->btn_open_1);
    QCOMPARE(State(), Open());
}

void TestLink::closedToOpenAndBack_data()
{
    QTest::addColumn<int>("portNum");
    QTest::addColumn<bool>("picked"); // from the list, else typed

    QTest::newRow("COM3 typed") << 3 << false;
    QTest::newRow("COM3 picked from the list") << 3 << true;
    QTest::newRow("COM1 typed") << 1 << false;
    QTest::newRow("COM5 picked from the list") << 5 << true;
}

void TestLink::closedToOpenAndBack()
{
    QFETCH(int, portNum);
    QFETCH(bool, picked);
    Pty pty;
    m_folder->link(portNum, pty.slavePath());
    QVERIFY(PortFree(pty));

    if (picked)
        Pick(portNum - 1);
    else
        Type(QStringLiteral("com%1").arg(portNum));
    QCOMPARE(m_window->sel_port->currentText(), QStringLiteral("COM%1").arg(portNum));
    QCOMPARE(State(), Closed());

    Click(m_window->btn_open_1);
    QCOMPARE(State(), Open());
    QCOMPARE(m_window->VaCommPort->PortNum(), portNum);
    QVERIFY(!PortFree(pty));
    QVERIFY(m_window->btn_open_1->isEnabled());

    pty.write("k");
    QTRY_COMPARE(LogLines(), QStringList{QString::fromLatin1(SyncAcknowledgedLine)});

    Click(m_window->btn_open_1);
    QCOMPARE(State(), Closed());
    QVERIFY(PortFree(pty));
    QVERIFY(m_window->btn_open_1->isEnabled());
    QVERIFY(m_box->notices().isEmpty());
}

void TestLink::selectOneClearsTheLogAndOpensNothing_data()
{
    // Each of `typings` is typed over the whole text of sel_port in turn.
    QTest::addColumn<QStringList>("typings");

    QTest::newRow("as it starts") << QStringList{};
    QTest::newRow("typed back after choosing COM1") << QStringList{"com1", "Select one"};
}

void TestLink::selectOneClearsTheLogAndOpensNothing()
{
    QFETCH(QStringList, typings);
    // A device on every port, so that opening anything would succeed.
    std::array<Pty, 5> ptys;
    for (int n = 1; n <= 5; ++n)
        m_folder->link(n, ptys[std::size_t(n - 1)].slavePath());
    for (const QString& typed : typings)
        Type(typed);
    QCOMPARE(m_window->sel_port->currentText(), QStringLiteral("Select one"));
    QCOMPARE(m_window->sel_port->currentIndex(), -1);
    m_window->AppendLogLine(QStringLiteral("a line from before"));

    Click(m_window->btn_open_1);
    QCOMPARE(State(), Closed());
    for (const Pty& pty : ptys)
        QVERIFY(PortFree(pty));
    QVERIFY(m_box->notices().isEmpty());
}

void TestLink::failedOpenLeavesTheWindowAsItWas_data()
{
    // `typed` into sel_port, with the device folder set up by `setup`; the failure box shows
    // `message` ({entry} and {file} stand for the COM3 link and a regular file). Afterwards a
    // device is linked as `workingPort` and the user opens it by typing `retyped` (empty: the
    // same choice is clicked again).
    QTest::addColumn<QString>("typed");
    QTest::addColumn<LinkSetUp>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("workingPort");
    QTest::addColumn<QString>("retyped");

    const auto linkPty = [](int portNum) {
        return LinkSetUp([portNum](LinkFixture& f) { f.folder.link(portNum, f.pty.slavePath()); });
    };
    QTest::newRow("no device for COM4")
        << "com4" << linkPty(3) << "Specified device not found (COM4)." << 4 << "";
    QTest::newRow("Backspace after COM3 leaves COM0")
        << "com3\b" << linkPty(3) << "Specified device not found (COM0)." << 3 << "com3";
    QTest::newRow("a text that starts no entry is COM0")
        << "x" << linkPty(1) << "Specified device not found (COM0)." << 1 << "com1";
    QTest::newRow("held by another program") << "com3" << LinkSetUp([](LinkFixture& f) {
        f.folder.link(3, f.pty.slavePath());
        f.holder.reset(::open(QFile::encodeName(f.pty.slavePath()).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        QVERIFY(f.holder.valid());
        QCOMPARE(::flock(f.holder.get(), LOCK_EX | LOCK_NB), 0);
    }) << "Can't open specified device COM3 (Error 16, Device or resource busy)"
                                             << 3 << "";
    QTest::newRow("held through its lock file, as another serial program holds it")
        << "com3" << LinkSetUp([](LinkFixture& f) {
               f.folder.link(3, f.pty.slavePath());
               // The classic lock of a live program (the one that runs this test).
               QFile lock(f.folder.lockFolder() + QStringLiteral("/LCK..") +
                          f.pty.slavePath().mid(5).replace(u'/', u'_'));
               QVERIFY(lock.open(QIODevice::WriteOnly));
               lock.write(QByteArray::number(::getppid()).rightJustified(10, ' ') + '\n');
           })
        << "Can't open specified device COM3 (Error 16, Device or resource busy)" << 3 << "";
    QTest::newRow("an unplugged adapter") << "com3" << LinkSetUp([](LinkFixture& f) {
        f.folder.link(3, f.folder.runtime() + QStringLiteral("/ttyUSB-unplugged"));
    }) << "Specified device not found (COM3)."
                                          << 3 << "";
    QTest::newRow("a device that is not a terminal")
        << "com3"
        << LinkSetUp([](LinkFixture& f) { f.folder.link(3, QStringLiteral("/dev/null")); })
        << "Can't open specified device COM3 (Error 25, Inappropriate ioctl for device)" << 3 << "";
    QTest::newRow("a link to a regular file") << "com3" << LinkSetUp([](LinkFixture& f) {
        QFile file(f.file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        f.folder.link(3, f.file);
    }) << "Can't open specified device COM3 (Error 25, Inappropriate ioctl for device)"
                                              << 3 << "";
}

void TestLink::failedOpenLeavesTheWindowAsItWas()
{
    QFETCH(QString, typed);
    QFETCH(LinkSetUp, setup);
    QFETCH(QString, message);
    QFETCH(int, workingPort);
    QFETCH(QString, retyped);

    Pty pty;
    process::UniqueFd holder;
    const QString file = m_folder->runtime() + QStringLiteral("/not-a-port");
    LinkFixture fixture{*m_folder, pty, file, holder};
    setup(fixture);
    QVERIFY(!QTest::currentTestFailed());
    message.replace(QStringLiteral("{entry}"), m_folder->entry(3));
    message.replace(QStringLiteral("{file}"), QFileInfo(file).canonicalFilePath());

    Type(typed);
    const QString shown = m_window->sel_port->currentText();
    const int index = m_window->sel_port->currentIndex();
    m_window->AppendLogLine(QStringLiteral("a line from before"));
    const LinkState before = State();
    QCOMPARE(before, Closed(QStringLiteral("a line from before\n")));

    Click(m_window->btn_open_1);
    QCOMPARE(m_box->notices(), (QList<FailureNotice>{{kBoxCaption, message}}));
    QCOMPARE(State(), before);
    QCOMPARE(m_window->sel_port->currentText(), shown);
    QCOMPARE(m_window->sel_port->currentIndex(), index);

    // The window goes on working: with the device there, the port opens.
    holder.reset();
    Pty working;
    m_folder->link(workingPort, working.slavePath());
    if (!retyped.isEmpty())
        Type(retyped);
    Click(m_window->btn_open_1);
    QCOMPARE(State(), Open(QStringLiteral("a line from before\n")));
    QCOMPARE(m_window->VaCommPort->PortNum(), workingPort);
    QVERIFY(!PortFree(working));
    QCOMPARE(m_box->notices().size(), 1);
}

void TestLink::reopeningKeepsTheChoice()
{
    Pty pty;
    m_folder->link(2, pty.slavePath());
    Pick(1);
    Click(m_window->btn_open_1);
    QCOMPARE(State(), Open());
    pty.write("k");
    QTRY_COMPARE(LogLines().size(), 1);

    Click(m_window->btn_open_1);
    QCOMPARE(State(), Closed());
    QCOMPARE(m_window->sel_port->currentText(), QStringLiteral("COM2"));
    QCOMPARE(m_window->sel_port->currentIndex(), 1);

    Click(m_window->btn_open_1);
    QCOMPARE(State(), Open());
    QCOMPARE(m_window->VaCommPort->PortNum(), 2);
    Click(m_window->btn_read_1);
    QCOMPARE(pty.read(1), QByteArray("b"));
    pty.write("k");
    QTRY_COMPARE(LogLines(), QStringList{QString::fromLatin1(SyncAcknowledgedLine)});
    QVERIFY(m_box->notices().isEmpty());
}

void TestLink::buttonsSendTheirCommands_data()
{
    // `clicks`: r for Read Nixie, s for Sync Nixie, all in one go before the clock reads
    // anything.
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<RegionalSettings>("settings");

    QTest::newRow("Read sends b") << "r" << Dotted24();
    QTest::newRow("Sync, 24-hour dotted region") << "s" << Dotted24();
    QTest::newRow("Sync, 12-hour region with the marker") << "s" << Us12();
    QTest::newRow("Read after Sync queues b behind it") << "sr" << Dotted24();
    QTest::newRow("a second Sync goes at once") << "ss" << Us12();
    QTest::newRow("Read twice") << "rr" << Dotted24();
}

void TestLink::buttonsSendTheirCommands()
{
    QFETCH(QString, clicks);
    QFETCH(RegionalSettings, settings);
    UseRegionalSettings(settings);
    Pty pty;
    m_folder->link(3, pty.slavePath());
    OpenPort(3);

    const QDateTime from = QDateTime::currentDateTime();
    for (const QChar click : clicks)
        Click(click == u'r' ? m_window->btn_read_1 : m_window->btn_send_1);
    const QDateTime to = QDateTime::currentDateTime();
    const QList<QByteArray> syncs = SyncCommandsFor(from, to);

    qsizetype least = 0;
    for (const QChar click : clicks) {
        least += click == u'r' ? 1
                               : std::min_element(syncs.begin(), syncs.end(),
                                                  [](const QByteArray& a, const QByteArray& b) {
                                                      return a.size() < b.size();
                                                  })
                                     ->size();
    }
    QByteArray sent = pty.read(least);
    // Anything more would come right behind.
    QTest::qWait(50);
    sent += pty.readAvailable();

    QByteArray rest = sent;
    for (const QChar click : clicks) {
        const QList<QByteArray> expected = click == u'r' ? QList<QByteArray>{ReadCommand} : syncs;
        const auto match = std::find_if(expected.begin(), expected.end(),
                                        [&](const QByteArray& e) { return rest.startsWith(e); });
        QVERIFY2(match != expected.end(),
                 qPrintable(QStringLiteral("sent %1, expected %2 next")
                                .arg(QString::fromLatin1(sent.toPercentEncoding(" :,/.")),
                                     QString::fromLatin1(expected.join(" or ")))));
        rest.remove(0, match->size());
    }
    QCOMPARE(rest, QByteArray());
    QCOMPARE(State(), Open());
    QVERIFY(m_box->notices().isEmpty());
}

void TestLink::eachNotificationGivesOneLine_data()
{
    // The far end sends each of `pieces` once the previous one has become a line; each line is
    // what ReplyLine makes of the matching text in `judged`.
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("judged");

    QTest::newRow("time reply") << QList<QByteArray>{"b093015"} << QList<QByteArray>{"b093015"};
    QTest::newRow("date reply") << QList<QByteArray>{"c190608"} << QList<QByteArray>{"c190608"};
    QTest::newRow("acknowledgement") << QList<QByteArray>{"k"} << QList<QByteArray>{"k"};
    QTest::newRow("a reply in two pieces gives two lines")
        << QList<QByteArray>{"b09", "3015"} << QList<QByteArray>{"b09", "3015"};
    QTest::newRow("two replies in one piece give one line")
        << QList<QByteArray>{"b093015k"} << QList<QByteArray>{"b093015"};
    QTest::newRow("all waiting text is read, nothing left for the next line")
        << QList<QByteArray>{"b093015c190608", "k"} << QList<QByteArray>{"b093015", "k"};
    QTest::newRow("lines accumulate") << QList<QByteArray>{"k", "B093015", "c311299", "b235959"}
                                      << QList<QByteArray>{"k", "B093015", "c311299", "b235959"};
}

void TestLink::eachNotificationGivesOneLine()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, judged);
    Pty pty;
    m_folder->link(3, pty.slavePath());
    OpenPort(3);

    const QDateTime from = QDateTime::currentDateTime();
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        pty.write(pieces[i]);
        QTRY_COMPARE(LogLines().size(), i + 1);
    }
    QTest::qWait(50);
    const QDateTime to = QDateTime::currentDateTime();

    const QStringList lines = LogLines();
    QCOMPARE(lines.size(), judged.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList expected = LinesFor(judged[i], from, to);
        QVERIFY2(expected.contains(lines[i]),
                 qPrintable(QStringLiteral("line %1: \"%2\", not \"%3\"")
                                .arg(i)
                                .arg(lines[i], expected.join("\" or \""))));
    }
    QCOMPARE(State(), Open(m_window->Memo2->toPlainText()));
    QVERIFY(m_box->notices().isEmpty());
}

void TestLink::everyReplyThroughEveryAdapterIsOneLine_data()
{
    QTest::addColumn<sim::Adapter>("adapter");
    for (const QByteArray& name : sim::AdapterNames())
        QTest::newRow(name.constData()) << *sim::AdapterByName(name);
}

// A clock answers each click in its own time, at the line's pace, and the adapter hands the
// bytes over in bursts of its own: each reply is still one line, whole.
void TestLink::everyReplyThroughEveryAdapterIsOneLine()
{
    QFETCH(sim::Adapter, adapter);
    Pty pty;
    m_folder->link(3, pty.slavePath());
    OpenPort(3);

    const QList<QByteArray> kinds{"b", "c", "k", "9"};
    for (int i = 0; i < 32; ++i) {
        // The digits vary, so that a reply joined to the next or cut short shows.
        const QByteArray digits = QByteArray::number(100000 + i * 7919 % 900000).right(6);
        const QByteArray reply = kinds[i % kinds.size()] + digits;
        const QDateTime from = QDateTime::currentDateTime();
        pty.writeThrough(adapter, reply);
        QVERIFY2(QTest::qWaitFor([&] { return LogLines().size() > i; }, 5000), reply.constData());
        const QDateTime to = QDateTime::currentDateTime();
        const QStringList lines = LogLines();
        QCOMPARE(lines.size(), i + 1);
        QVERIFY2(LinesFor(reply, from, to).contains(lines.constLast()),
                 qPrintable(QStringLiteral("\"%1\" became \"%2\"")
                                .arg(QString::fromLatin1(reply), lines.constLast())));
    }
    QTest::qWait(100);
    QCOMPARE(LogLines().size(), 32);
    QVERIFY(m_box->notices().isEmpty());
}

void TestLink::piecesApartByMoreThanTheGapAreTwoLines_data()
{
    // `first` comes through `adapter`, then after `pauseMs` the piece "3015" in one write.
    QTest::addColumn<sim::Adapter>("adapter");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QList<QByteArray>>("judged");
    const QByteArray longer = "b09" + QByteArray(57, 'x'); // long enough to be read as a stream
    QTest::newRow("10 ms apart: one line")
        << sim::Adapter::Instant << QByteArray("b09") << 10 << QList<QByteArray>{"b093015"};
    QTest::newRow("100 ms apart: two lines")
        << sim::Adapter::Instant << QByteArray("b09") << 100 << QList<QByteArray>{"b09", "3015"};
    QTest::newRow("300 ms apart: two lines")
        << sim::Adapter::Instant << QByteArray("b09") << 300 << QList<QByteArray>{"b09", "3015"};
    QTest::newRow("after a long burst, 10 ms apart: one line")
        << sim::Adapter::LowLatency << longer << 10 << QList<QByteArray>{longer};
    QTest::newRow("after a long burst, 100 ms apart: two lines")
        << sim::Adapter::LowLatency << longer << 100 << QList<QByteArray>{longer, "3015"};
}

void TestLink::piecesApartByMoreThanTheGapAreTwoLines()
{
    QFETCH(sim::Adapter, adapter);
    QFETCH(QByteArray, first);
    QFETCH(int, pauseMs);
    QFETCH(QList<QByteArray>, judged);
    Pty pty;
    m_folder->link(3, pty.slavePath());
    OpenPort(3);

    const QDateTime from = QDateTime::currentDateTime();
    pty.writeThrough(adapter, first);
    QTest::qWait(pauseMs);
    pty.write("3015");
    QTRY_COMPARE(LogLines().size(), judged.size());
    QTest::qWait(100);
    const QDateTime to = QDateTime::currentDateTime();
    const QStringList lines = LogLines();
    QCOMPARE(lines.size(), judged.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(LinesFor(judged[i], from, to).contains(lines[i]), qPrintable(lines[i]));
}

void TestLink::destroyedWhileOpenClosesThePort()
{
    Pty pty;
    m_folder->link(3, pty.slavePath());
    OpenPort(3);
    QVERIFY(!PortFree(pty));
    // A reply still on its way when the window goes: read, most likely, and not yet notified.
    pty.write("b093015");
    QTest::qWait(5);

    m_window.reset();
    QVERIFY(PortFree(pty));
    QVERIFY(m_box->notices().isEmpty());
}

void TestLink::portTooltipsNameTheDeviceNow()
{
    Pty com3;
    m_folder->link(3, com3.slavePath());
    CompletingComboBox& port = *m_window->sel_port;
    port.showPopup();
    QAbstractItemView& list = *port.view();
    QVERIFY(QTest::qWaitForWindowExposed(list.window()));

    // The tooltip the list shows when the pointer rests on entry `index`.
    const auto hover = [&](int index) {
        const QPoint at = list.visualRect(list.model()->index(index, 0)).center();
        QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list.viewport(), &help);
        return port.itemData(index, Qt::ToolTipRole).toString();
    };
    const QString linked = QStringLiteral("linked in ") + m_folder->path();

    QCOMPARE(hover(2), QStringLiteral("COM3: %1, %2").arg(com3.slavePath(), linked));
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("COM3: %1, %2").arg(com3.slavePath(), linked));
    QCOMPARE(hover(0), QStringLiteral("COM1: no device now"));

    // Devices come and go while the list is open; the entry under the pointer (highlighted
    // already) tells the device of this moment.
    list.setCurrentIndex(list.model()->index(2, 0));
    Pty com1;
    m_folder->link(1, com1.slavePath());
    m_folder->unlink(3);
    QCOMPARE(hover(2), QStringLiteral("COM3: no device now"));
    QCOMPARE(hover(0), QStringLiteral("COM1: %1, %2").arg(com1.slavePath(), linked));

    // Travelling the list with the keyboard names the device of each entry reached.
    m_folder->link(4, com3.slavePath());
    QTest::keyClick(&list, Qt::Key_Down);
    QCOMPARE(list.currentIndex().row(), 3);
    QCOMPARE(port.itemData(3, Qt::ToolTipRole).toString(),
             QStringLiteral("COM4: %1, %2").arg(com3.slavePath(), linked));
    port.hidePopup();
}

QTEST_MAIN(TestLink)
#include "tst_link.moc"
