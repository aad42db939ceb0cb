// SPDX-License-Identifier: MIT
// The window's details that differ by system, behind one face as comm/'s line is (line.h): the
// window's font and border, its frame before it is first shown, the system's messages to it, and
// what the program does beside its window from start to end. Each system's body is its own
// file (windetails_posix.cpp, windetails_windows.cpp, with what Windows alone has declared in
// windetails_windows.h); app/CMakeLists.txt picks it. The window's shared code (main.*,
// serial.cpp) asks here and has no system of its own.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QtGlobal>

#include <memory>

class QApplication;
class QWidget;

namespace windetails
{

// Whether the program must not start for want of a display, before the application is made (Qt
// aborts when it cannot reach one): on X11 and Wayland systems when none is named by the
// environment or a "-platform" argument; never on Windows.
bool DisplayMissing(int argc, char* argv[]);

// The main window's font. On Unix FreeSans (Debian's fonts-freefont-ttf, installed by the install
// step and a dependency of the package) at 11 pixels, a narrow classic sans like the one the
// layout was drawn for; on Windows "MS Sans Serif" at 8 points when the system has it, otherwise
// the system's dialog font, "MS Shell Dlg 2", at 8 points.
QFont WindowFont();

// The window flags this system adds to the main window's: on Windows a single fixed border (the
// size is fixed on every system, but Windows draws a sizing frame unless asked for this one);
// none elsewhere.
Qt::WindowFlags FixedBorderFlags();

// The frame that will be drawn around `window`'s client area (a top-level widget not yet shown;
// its native window is made if need be), in the widget's own pixels, so that it can be placed by
// its outer size: on Windows as the system has worked it out from the window's style (Qt's guess
// can be off by pixels); on X11 as the window manager says beforehand (app/wmframe.h). Empty when
// there is none to know.
QMargins FrameBeforeShowing(QWidget& window);

// The main window's messages from the system (Tf_main::nativeEvent): true when this system's
// details have taken `message`, with `result` set. On Windows the task bar entry takes the
// minimize request (windetails_windows.h); elsewhere nothing is taken.
bool MainWindowMessage(const QByteArray& eventType, void* message, qintptr* result);

// What the program does beside its window from the application's start to its end. On Unix a
// request to end (SIGTERM at log-out or from kill, SIGINT, SIGHUP) ends the event loop as closing
// the window does, so the port is closed and its lock file removed on the way out. On Windows a
// change of the regional settings is read again (the next time or date text follows it), and
// the program has its task bar entry, which owns the main window. Made once the application is
// and before the main window; it must outlive the window.
class Program
{
public:
    Program(QApplication& app, const QString& title);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Shows `window` (the main window, not yet shown) as the program was asked to: on Windows
    // maximized or minimized when the starter (a shortcut's "Run" setting) says so, minimized
    // being the program's entry minimized, which hides the window it owns.
    void Show(QWidget& window);

    struct Parts;

private:
    std::unique_ptr<Parts> m_parts;
};

} // namespace windetails
