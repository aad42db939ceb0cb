// SPDX-License-Identifier: MIT
// The main window (see main.h). This file wires the controls and the serial port component to
// the four handlers; the handlers take their commands and log lines from clock/ and move bytes
// through comm/. The open or closed state lives in btn_open_1's caption and nowhere else.
#include "app/main.h"

#include "app/failurebox.h"
#include "app/windetails.h"
#include "app/wmframe.h"
#include "clock/logtext.h"
#include "clock/messages.h"
#include "clock/protocol.h"
#include "clock/regional.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QIcon>
#include <QScreen>
#include <QShowEvent>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace
{

// How long the window waits for the window manager to maximize it again when it asked for that.
constexpr int AskAgainMs = 2000;

// Item height of sel_port's drop-down list.
constexpr int PortItemHeight = 13;

const QString OpenCaption = QStringLiteral("Open Com");
const QString CloseCaption = QStringLiteral("Close Com");

// A title bar with the system menu, a minimize box and the close box, no maximize box, and the
// fixed border each system needs for a window whose size is fixed (windetails.h).
Qt::WindowFlags MainWindowFlags()
{
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
           windetails::FixedBorderFlags();
}

// A screen reader announces the main window as a window (a frame), named by its caption, as it
// does any program's main window; Qt gives a plain widget the role of a pane (a filler).
QAccessibleInterface* MainWindowAccessibleFactory(const QString& key, QObject* object)
{
    if (key != QLatin1String("Tf_main") || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

} // namespace

QPoint CentredOnDesktop(const QRect& desktop, const QSize& outer)
{
    const int left = std::max(0, (desktop.width() - outer.width()) / 2);
    const int top = std::max(0, (desktop.height() - outer.height()) / 2);
    return desktop.topLeft() + QPoint(left, top);
}

QFont Tf_main::WindowFont()
{
    return windetails::WindowFont();
}

QRect CentredClientArea(const QRect& desktop, const QSize& client, const QMargins& frame)
{
    const QPoint outer = CentredOnDesktop(desktop, client.grownBy(frame));
    return {outer + QPoint(frame.left(), frame.top()), client};
}

Tf_main::Tf_main(QWidget* parent) : QWidget(parent, MainWindowFlags())
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(MainWindowAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setFont(WindowFont());
    setupUi(this);

    setFixedSize(ClientSize);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setWindowIcon(QIcon(QStringLiteral(":/clock64.png")));

    Memo2->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    for (int i = 0; i < sel_port->count(); ++i)
        sel_port->setItemData(i, QSize(0, PortItemHeight), Qt::SizeHintRole);
    sel_port->setCurrentIndex(-1);
    sel_port->setEditText(PortPrompt());

    ConnectHandler(btn_open_1, &QPushButton::clicked, this, &Tf_main::btn_open_1Click);
    ConnectHandler(btn_read_1, &QPushButton::clicked, this, &Tf_main::btn_read_1Click);
    ConnectHandler(btn_send_1, &QPushButton::clicked, this, &Tf_main::btn_send_1Click);

    VaCommPort = new TVaComm(this);
    ConnectHandler(VaCommPort, &TVaComm::RxChar, this, &Tf_main::VaCommPortRxChar);
    // A line that fails outside any handler (hang-up, a failing receive) is reported like a
    // failure escaping one.
    connect(VaCommPort, &TVaComm::LineFailure, this,
            [](const comm::Failure& failure) { ShowFailure(failure.message()); });
    // A device can appear or go at any time, so each entry's tooltip is made afresh whenever it
    // is about to be shown: on the list's own tooltip request (hovering an entry that is already
    // highlighted highlights nothing), and on highlighting, for keyboard travel through the list.
    sel_port->view()->viewport()->installEventFilter(this);
    connect(sel_port, &QComboBox::highlighted, this, &Tf_main::ShowPortDevice);
}

bool Tf_main::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip && watched == sel_port->view()->viewport()) {
        const QPoint at = static_cast<QHelpEvent*>(event)->pos();
        if (const QModelIndex entry = sel_port->view()->indexAt(at); entry.isValid())
            ShowPortDevice(entry.row());
    }
    return QWidget::eventFilter(watched, event);
}

void Tf_main::ShowPortDevice(int index)
{
    sel_port->setItemData(index, VaCommPort->DeviceDescription(index + 1), Qt::ToolTipRole);
}

void Tf_main::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        ReadRegionalSettings();
    if (event->type() == QEvent::WindowStateChange)
        FollowWindowState();
    QWidget::changeEvent(event);
}

bool Tf_main::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    return windetails::MainWindowMessage(eventType, message, result) ||
           QWidget::nativeEvent(eventType, message, result);
}

void Tf_main::FollowWindowState()
{
    // The user can't resize the window nor maximize it, but a start that asks for it maximized
    // (the window manager's rule, the system's start-up request) gets it maximized over the work
    // area, as a fixed-border window is: the controls keep their places and the rest is button
    // face. The size is free while it is maximized (minimized from there too), fixed again once
    // it is restored, at the centred place it was given when it was first shown.
    const Qt::WindowStates state = windowState();
    if (m_askingAgain)
        return;
    if (state & Qt::WindowMaximized) {
        if (maximumSize() == ClientSize) {
            setMinimumSize(ClientSize);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            // A window manager that maximized the window while its size was fixed left it at
            // that size: asked again now that it may grow (restore, maximize), it fills the
            // work area. Until the window has grown, a restored state is the answer to that
            // restore, not a restore of the user's; should it not grow in time, the window
            // follows the state it is then in.
            if (isVisible()) {
                m_askingAgain = true;
                setWindowState(state & ~Qt::WindowMaximized);
                setWindowState(state);
                m_askingAgain = false;
                m_askedAgain = QDeadlineTimer(AskAgainMs);
                QTimer::singleShot(AskAgainMs, this, [this] {
                    if (m_askedAgain.hasExpired())
                        FollowWindowState();
                });
            }
        }
    } else if (!m_askedAgain.hasExpired()) {
        // The window manager's answer to the restore asked above.
    } else if (!(state & Qt::WindowMinimized) && maximumSize() != ClientSize) {
        setFixedSize(ClientSize);
        // A window that started maximized was never where it was placed, and the window manager
        // may not know that place: it goes there itself.
        if (m_placed)
            setGeometry(m_place);
        if (isVisible())
            RefreshFrame(*this);
    }
}

void Tf_main::resizeEvent(QResizeEvent* event)
{
    if (size() != ClientSize)
        m_askedAgain = QDeadlineTimer(); // expired: the window manager has let it grow
    QWidget::resizeEvent(event);
}

void Tf_main::showEvent(QShowEvent* event)
{
    // Placed once, before the window first appears; later shows (after a minimize) keep wherever
    // the user has put it. A window's position is that of its frame. An X11 window manager adds
    // the frame only once the window is mapped, so it is asked beforehand what the frame will
    // be (Windows knows it as soon as the window exists: windetails.h); the client area then goes
    // where the frame's position leaves it.
    if (!m_placed && !event->spontaneous()) {
        m_placed = true;
        const QRect desktop = screen()->virtualGeometry();
        const QMargins frame = windetails::FrameBeforeShowing(*this);
        if (!frame.isNull())
            setGeometry(CentredClientArea(desktop, ClientSize, frame));
        else
            move(CentredOnDesktop(desktop, frameGeometry().size()));
        m_place = geometry();
    }
    QWidget::showEvent(event);
}

void Tf_main::AppendLogLine(const QString& shown)
{
    Memo2->moveCursor(QTextCursor::End);
    Memo2->insertPlainText(shown + u'\n');
}

void Tf_main::AppendLogLine(const QByteArray& line)
{
    AppendLogLine(ShownLogLine(line));
}

void Tf_main::btn_open_1Click()
{
    if (btn_open_1->text() == OpenCaption && sel_port->currentText() != PortPrompt()) {
        VaCommPort->SetPortNum(sel_port->currentIndex() + 1);
        VaCommPort->Open();
        btn_open_1->setText(CloseCaption);
        btn_open_1->setEnabled(true);
        sel_port->setEnabled(false);
        btn_send_1->setEnabled(true);
        btn_read_1->setEnabled(true);
        return;
    }
    Memo2->clear();
    VaCommPort->Close();
    btn_open_1->setText(OpenCaption);
    sel_port->setEnabled(true);
    btn_send_1->setEnabled(false);
    btn_read_1->setEnabled(false);
}

void Tf_main::btn_read_1Click()
{
    VaCommPort->WriteText(ReadCommand);
}

void Tf_main::btn_send_1Click()
{
    const QByteArray timeText = CurrentTimeText();
    const QByteArray dateText = CurrentDateText();
    VaCommPort->WriteText(MakeSyncCommand(timeText, dateText));
}

void Tf_main::VaCommPortRxChar(int)
{
    // The component may find the bytes gone by the time the notification is handled (a read
    // failure in between); there is no reply to judge then.
    const QByteArray received = VaCommPort->ReadText();
    if (received.isEmpty())
        return;
    AppendLogLine(ReplyLine(received));
}
