// SPDX-License-Identifier: MIT
// The program's start: sets up the application with its title, creates the main window f_main,
// shows it and runs the event loop until the window is closed. Closing the window ends the loop;
// f_main and its controls are destroyed before the application object, and the program ends
// with exit code 0. What differs by system is windetails.h's.
#include "app/failurebox.h"
#include "app/main.h"
#include "app/windetails.h"
#include "clock/regional.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Qt aborts when it cannot reach a display; say plainly what is missing instead.
    if (windetails::DisplayMissing(argc, argv)) {
        std::fputs("glowtick: no display to show the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set). Start it from a desktop session.\n",
                   stderr);
        return 1;
    }

    ReadRegionalSettings();
    QApplication app(argc, argv);
    // The title names failure boxes and the task bar entry (on X11 through the window's class and
    // icon name, on Windows the entry's own window); it is never shown in the window's caption.
    const QString title = ApplicationTitle(QCoreApplication::applicationFilePath());
    QCoreApplication::setApplicationName(title);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.glowtick.Glowtick"));
    QApplication::setFont(Tf_main::WindowFont());
    // Made before the window and gone after it (on Windows the window is its task bar entry's).
    windetails::Program program(app, title);

    try {
        Tf_main f_main;
        f_main.setWindowIconText(title);
        program.Show(f_main);
        return app.exec();
    } catch (const std::exception& e) {
        ShowFailure(QString::fromLocal8Bit(e.what()));
        return 1;
    }
}
