// SPDX-License-Identifier: MIT
// The program's Windows details (windetails_windows.cpp, built on Windows only): how the starter
// asked for the window to be shown, the window's classic font where the system has it, and the
// announcement that the regional settings have changed.
#pragma once

#include <QFont>

class QCoreApplication;

namespace windetails
{

// The show request the program was started with (STARTUPINFO's wShowWindow, when the starter set
// one): a shortcut set to "Maximized" or "Minimized", or a start with SW_SHOWMINNOACTIVE.
enum class ShowState { Normal, Maximized, Minimized, MinimizedInactive };
ShowState StartupShowState();

// "MS Sans Serif" at 8 points when the system has it; otherwise the system's dialog font,
// "MS Shell Dlg 2", at 8 points.
QFont WindowFont();

// From now on, a WM_SETTINGCHANGE for "intl" (the user changed the regional settings) reads them
// again (ReadRegionalSettings), so that the next time or date text follows them.
void WatchRegionalSettings(QCoreApplication& app);

} // namespace windetails
