// SPDX-License-Identifier: MIT
// The program's start: sets up the application with its title, creates the main window f_main,
// shows it and runs the event loop until the window is closed. Closing the window ends the loop;
// f_main and its controls are destroyed before the application object, and the program ends
// with exit code 0.
#include "app/failurebox.h"
#include "app/main.h"
#include "clock/regional.h"

#include <QApplication>
#include <QTimer>

#ifdef Q_OS_WIN
#include "app/windetails_windows.h"
#else
#include "process/endsignals.h"

#include <QSocketNotifier>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace
{

// Qt aborts when it cannot reach a display; say plainly what is missing instead.
bool DisplayMissing(int argc, char* argv[])
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return false;
    }
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    return unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY");
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return false;
#endif
}

#ifndef Q_OS_WIN
// A request to end (SIGTERM at log-out or from kill, SIGINT, SIGHUP) ends the event loop as
// closing the window does, so the port is closed and its lock file removed on the way out.
void EndOnSignals(QApplication& app)
{
    const int requests = process::EndOnSignals();
    if (requests < 0)
        return;
    auto* notifier = new QSocketNotifier(requests, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
}
#endif

#ifdef Q_OS_WIN
// Shows the window as the program was asked to: maximized or minimized when the starter (a
// shortcut's "Run" setting) says so. Minimized is the program's entry minimized, which hides the
// window it owns, as the system's minimize box does (windetails_windows.h).
void ShowAsAsked(QWidget& window, windetails::TaskBarEntry& entry)
{
    switch (windetails::StartupShowState()) {
    case windetails::ShowState::Maximized:
        window.showMaximized();
        return;
    case windetails::ShowState::MinimizedInactive:
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        window.show();
        if (!entry.Minimize(false))
            window.showMinimized();
        return;
    case windetails::ShowState::Minimized:
        window.show();
        if (!entry.Minimize(true))
            window.showMinimized();
        return;
    case windetails::ShowState::Normal:
        break;
    }
    window.show();
}
#endif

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
    if (DisplayMissing(argc, argv)) {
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
#ifdef Q_OS_WIN
    windetails::WatchRegionalSettings(app);
#else
    EndOnSignals(app);
#endif
    QApplication::setFont(Tf_main::WindowFont());
#ifdef Q_OS_WIN
    // Made before the window and gone after it: the window is its own.
    windetails::TaskBarEntry entry(title);
#endif

    try {
        Tf_main f_main;
        f_main.setWindowIconText(title);
#ifdef Q_OS_WIN
        entry.Own(f_main);
        ShowAsAsked(f_main, entry);
#else
        f_main.show();
#endif
        return app.exec();
    } catch (const std::exception& e) {
        ShowFailure(QString::fromLocal8Bit(e.what()));
        return 1;
    }
}
