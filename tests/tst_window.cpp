// SPDX-License-Identifier: MIT
// The main window offscreen: its controls and their start-up state, the port choice's typing,
// the log box, the placement, the application title and the failure box with its dispatcher.
#include "app/controls.h"
#include "app/failurebox.h"
#include "app/main.h"
#include "clock/messages.h"
#include "clock/regional.h"
#include "tests/support/windowlayout.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

// A stand-in for a handler of the serial link: throws what it is told to on its first call.
class ThrowingHandler : public QObject
{
public:
    // One value for each kind of object a handler can throw: the link's own failure type, a
    // standard exception, and something that is neither.
    enum class Throws { FailureType, StdException, SomethingElse };

    explicit ThrowingHandler(Throws what) : m_what(what) {}

    void Click()
    {
        // Counted before the throw, so the call that fails is counted too: two clicks give 2.
        ++m_calls;
        // The second call returns normally, which lets a test tell a handler that is still
        // connected from one that fails again.
        if (m_calls > 1)
            return;
        switch (m_what) {
        case Throws::FailureType:
            throw comm::Failure(QStringLiteral("Specified device not found (COM0)."));
        case Throws::StdException:
            throw std::runtime_error("disk on fire");
        case Throws::SomethingElse:
            // An int does not derive from std::exception, so a catch clause for that type does not
            // see it; it takes a catch-all.
            throw 42;
        }
    }

    int calls() const { return m_calls; }

private:
    Throws m_what;
    int m_calls = 0;
};

// Rows of ink (pixels much darker than the button face) of a widget's picture, grouped into
// bands separated by blank rows: one band per line of caption.
int InkBands(QWidget& widget)
{
    // grab() paints the widget into a pixmap even if it was never shown, so the caller needs no
    // visible window.
    const QImage image = widget.grab().toImage();
    int bands = 0;
    // Whether the row above had ink. Rows of blank, ink, ink, blank, ink therefore count as two
    // bands.
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        // Four columns are left out at either side: a dark side edge would put ink in every row
        // and join all lines of the caption into one band. The scan of a row stops at its first
        // dark pixel, and a picture less than 9 pixels wide has no columns to scan, which gives 0
        // bands.
        for (int x = 4; x < image.width() - 4 && !ink; ++x)
            ink = qGray(image.pixel(x, y)) < 80;
        // A band is counted where ink begins, so one that reaches the bottom row is counted as
        // well.
        if (ink && !inBand)
            ++bands;
        inBand = ink;
    }
    return bands;
}

} // namespace

// Qt Test calls initTestCase() once, then init(), the test and cleanup() for every data row, so
// each row works on a window of its own. A slot named after a test with _data appended fills the
// rows of that test, and QFETCH reads them by column name; the name and the type must match those
// given to addColumn.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlTable_data();
    void controlTable();
    void tabOrder();
    void window();
    void buttons_data();
    void buttons();
    void enterClicksTheFocusedButton_data();
    void enterClicksTheFocusedButton();
    void buttonCaptionWraps();
    void logBox();
    void logLines_data();
    void logLines();
    void logScrollsToTheEnd();
    void logLinesTakeOneLineOfTheBox_data();
    void logLinesTakeOneLineOfTheBox();
    void captionsShowWhole();
    void portChoiceAtStart();
    void portTyping_data();
    void portTyping();
    void portEditsBesideTyping_data();
    void portEditsBesideTyping();
    void placement_data();
    void placement();
    void clientAreaInsideACentredFrame_data();
    void clientAreaInsideACentredFrame();
    void placedOnceWhenFirstShown();
    void startsMaximizedWhenAsked();
    void applicationTitle_data();
    void applicationTitle();
    void failureBoxText_data();
    void failureBoxText();
    void failureBox();
    void failureReachesTheBoxAndTheWindowRunsOn_data();
    void failureReachesTheBoxAndTheWindowRunsOn();

private:
    // The window under test: made in init(), destroyed in cleanup(), and so valid throughout a
    // test but not in a _data function that runs before init().
    std::unique_ptr<Tf_main> m_window;
};

// Runs once, before the first window is made. The name becomes "Clockset", which the notices in
// failureReachesTheBoxAndTheWindowRunsOn() are expected to carry as their title.
void TestWindow::initTestCase()
{
    // As the start does for a program file named CLOCKSET.EXE.
    QCoreApplication::setApplicationName(ApplicationTitle(QStringLiteral("CLOCKSET.EXE")));
}

void TestWindow::init()
{
    m_window = std::make_unique<Tf_main>();
}

// Runs after a failed test too, as a failing check only returns from the test function. Text,
// focus and connections of one row thus do not reach the next.
void TestWindow::cleanup()
{
    m_window.reset();
}

void TestWindow::controlTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    // The control's place among the window's child widgets, counted from 0. Child order is also
    // the stacking order and starts as the order of creation, so it changes if the controls are
    // created in another order.
    QTest::addColumn<int>("layoutOrder");

    // Geometries are relative to the window's client area. The text is empty because the label
    // shows a picture.
    QTest::newRow("Image1") << "Image1" << QByteArray("QLabel") << QRect(344, 8, 225, 257)
                            << QString() << true << 0;
    QTest::newRow("Memo2") << "Memo2" << QByteArray("QPlainTextEdit") << QRect(4, 8, 333, 257)
                           << QString() << true << 1;
    QTest::newRow("btn_open_1") << "btn_open_1" << QByteArray("PushButton")
                                << QRect(416, 72, 81, 17) << "Open Com" << true << 2;
    // The text is the prompt, which is not an entry of the list; portChoiceAtStart() checks that
    // no entry is current.
    QTest::newRow("sel_port") << "sel_port" << QByteArray("CompletingComboBox")
                              << QRect(416, 40, 81, 21) << "Select one" << true << 3;
    // The two disabled buttons are those that need an open port, and the port is closed at the
    // start.
    QTest::newRow("btn_send_1") << "btn_send_1" << QByteArray("PushButton")
                                << QRect(416, 120, 81, 17) << "Sync Nixie" << false << 4;
    QTest::newRow("btn_read_1") << "btn_read_1" << QByteArray("PushButton")
                                << QRect(416, 96, 81, 17) << "Read Nixie" << false << 5;
}

void TestWindow::controlTable()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(int, layoutOrder);

    // The search is by object name and stops at the window's own children, so parts inside a
    // control, such as the edit field of the port choice, cannot be taken for a control.
    auto* control = m_window->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(control != nullptr);
    // The meta-object gives the name of the actual class, so a plain QPushButton in place of
    // PushButton fails here although the casts below would accept it.
    QCOMPARE(QByteArray(control->metaObject()->className()), kind);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->isEnabled(), enabled);

    // Where the text is kept depends on the kind of control. The casts go to the Qt base classes
    // and so succeed for the derived controls as well.
    if (auto* button = qobject_cast<QPushButton*>(control))
        QCOMPARE(button->text(), text);
    else if (auto* choice = qobject_cast<QComboBox*>(control))
        QCOMPARE(choice->currentText(), text);
    else if (auto* log = qobject_cast<QPlainTextEdit*>(control))
        QCOMPARE(log->toPlainText(), text);
    else if (auto* picture = qobject_cast<QLabel*>(control))
        QCOMPARE(picture->text(), text);

    // children() also holds objects that are not widgets; they are left out so that they do not
    // shift the positions.
    QList<QWidget*> layout;
    for (QObject* child : m_window->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child))
            layout.append(widget);
    }
    QCOMPARE(layout.indexOf(control), layoutOrder);
}

// Walks the focus chain, a ring that starts and ends at the window, and notes where Tab would
// stop; then presses Tab once for real.
void TestWindow::tabOrder()
{
    m_window->show();
    QList<QString> stops;
    QWidget* widget = m_window.get();
    // The limit ends the walk if the chain does not lead back to the window, so that a broken
    // chain fails the comparison instead of hanging the test.
    for (int guard = 0; guard < 50; ++guard) {
        widget = widget->nextInFocusChain();
        if (widget == m_window.get())
            break;
        // A widget with a focus proxy passes its focus on to another one and is no stop of its
        // own. The edit field inside the port choice is such a widget.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->focusProxy() == nullptr)
            stops.append(widget->objectName());
    }
    const QList<QString> expected{"Memo2", "btn_open_1", "sel_port", "btn_send_1", "btn_read_1"};
    QCOMPARE(stops, expected);
    QCOMPARE(m_window->Image1->focusPolicy(), Qt::NoFocus);

    // Tab from the log box goes on to the next control rather than into the text.
    m_window->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the test
    // waits before it moves the focus.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_window->Memo2->setFocus();
    QTest::keyClick(m_window->Memo2, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_window->btn_open_1);
    // Had the box taken the key as input, a tab character would be in its text.
    QVERIFY(m_window->Memo2->toPlainText().isEmpty());
}

void TestWindow::window()
{
    Tf_main& w = *m_window;
    QCOMPARE(w.objectName(), QStringLiteral("f_main"));
    QCOMPARE(w.windowTitle(), testing::kWindowCaption);
    QCOMPARE(w.size(), QSize(572, 270));
    // Minimum and maximum equal to the size are what keeps the user from resizing the window.
    QCOMPARE(w.minimumSize(), QSize(572, 270));
    QCOMPARE(w.maximumSize(), QSize(572, 270));

    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::Window);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // Lacking the button does not rule out the maximized state itself: startsMaximizedWhenAsked()
    // sets it from code.
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

    // A screen reader announces a window, named by its caption.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&w);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->role(), QAccessible::Window);
    QCOMPARE(accessible->text(QAccessible::Name), testing::kWindowCaption);

    QCOMPARE(w.backgroundRole(), QPalette::Button);
    QVERIFY(w.autoFillBackground());

    // QFontInfo describes the font really in use after matching, not the one asked for. The check
    // thus fails where FreeSans is not available, and the measured widths in the other tests would
    // then not hold either.
    const QFontInfo font(w.font());
    QCOMPARE(font.family(), QStringLiteral("FreeSans"));
    QCOMPARE(font.pixelSize(), 11);

    QVERIFY(w.windowIcon().availableSizes().contains(QSize(64, 64)));
    QCOMPARE(w.windowIcon().pixmap(64, 64).toImage().hasAlphaChannel(), true);

    // The logo is drawn at its own size at the picture's top-left corner.
    const QPixmap logo = w.Image1->pixmap();
    // At 221 x 256 the logo fits inside the 225 x 257 label, so it is neither scaled nor cut off.
    QCOMPARE(logo.size(), QSize(221, 256));
    QVERIFY(!w.Image1->hasScaledContents());
    QCOMPARE(w.Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

void TestWindow::buttons_data()
{
    // Whether the caption may break onto a second line; buttonCaptionWraps() shows what the
    // setting does to the drawing.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("wraps");
    QTest::newRow("btn_open_1") << "btn_open_1" << true;
    QTest::newRow("btn_send_1") << "btn_send_1" << true;
    QTest::newRow("btn_read_1") << "btn_read_1" << false;
}

void TestWindow::buttons()
{
    QFETCH(QString, name);
    QFETCH(bool, wraps);
    auto* button = m_window->findChild<PushButton*>(name);
    QVERIFY(button != nullptr);
    QVERIFY(button->font().bold());
    QCOMPARE(QFontInfo(button->font()).pixelSize(), 11);
    QCOMPARE(button->wordWrap(), wraps);
    // A default button would take Enter while another control has the focus.
    QVERIFY(!button->isDefault());
    QVERIFY(!button->autoDefault());

    // Escape reaches no button.
    QSignalSpy clicks(button, &QPushButton::clicked);
    m_window->show();
    // The key goes to the window itself, not to the button, so a shortcut or a cancel button
    // reacting to Escape would show up in the spy.
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QCOMPARE(clicks.count(), 0);
}

void TestWindow::enterClicksTheFocusedButton_data()
{
    QTest::addColumn<QString>("focus"); // the control with the focus
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("clicked"); // whether the focused control, a button, is clicked

    // Stored as Qt::KeyboardModifiers because a value streamed into a row must have exactly the
    // type of its column, and Qt::NoModifier alone is a plain enum value. The keys are turned into
    // int for the same reason.
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Three buttons with four keys each give 12 rows; the four rows below the loop add the cases
    // where Enter must click nothing.
    for (const char* button : {"btn_open_1", "btn_send_1", "btn_read_1"}) {
        const QString name = QString::fromLatin1(button);
        QTest::addRow("%s, Enter", button) << name << int(Qt::Key_Return) << none << true;
        // Enter on the keypad arrives with the keypad modifier set. It must click all the same, so
        // a handler may not simply ask for no modifiers at all.
        QTest::addRow("%s, keypad Enter", button)
            << name << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
        QTest::addRow("%s, Space", button) << name << int(Qt::Key_Space) << none << true;
        QTest::addRow("%s, Escape", button) << name << int(Qt::Key_Escape) << none << false;
    }
    // A held Ctrl makes it a different key combination, which is not a click.
    QTest::newRow("btn_read_1, Ctrl+Enter") << "btn_read_1" << int(Qt::Key_Return)
                                            << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    QTest::newRow("Memo2, Enter") << "Memo2" << int(Qt::Key_Return) << none << false;
    QTest::newRow("Memo2, keypad Enter")
        << "Memo2" << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false;
    QTest::newRow("sel_port, Enter") << "sel_port" << int(Qt::Key_Return) << none << false;
}

// Enter clicks the button that has the focus, once, and no other: there is no default button.
// The buttons' handlers are taken off, so that a click is only counted.
void TestWindow::enterClicksTheFocusedButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, clicked);

    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // The spies are held by pointer because a QSignalSpy cannot be copied, while the vector must
    // be able to move its elements as it grows.
    std::vector<std::pair<QPushButton*, std::unique_ptr<QSignalSpy>>> spies;
    for (QPushButton* button : m_window->findChildren<QPushButton*>()) {
        button->setEnabled(true); // Read and Sync are disabled while the port is closed
        // Must come before the spy is made: without a receiver given, this cuts whatever is
        // connected to clicked, and that would include the spy.
        QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        spies.emplace_back(button, std::make_unique<QSignalSpy>(button, &QPushButton::clicked));
    }
    // With no buttons found the checking loop below would pass without testing anything.
    QCOMPARE(spies.size(), size_t(3));
    auto* target = m_window->findChild<QWidget*>(focus);
    QVERIFY(target != nullptr);
    target->setFocus();
    // The focus may arrive a little later, and a key sent before that would not test the focused
    // control.
    QTRY_VERIFY(target->hasFocus());

    QTest::keyClick(target, Qt::Key(key), modifiers);
    // In a row with a click the target counts exactly 1 and the other two buttons 0; in a row
    // without one all three count 0.
    for (const auto& [button, spy] : spies)
        QCOMPARE(spy->count(), clicked && button == target ? 1 : 0);
    QVERIFY(m_window->Memo2->toPlainText().isEmpty());
}

// Draws the same caption on the same button with and without wrapping and counts the lines of ink,
// so it checks the painting and not just the property.
void TestWindow::buttonCaptionWraps()
{
    PushButton button;
    button.setFont(Tf_main::WindowFont());
    button.setText(testing::kCloseCaption);
    // Narrow enough that the caption needs two lines, and high enough to show both.
    button.resize(40, 40);
    button.setWordWrap(true);
    QCOMPARE(InkBands(button), 2);
    button.setWordWrap(false);
    QCOMPARE(InkBands(button), 1);
}

void TestWindow::logBox()
{
    QPlainTextEdit& memo = *m_window->Memo2;
    QVERIFY(memo.isReadOnly());
    QVERIFY(memo.tabChangesFocus());
    // The bars are hidden but still exist: logScrollsToTheEnd() reads the position from the
    // vertical one.
    QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // A word too long for a line is broken inside, as there is no horizontal bar to reach the rest
    // of it.
    QCOMPARE(memo.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    // 0 means no limit, so old lines are not dropped from the log.
    QCOMPARE(memo.maximumBlockCount(), 0);
    QCOMPARE(memo.viewport()->backgroundRole(), QPalette::Base);

    // The user cannot type into it, only select.
    m_window->show();
    memo.setFocus();
    QTest::keyClicks(&memo, QStringLiteral("abc"));
    QTest::keyClick(&memo, Qt::Key_Return);
    QVERIFY(memo.toPlainText().isEmpty());
    // Read-only must not mean dead: the keyboard can still select text for copying.
    QVERIFY(memo.textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

// Lines go in as bytes and are compared as text, which covers both the line ends and the decoding.
void TestWindow::logLines_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("shown");

    QTest::newRow("one line") << QList<QByteArray>{"-- !!!Read invalid Data!!! --"}
                              << "-- !!!Read invalid Data!!! --\n";
    // The CR at the end of a time line leaves no character and no extra empty line behind.
    QTest::newRow("time line ends with CR")
        << QList<QByteArray>{"Nixie  Time   <<    09:30:15    >>\r", "next"}
        << "Nixie  Time   <<    09:30:15    >>\nnext\n";
    QTest::newRow("lines accumulate") << QList<QByteArray>{"a", "b", "c"} << "a\nb\nc\n";
    // An empty line still takes up a line of its own.
    QTest::newRow("empty line") << QList<QByteArray>{"", "x"} << "\nx\n";
    QTest::newRow("the computer's UTF-8 text")
        << QList<QByteArray>{"caf\xc3\xa9"} << QStringLiteral("caf\u00e9\n");
    // These bytes are not valid UTF-8, so each one becomes the character with the same code: 0xE9
    // is shown as U+00E9 and 0x80 as U+0080. The two bytes 0xC3 0xA9 in the row above are valid
    // and give a single character.
    QTest::newRow("each lone byte its own Latin-1 character")
        << QList<QByteArray>{"\xe9\xe8\x80\xff"} << QStringLiteral("\u00e9\u00e8\u0080\u00ff\n");
}

void TestWindow::logLines()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, shown);
    for (const QByteArray& line : lines)
        m_window->AppendLogLine(line);
    QCOMPARE(m_window->Memo2->toPlainText(), shown);
}

void TestWindow::logScrollsToTheEnd()
{
    m_window->show();
    // Far more lines than the box can show: even at 11 pixels each, 60 lines need 660 pixels and
    // the box is 257 high.
    for (int i = 0; i < 60; ++i)
        m_window->AppendLogLine(QStringLiteral("line %1").arg(i));
    QScrollBar* bar = m_window->Memo2->verticalScrollBar();
    QVERIFY(bar->value() > 0);
    // The last line is in sight, whole.
    const QTextCursor last(m_window->Memo2->document()->lastBlock().previous());
    const QRect line = m_window->Memo2->cursorRect(last);
    QVERIFY(line.top() >= 0);
    QVERIFY(line.bottom() < m_window->Memo2->viewport()->height());
}

void TestWindow::logLinesTakeOneLineOfTheBox_data()
{
    QTest::addColumn<QString>("region");
    QTest::newRow("C") << "C";
    QTest::newRow("de_DE") << "de_DE";
}

// Each kind of line, with the widest texts its region gives over a year (every month, every
// hour), takes one line of the real box; only a 12-hour time line may wrap.
void TestWindow::logLinesTakeOneLineOfTheBox()
{
    QFETCH(QString, region);
    // A copy, so that the settings in force can be put back after the region has been changed.
    const RegionalSettings before = CurrentRegionalSettings();
    UseRegionalSettings(RegionalSettingsFrom(QLocale(region)));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // The two fixed lines, with the 12 dates and 24 times added below, make 38 lines to check.
    QList<QByteArray> lines{SyncAcknowledgedLine, InvalidDataLine};
    const RegionalSettings& s = CurrentRegionalSettings();
    for (int month = 1; month <= 12; ++month) {
        // Day 28 exists in every month, so all twelve dates are valid.
        const QDate date(2088, month, 28);
        // A date reply is "c" and the date as ddMMyy: March gives "c280388". Of the two functions
        // passed, the first supplies the text of a time and the second that of a date; the one not
        // wanted here returns nothing.
        lines.append(ReplyLine(
            "c" + date.toString(QStringLiteral("ddMMyy")).toLatin1(), [] { return QByteArray(); },
            [&] { return DateText(s, date); }));
    }
    for (int hour = 0; hour < 24; ++hour) {
        const QTime time(hour, 58, 48);
        // A time reply is "b" and the time as HHmmss: hour 7 gives "b075848". Here the second
        // function is the one that returns nothing.
        lines.append(ReplyLine(
            "b" + time.toString(QStringLiteral("HHmmss")).toLatin1(),
            [&] { return TimeText(s, time); }, [] { return QByteArray(); }));
    }
    // Put back before the lines are checked, since a failing check leaves the function at once and
    // the region would stay in force for later tests.
    UseRegionalSettings(before);

    QPlainTextEdit& memo = *m_window->Memo2;
    for (const QByteArray& line : lines) {
        // Emptied before each line, so that the first block is the line under test.
        memo.clear();
        m_window->AppendLogLine(line);
        const QTextBlock block = memo.document()->firstBlock();
        memo.document()->documentLayout()->blockBoundingRect(block); // lays the block out
        // The layout's line count is the number of lines after wrapping, so 2 means that the text
        // did not fit the width.
        QVERIFY2(
            block.layout()->lineCount() == 1,
            qPrintable(
                QStringLiteral("%1 lines: %2").arg(block.layout()->lineCount()).arg(block.text())));
    }
}

// With the window's font the buttons' bold captions and the port choice's texts fit their
// controls whole.
void TestWindow::captionsShowWhole()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    for (QPushButton* button : {static_cast<QPushButton*>(m_window->btn_open_1),
                                static_cast<QPushButton*>(m_window->btn_send_1),
                                static_cast<QPushButton*>(m_window->btn_read_1)}) {
        const QFontMetrics metrics(button->font());
        QStyleOptionButton option;
        // initFrom() takes over the general part of the option, such as the rectangle and the
        // state; that is enough to ask the style for the space inside the button's border.
        option.initFrom(button);
        const int room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        // Both the open and the close caption are measured on every button, along with the
        // button's own. The full width must fit on one line, even where wrapping is allowed.
        for (const QString& caption :
             {testing::kOpenCaption, testing::kCloseCaption, button->text()}) {
            const int width = metrics.horizontalAdvance(caption);
            QVERIFY2(
                width <= room,
                qPrintable(QStringLiteral("%1: %2 px in %3 px").arg(caption).arg(width).arg(room)));
        }
    }
    CompletingComboBox& port = *m_window->sel_port;
    QStyleOptionComboBox option;
    option.initFrom(&port);
    // Not set by initFrom(), and the style may lay out the edit field differently for a box that
    // is not editable.
    option.editable = true;
    const int room =
        port.style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &port)
            .width();
    const QFontMetrics metrics(port.lineEdit()->font());
    // The prompt is not among the entries, so it is added by hand to the five port names.
    QStringList texts{Tf_main::PortPrompt()};
    for (int i = 0; i < port.count(); ++i)
        texts.append(port.itemText(i));
    for (const QString& text : texts) {
        const int width = metrics.horizontalAdvance(text);
        QVERIFY2(width <= room,
                 qPrintable(QStringLiteral("%1: %2 px in %3 px").arg(text).arg(width).arg(room)));
    }
}

void TestWindow::portChoiceAtStart()
{
    CompletingComboBox& port = *m_window->sel_port;
    QVERIFY(port.isEditable());
    QCOMPARE(port.count(), 5);
    for (int i = 0; i < 5; ++i) {
        // An entry's index is one less than its port number: index 0 is COM1. The expected indexes
        // in the typing tests rely on this.
        QCOMPARE(port.itemText(i), QStringLiteral("COM%1").arg(i + 1));
        QCOMPARE(port.itemData(i, Qt::SizeHintRole).toSize().height(), 13);
    }
    // No entry is current although the field shows a text; the prompt exists only in the edit
    // field.
    QCOMPARE(port.currentIndex(), -1);
    QCOMPARE(port.currentText(), QStringLiteral("Select one"));
    QCOMPARE(port.maxVisibleItems(), 8);
    // Without this, Enter in the field would add the typed text to the list.
    QCOMPARE(port.insertPolicy(), QComboBox::NoInsert);
    // The box completes entries itself; Qt's own completer, which an editable box has by default,
    // would complete a second time.
    QVERIFY(port.completer() == nullptr);

    // "Select one" fits its edit field: nothing of it is scrolled out of sight.
    m_window->show();
    const QLineEdit& edit = *port.lineEdit();
    QVERIFY(edit.fontMetrics().horizontalAdvance(edit.text()) + 4 <= edit.width());
}

void TestWindow::portTyping_data()
{
    // The edit field starts with `text` and `index` current, with `selStart`/`selLength`
    // selected (a length of 0 puts the caret at selStart); then `keys` are typed, "\b" being
    // Backspace.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<QString>("expectedSelection");

    // The prompt is 10 characters long, so it is selected whole and "c" replaces it. The box
    // completes to the first entry that starts with it and selects the added "OM1", so the next
    // key typed overwrites the guess.
    QTest::newRow("c over the selected prompt") << "Select one" << -1 << 0 << 10 << "c"
                                                << "COM1" << 0 << "OM1";
    // Nothing was selected, so the text becomes "Select onec". No entry starts with that, and it
    // stays as typed.
    QTest::newRow("c after the end of the prompt") << "Select one" << -1 << 10 << 0 << "c"
                                                   << "Select onec" << -1 << "";
    QTest::newRow("capital C") << "Select one" << -1 << 0 << 10 << "C"
                               << "COM1" << 0 << "OM1";
    // "c", "o" and "m" each complete to COM1 with a shorter selection; "3" then replaces the
    // selected "1", which gives COM3 at index 2 with nothing left to select.
    QTest::newRow("typed on to COM3") << "Select one" << -1 << 0 << 10 << "com3"
                                      << "COM3" << 2 << "";
    QTest::newRow("mixed case") << "" << -1 << 0 << 0 << "cOm5"
                                << "COM5" << 4 << "";
    QTest::newRow("prefix keeps the first entry") << "" << -1 << 0 << 0 << "co"
                                                  << "COM1" << 0 << "M1";
    // The text up to the caret is what counts for the completion: "c" stands before the caret, and
    // the old prompt behind it is replaced, not kept.
    QTest::newRow("c at the start of the prompt, nothing selected")
        << "Select one" << -1 << 0 << 0 << "c"
        << "COM1" << 0 << "OM1";
    // The selected "OM1" gives way to "x". As "Cx" starts no entry, the former choice of COM1 is
    // given up as well.
    QTest::newRow("character that starts no entry") << "COM1" << 0 << 1 << 3 << "x"
                                                    << "Cx" << -1 << "";
    QTest::newRow("past the last entry") << "COM3" << 2 << 4 << 0 << "7"
                                         << "COM37" << -1 << "";
    // A digit alone is not taken as a port number: entries are matched from their start.
    QTest::newRow("digit over the prompt") << "Select one" << -1 << 0 << 10 << "5"
                                           << "5" << -1 << "";
    // "c" gives COM1 with "OM1" selected, and Backspace deletes that selection. No new completion
    // may follow a deletion, or the text could not be shortened. The remaining "C" is a capital
    // because it comes from the entry.
    QTest::newRow("Backspace after a completion") << "Select one" << -1 << 0 << 10 << "c\b"
                                                  << "C" << -1 << "";
    QTest::newRow("Backspace at the end of an entry") << "COM3" << 2 << 4 << 0 << "\b"
                                                      << "COM" << -1 << "";
    // Typing after a deletion completes again: "COM" and "2" make COM2 at index 1.
    QTest::newRow("Backspace then complete again") << "COM3" << 2 << 4 << 0 << "\b2"
                                                   << "COM2" << 1 << "";
    QTest::newRow("Backspace in the prompt") << "Select one" << -1 << 10 << 0 << "\b"
                                             << "Select on" << -1 << "";
}

void TestWindow::portTyping()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QString, keys);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedIndex);
    QFETCH(QString, expectedSelection);

    CompletingComboBox& port = *m_window->sel_port;
    m_window->show();
    port.setFocus();
    // The index goes first: choosing an entry writes its text into the field and would overwrite
    // the text set on the next line.
    port.setCurrentIndex(index);
    port.lineEdit()->setText(text);
    if (selLength > 0)
        port.lineEdit()->setSelection(selStart, selLength);
    else
        port.lineEdit()->setCursorPosition(selStart);

    // The keys are sent to the box, not to its edit field, so they take the path through the box's
    // own key handling.
    for (const QChar key : keys) {
        if (key == u'\b')
            QTest::keyClick(&port, Qt::Key_Backspace);
        else
            QTest::keyClick(&port, key.toLatin1());
    }
    QCOMPARE(port.currentText(), expectedText);
    QCOMPARE(port.currentIndex(), expectedIndex);
    QCOMPARE(port.lineEdit()->selectedText(), expectedSelection);
    // Whatever was typed, the list keeps its five entries.
    QCOMPARE(port.count(), 5);
}

void TestWindow::portEditsBesideTyping_data()
{
    // COM1 is chosen; then the field is changed by an edit that is not typed: the entry current
    // must be the one the field shows, or none.
    QTest::addColumn<QString>("clipboard");
    // Standard keys such as Paste stand for the platform's own key combination.
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedIndex");

    QTest::newRow("paste another entry")
        << "COM3" << QKeySequence(QKeySequence::Paste) << "COM3" << 2;
    // The entry is found regardless of case, and the field then shows it as the list spells it.
    QTest::newRow("paste an entry in lower case")
        << "com4" << QKeySequence(QKeySequence::Paste) << "COM4" << 3;
    // The pasted text stays, but COM1 may not remain current behind it.
    QTest::newRow("paste a text that is no entry")
        << "COM9" << QKeySequence(QKeySequence::Paste) << "COM9" << -1;
    // The clipboard column is empty because cutting does not read it.
    QTest::newRow("cut everything") << "" << QKeySequence(QKeySequence::Cut) << "" << -1;
    QTest::newRow("Delete everything") << "" << QKeySequence(Qt::Key_Delete) << "" << -1;
}

void TestWindow::portEditsBesideTyping()
{
    QFETCH(QString, clipboard);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedIndex);

    CompletingComboBox& port = *m_window->sel_port;
    m_window->show();
    port.setFocus();
    port.setCurrentIndex(0);
    QGuiApplication::clipboard()->setText(clipboard);
    // With all of the text selected, pasting replaces the whole of it, and Cut or Delete empties
    // the field.
    port.lineEdit()->selectAll();
    QTest::keySequence(&port, keys);

    QCOMPARE(port.currentText(), expectedText);
    QCOMPARE(port.currentIndex(), expectedIndex);
}

// Each coordinate is the desktop's edge plus half of what the window leaves free, and not less
// than the edge itself.
void TestWindow::placement_data()
{
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("expected");

    // (1280 - 572) / 2 = 354 and (1024 - 270) / 2 = 377. One more pixel each way, as in the next
    // row, leaves halves that are dropped.
    QTest::newRow("larger desktop")
        << QRect(0, 0, 1280, 1024) << QSize(572, 270) << QPoint(354, 377);
    QTest::newRow("remainder dropped")
        << QRect(0, 0, 1281, 1025) << QSize(572, 270) << QPoint(354, 377);
    QTest::newRow("with a frame") << QRect(0, 0, 1920, 1080) << QSize(580, 299) << QPoint(670, 390);
    QTest::newRow("smaller desktop") << QRect(0, 0, 500, 200) << QSize(580, 299) << QPoint(0, 0);
    // The two directions are independent: too little width puts x at the edge, while y is still
    // centred.
    QTest::newRow("narrower only") << QRect(0, 0, 500, 1024) << QSize(572, 270) << QPoint(0, 377);
    QTest::newRow("lower only") << QRect(0, 0, 1280, 240) << QSize(572, 270) << QPoint(354, 0);
    QTest::newRow("same size") << QRect(0, 0, 572, 270) << QSize(572, 270) << QPoint(0, 0);
    // -1280 + (2560 - 572) / 2 = -286, so the window lies across both screens if they are equally
    // wide.
    QTest::newRow("two screens, one left of the origin")
        << QRect(-1280, 0, 2560, 1024) << QSize(572, 270) << QPoint(-286, 377);
    // The limit is the desktop's own corner, not 0: a window that is too large starts at (-400,
    // -100).
    QTest::newRow("smaller desktop left of the origin")
        << QRect(-400, -100, 400, 200) << QSize(572, 270) << QPoint(-400, -100);
}

void TestWindow::placement()
{
    QFETCH(QRect, desktop);
    QFETCH(QSize, outer);
    QFETCH(QPoint, expected);
    QCOMPARE(CentredOnDesktop(desktop, outer), expected);
}

void TestWindow::clientAreaInsideACentredFrame_data()
{
    QTest::addColumn<QRect>("desktop");
    // Margins are given as left, top, right, bottom.
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("client");

    // Openbox's frame: 1 pixel each side, a title bar of 19 more on top; the frame 574 x 291
    // goes to (353, 366).
    QTest::newRow("openbox") << QRect(0, 0, 1280, 1024) << QMargins(1, 20, 1, 1)
                             << QRect(354, 386, 572, 270);
    // The frame measures 580 x 303 and goes to (350, 361), as 701 / 2 drops its remainder. Adding
    // the 4 on the left and the 29 on top gives (354, 390).
    QTest::newRow("wide borders, remainder dropped")
        << QRect(0, 0, 1281, 1025) << QMargins(4, 29, 4, 4) << QRect(354, 390, 572, 270);
    // The frame, not the client area, is put at the corner, so the title bar stays in sight. The
    // client area keeps its size even though it does not fit.
    QTest::newRow("desktop smaller than the frame")
        << QRect(0, 0, 500, 200) << QMargins(1, 20, 1, 1) << QRect(1, 20, 572, 270);
    QTest::newRow("second screen left of the origin")
        << QRect(-1280, 0, 2560, 1024) << QMargins(1, 20, 1, 1) << QRect(-286, 386, 572, 270);
}

void TestWindow::clientAreaInsideACentredFrame()
{
    QFETCH(QRect, desktop);
    QFETCH(QMargins, frame);
    QFETCH(QRect, client);
    QCOMPARE(CentredClientArea(desktop, Tf_main::ClientSize, frame), client);
}

// Checks the placement on a real window, where the frame is whatever the window manager adds, and
// then that showing it again does not repeat it.
void TestWindow::placedOnceWhenFirstShown()
{
    Tf_main& w = *m_window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The virtual geometry spans all screens together, so with several screens the centre is that
    // of the whole desktop.
    const QRect desktop = w.screen()->virtualGeometry();
    QCOMPARE(w.frameGeometry().topLeft(), CentredOnDesktop(desktop, w.frameGeometry().size()));

    // Moved by the user, it stays where it was put when it is shown again.
    w.move(10, 20);
    w.hide();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // move() places the corner of the frame, so it is the frame's position that is compared.
    QCOMPARE(w.frameGeometry().topLeft(), QPoint(10, 20));
}

// Asked to show maximized before it is first shown (as a start-up request to show it maximized
// does), the window covers the work area with every control where it was and the rest in the
// button face; restored, it is the normal window at its centred place, with its size fixed.
void TestWindow::startsMaximizedWhenAsked()
{
    Tf_main& w = *m_window;
    // The places are noted before the window is maximized, to be compared both in that state and
    // after it.
    QList<std::pair<QWidget*, QRect>> controls;
    for (QWidget* control :
         {static_cast<QWidget*>(w.Memo2), static_cast<QWidget*>(w.Image1),
          static_cast<QWidget*>(w.sel_port), static_cast<QWidget*>(w.btn_open_1),
          static_cast<QWidget*>(w.btn_read_1), static_cast<QWidget*>(w.btn_send_1)})
        controls.append({control, control->geometry()});

    w.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect work = w.screen()->availableGeometry();
    // The window manager answers the request in its own time, so the size is waited for.
    QTRY_COMPARE(w.frameGeometry(), work);
    QVERIFY(w.windowState() & Qt::WindowMaximized);
    for (const auto& [control, place] : controls)
        QCOMPARE(control->geometry(), place);
    const QImage image = w.grab().toImage();
    const QRgb face = w.palette().color(QPalette::Button).rgb();
    // Three points outside the 572 x 270 area of the controls: right of it at (577, 5), below it
    // at (5, 275), and the last pixel at the bottom right. They need a work area larger than the
    // client area.
    for (const QPoint at :
         {QPoint(Tf_main::ClientSize.width() + 5, 5), QPoint(5, Tf_main::ClientSize.height() + 5),
          QPoint(image.width() - 1, image.height() - 1)})
        QCOMPARE(QColor(image.pixel(at)), QColor(face));

    w.showNormal();
    QTRY_COMPARE(w.size(), Tf_main::ClientSize);
    // The size limits must be in force again after maximizing, or the user could resize the
    // window.
    QCOMPARE(w.minimumSize(), Tf_main::ClientSize);
    QCOMPARE(w.maximumSize(), Tf_main::ClientSize);
    const QRect desktop = w.screen()->virtualGeometry();
    // This window had no normal place before, so it is centred when it is restored.
    QTRY_COMPARE(w.frameGeometry().topLeft(), CentredOnDesktop(desktop, w.frameGeometry().size()));
    for (const auto& [control, place] : controls)
        QCOMPARE(control->geometry(), place);
}

// The folder is dropped first, then the name is cut at its first dot, then the first letter is
// made upper case and the others lower case.
void TestWindow::applicationTitle_data()
{
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<QString>("title");

    QTest::newRow("upper case with extension") << "CLOCKSET.EXE"
                                               << "Clockset";
    // The cut is at the first dot, not the last, so "set" goes as well as the extension.
    QTest::newRow("cut at the first dot") << "clock.set.exe"
                                          << "Clock";
    QTest::newRow("folder dropped") << "/usr/local/bin/glowtick"
                                    << "Glowtick";
    QTest::newRow("mixed case") << "gLOWTICK"
                                << "Glowtick";
    QTest::newRow("relative folder") << "./bin/NIXIE.exe"
                                     << "Nixie";
    // Here the order matters: cutting at the dot before the folder is gone would leave "/opt/v1".
    QTest::newRow("dotted folder") << "/opt/v1.2/ClockSet"
                                   << "Clockset";
    QTest::newRow("one character") << "X.exe"
                                   << "X";
    QTest::newRow("non-ASCII") << "ÉCLAIR.EXE"
                               << "Éclair";
    // The cut leaves nothing, and an empty title is the accepted result.
    QTest::newRow("nothing before the dot") << ".hidden"
                                            << "";
}

void TestWindow::applicationTitle()
{
    QFETCH(QString, programFile);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(programFile), title);
}

// The rows fit one rule: a full stop is added when the last character comes after '.' in character
// order. Space, '!', ')', ',' and '-' come before it and add nothing; '/' is the very next
// character and does. An empty message stays empty.
void TestWindow::failureBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("letter") << "Port gone"
                            << "Port gone.";
    QTest::newRow("digit") << "Error 5"
                           << "Error 5.";
    QTest::newRow("full stop") << "Specified device not found (COM3)."
                               << "Specified device not found (COM3).";
    QTest::newRow("closing parenthesis") << "Can't open specified device COM3 (Error 5, x)"
                                         << "Can't open specified device COM3 (Error 5, x)";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("space") << "trailing "
                           << "trailing ";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("dash") << "a-"
                          << "a-";
    QTest::newRow("slash, just after the dot") << "a/"
                                               << "a/.";
    QTest::newRow("colon") << "a:"
                           << "a:.";
    QTest::newRow("non-ASCII letter") << "Fehler ä"
                                      << "Fehler ä.";
    QTest::newRow("only a full stop") << "."
                                      << ".";
}

void TestWindow::failureBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(comm::FailureText(message), text);
}

// Looks at the box without showing it, since a modal box would wait for the user.
void TestWindow::failureBox()
{
    const auto box = MakeFailureBox({QStringLiteral("Clockset"), QStringLiteral("<b>x</b>.")});
    QCOMPARE(box->windowTitle(), QStringLiteral("Clockset"));
    QCOMPARE(box->text(), QStringLiteral("<b>x</b>."));
    // As plain text the tags in the message are shown as they are and not read as formatting.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
}

void TestWindow::failureReachesTheBoxAndTheWindowRunsOn_data()
{
    // An int, because the enumeration is not registered as a type that a data column can hold; the
    // test casts it back.
    QTest::addColumn<int>("throws");
    QTest::addColumn<QString>("text");

    QTest::newRow("Failure") << int(ThrowingHandler::Throws::FailureType)
                             << "Specified device not found (COM0).";
    // The full stop is added as in failureBoxText(): the thrown text ends in a letter. The message
    // of the row above already ends with one and stays as it is.
    QTest::newRow("std::exception")
        << int(ThrowingHandler::Throws::StdException) << "disk on fire.";
    QTest::newRow("anything else")
        << int(ThrowingHandler::Throws::SomethingElse) << UnknownFailureMessage() + u'.';
}

void TestWindow::failureReachesTheBoxAndTheWindowRunsOn()
{
    QFETCH(int, throws);
    QFETCH(QString, text);

    // Made before the first click, so that the notice this click causes is among those recorded.
    FailureBoxRecorder recorder;
    m_window->show();
    // The open button stands for a handler of the serial link.
    m_window->btn_open_1->disconnect();
    ThrowingHandler handler(static_cast<ThrowingHandler::Throws>(throws));
    // With the button's other connections cut, this handler alone answers the click, and what it
    // throws has to be dealt with on the way ConnectHandler sets up.
    ConnectHandler(m_window->btn_open_1, &QPushButton::clicked, &handler, &ThrowingHandler::Click);

    QTest::mouseClick(m_window->btn_open_1, Qt::LeftButton);
    QCOMPARE(recorder.notices().size(), 1);
    // The title is the application name set in initTestCase().
    QCOMPARE(recorder.notices().front(), (FailureNotice{QStringLiteral("Clockset"), text}));

    // The second click shows that the failure did not break the connection: the handler is called
    // again, and as it returns normally there is still just one notice.
    QTest::mouseClick(m_window->btn_open_1, Qt::LeftButton);
    QCOMPARE(handler.calls(), 2);
    QCOMPARE(recorder.notices().size(), 1);
    QVERIFY(m_window->isVisible());
    m_window->AppendLogLine(QStringLiteral("still here"));
    QCOMPARE(m_window->Memo2->toPlainText(), QStringLiteral("still here\n"));
}

// Supplies main() with an application object and runs the tests. The .moc file is included because
// the class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
