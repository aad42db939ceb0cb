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
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace
{

// A start that takes long says on standard error what it is waiting for, after 5 s and then
// every 15 s, until the event loop runs: the program itself needs a fraction of a second, so a
// long start is the display server not answering, or a desktop service the window's first
// showing asks (the session bus's accessibility lookup).
class StartWatch
{
public:
    StartWatch() : m_thread([this](std::stop_token stop) { Watch(stop); }) {}
    void Waiting(std::string what)
    {
        const std::lock_guard lock(m_mutex);
        m_what = std::move(what);
    }
    void Started() { m_thread.request_stop(); }

private:
    void Watch(std::stop_token stop)
    {
        using namespace std::chrono_literals;
        const auto start = std::chrono::steady_clock::now();
        auto next = 5s;
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_until(lock, stop, start + next, [] { return false; })) {
            if (stop.stop_requested())
                return;
            std::fprintf(stderr, "glowtick: still starting after %lld s: %s\n",
                         static_cast<long long>(next.count()), m_what.c_str());
            next += 15s;
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::string m_what;
    std::jthread m_thread;
};

} // namespace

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
    StartWatch watch;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0')
        display = std::getenv("DISPLAY");
    watch.Waiting(std::string("waiting for the display server (") + (display ? display : "?") +
                  ") to answer");
    QApplication app(argc, argv);
    watch.Waiting("showing the window: waiting for the display server or the desktop's session "
                  "bus (its accessibility lookup) to answer");
    QTimer::singleShot(0, &app, [&watch] { watch.Started(); });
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
