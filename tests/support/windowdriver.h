// SPDX-License-Identifier: MIT
// The main window as its user meets it, offscreen: a port chosen in sel_port, the three buttons
// clicked, and whether the window shows the port open or closed. It never reaches this
// machine's own serial ports.
#pragma once

#include "app/main.h"
#include "tests/support/ports.h"
#include "tests/support/windowlayout.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTest>

namespace testing
{

// The window shows the port open: "Close Com", no port choice, Read and Sync enabled.
inline bool ShowsOpen(const Tf_main& w)
{
    return w.btn_open_1->text() == kCloseCaption && !w.sel_port->isEnabled() &&
           w.btn_read_1->isEnabled() && w.btn_send_1->isEnabled();
}

// The window shows the port closed: "Open Com", the port choice, Read and Sync disabled.
inline bool ShowsClosed(const Tf_main& w)
{
    return w.btn_open_1->text() == kOpenCaption && w.sel_port->isEnabled() &&
           !w.btn_read_1->isEnabled() && !w.btn_send_1->isEnabled();
}

class WindowDriver
{
public:
    WindowDriver()
    {
        NoSystemPorts(*m_window.VaCommPort);
        m_window.show();
    }

    void choose(int portNum) { m_window.sel_port->setCurrentIndex(portNum - 1); }
    void clickOpen() { QTest::mouseClick(m_window.btn_open_1, Qt::LeftButton); }
    void clickRead() { QTest::mouseClick(m_window.btn_read_1, Qt::LeftButton); }
    void clickSync() { QTest::mouseClick(m_window.btn_send_1, Qt::LeftButton); }

    bool isOpen() const { return ShowsOpen(m_window); }
    bool isClosed() const { return ShowsClosed(m_window); }
    QString log() const { return m_window.Memo2->toPlainText(); }
    // The lines in the log as the box holds them: each appended line ends its own paragraph.
    int logLines() const { return m_window.Memo2->document()->blockCount() - 1; }
    // The characters the log holds, line ends included.
    int logChars() const { return m_window.Memo2->document()->characterCount() - 1; }
    TVaComm& port() const { return *m_window.VaCommPort; }
    // What entry COMn of the port choice's list says when the pointer rests on it.
    QString portTooltip(int portNum)
    {
        QComboBox& choice = *m_window.sel_port;
        choice.showPopup();
        QAbstractItemView& list = *choice.view();
        if (!QTest::qWaitForWindowExposed(list.window()))
            return QStringLiteral("(the list did not open)");
        const QPoint at = list.visualRect(list.model()->index(portNum - 1, 0)).center();
        QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list.viewport(), &help);
        choice.hidePopup();
        return choice.itemData(portNum - 1, Qt::ToolTipRole).toString();
    }
    Tf_main& window() { return m_window; }

private:
    Tf_main m_window;
};

} // namespace testing
