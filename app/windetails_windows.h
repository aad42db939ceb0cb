// SPDX-License-Identifier: MIT
// The program's Windows details (windetails_windows.cpp, built on Windows only): how the starter
// asked for the window to be shown, the window's classic font where the system has it, the
// announcement that the regional settings have changed, and the program's task bar entry. The
// window's shared code reaches them through windetails.h, whose Windows body they are.
#pragma once

#include "app/windetails.h"

#include <QMargins>
#include <QString>

#include <memory>

class QCoreApplication;
class QWidget;

namespace windetails
{

// The show request the program was started with (STARTUPINFO's wShowWindow, when the starter set
// one): a shortcut set to "Maximized" or "Minimized", or a start with SW_SHOWMINNOACTIVE.
enum class ShowState { Normal, Maximized, Minimized, MinimizedInactive };
ShowState StartupShowState();

// From now on, a WM_SETTINGCHANGE for "intl" (the user changed the regional settings) reads them
// again (ReadRegionalSettings), so that the next time or date text follows them.
void WatchRegionalSettings(QCoreApplication& app);

// The frame the system draws around `window`'s client area (a top-level widget; its native window
// is made if need be), in the widget's own pixels, as the system has worked it out from the
// window's style: known before the window is first shown, so it can be placed by its outer size.
QMargins NativeFrame(QWidget& window);

// The program's entry in the task bar and the task switcher, carrying the application's title and
// the program file's icon, never the main window's caption: a window of no size at the desktop's
// centre that owns the main window, as the classic window framework's application window does.
// An owned window has no entry of its own. Minimizing the main window minimizes the entry, which
// hides the windows it owns; restoring the entry shows them again; activating it activates the
// main window, or the failure box in front of it; closing it closes the main window. It must
// outlive the main window (the system destroys the windows a window owns along with it).
class TaskBarEntry
{
public:
    explicit TaskBarEntry(const QString& title);
    ~TaskBarEntry();
    TaskBarEntry(const TaskBarEntry&) = delete;
    TaskBarEntry& operator=(const TaskBarEntry&) = delete;

    // Shows the entry and makes `window` (a top-level widget, not yet shown) the main window it
    // owns. Once.
    void Own(QWidget& window);

    // Minimizes the program as a start asked to be minimized: the entry, and with it the main
    // window, just shown. With `activate` false the active window stays as it is (a start asked
    // to be minimized and inactive). False when there is no entry (the system refused to make
    // one) and the main window has to minimize itself.
    bool Minimize(bool activate);

    class Window;

private:
    std::unique_ptr<Window> m_window;
};

} // namespace windetails
