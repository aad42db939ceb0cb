// SPDX-License-Identifier: MIT
// The main window f_main (class Tf_main): its controls come from resources/main.ui; it owns them
// and, from the serial link on, the serial port component. Its four handlers are the only places
// where the program's own logic runs; each is connected through the failure dispatcher
// (failurebox.h), so a failure escaping a handler reaches the failure box and the window runs on.
// Its names (f_main, Tf_main, the controls', the handlers'), the open state held in btn_open_1's
// caption, and the unit's name `main` for the window are the system's own and kept on purpose
// (docs/inherited-names.md).
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFont>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "comm/vacomm.h"
#include "ui_main.h"

// Where a window of outer size `outer` goes so that it sits at the centre of `desktop` (the whole
// virtual desktop, all screens together): half the spare width and height from the desktop's
// top-left corner, rounded down, and never left of or above that corner when the window is larger.
QPoint CentredOnDesktop(const QRect& desktop, const QSize& outer);

// The client area's geometry that puts a window of client size `client` with the window manager's
// `frame` around it at the centre of `desktop` by its outer size.
QRect CentredClientArea(const QRect& desktop, const QSize& client, const QMargins& frame);

// The controls (Image1, Memo2, btn_open_1, sel_port, btn_send_1, btn_read_1) are public members
// by their given names, inherited from the layout; the window owns them.
class Tf_main : public QWidget, public Ui_Tf_main
{
    Q_OBJECT

public:
    explicit Tf_main(QWidget* parent = nullptr);

    // The client area's fixed size.
    static constexpr QSize ClientSize{572, 270};

    // The text sel_port shows at start-up; it is not one of its entries.
    static QString PortPrompt() { return QStringLiteral("Select one"); }

    // The window's font, each system's (windetails.h): on Unix FreeSans at 11 pixels, a narrow
    // classic sans like the one the layout was drawn for: every line but a 12-hour time line fits
    // one line of the log box. On Windows "MS Sans Serif" at 8 points where the system has it.
    static QFont WindowFont();

    // Appends a log line's bytes, as ShownLogLine (clock/logtext.h) shows them, as a paragraph
    // of its own at the end of Memo2, scrolled into view; the box ends it with its own line end
    // ("\n" in toPlainText()). The text overload appends `shown` as it is: it must hold no CR or
    // LF, each of which would start a paragraph of its own.
    void AppendLogLine(const QString& shown);
    void AppendLogLine(const QByteArray& line);

    // The handlers. Each is connected through the failure dispatcher; a failure it throws ends it
    // and goes to the failure box.
    void btn_open_1Click();
    void btn_read_1Click();
    void btn_send_1Click();
    void VaCommPortRxChar(int Count);

    // The serial port component: a child of the window created after setupUi, so it is destroyed
    // after the controls, and its destruction closes the port.
    TVaComm* VaCommPort = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Names the device in a sel_port entry's tooltip just before the tooltip is shown.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The system's regional settings changed: the next time or date text follows them. The
    // window was maximized or restored: its size follows (see FollowWindowState).
    void changeEvent(QEvent* event) override;
    // The system's messages to the window: on Windows minimizing it is its task bar entry's
    // (windetails.h).
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // Frees the fixed size while the window is maximized and fixes it again when it is restored.
    void FollowWindowState();

    // Whether the window has been centred (done once, when it is first shown), and where its
    // client area went then.
    bool m_placed = false;
    QRect m_place;
    // While FollowWindowState asks for the maximized state again, and until the window has grown
    // (expired: not waiting).
    bool m_askingAgain = false;
    QDeadlineTimer m_askedAgain;

    // Puts the device that sel_port's entry `index` resolves to now into its tooltip.
    void ShowPortDevice(int index);
};
