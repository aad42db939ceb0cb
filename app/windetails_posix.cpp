// SPDX-License-Identifier: MIT
// The window's details on Unix (windetails.h): the display looked for in the environment, the
// FreeSans font, the window manager's frame asked for before mapping (wmframe.h), and the
// requests to end (process/endsignals.h) ending the event loop.
#include "app/windetails.h"

#include "app/wmframe.h"
#include "process/endsignals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace windetails
{

bool DisplayMissing(int argc, char* argv[])
{
#ifdef Q_OS_MACOS
    // Cocoa needs no display named in the environment.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return false;
#else
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return false;
    }
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    return unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY");
#endif
}

QFont WindowFont()
{
    QFont font(QStringLiteral("FreeSans"));
    font.setPixelSize(11);
    return font;
}

Qt::WindowFlags FixedBorderFlags()
{
    return {};
}

QMargins FrameBeforeShowing(QWidget& window)
{
    return FrameBeforeMapping(window);
}

bool MainWindowMessage(const QByteArray&, void*, qintptr*)
{
    return false;
}

struct Program::Parts {
};

Program::Program(QApplication& app, const QString&) : m_parts(std::make_unique<Parts>())
{
    const int requests = process::EndOnSignals();
    if (requests < 0)
        return;
    auto* notifier = new QSocketNotifier(requests, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
}

Program::~Program() = default;

void Program::Show(QWidget& window)
{
    window.show();
}

} // namespace windetails
