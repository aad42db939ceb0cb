// SPDX-License-Identifier: MIT
#include "app/windetails_windows.h"

#include "clock/regional.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QFontDatabase>

#include <windows.h>

#include <cwchar>

namespace windetails
{

namespace
{

class SettingsWatcher : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_SETTINGCHANGE && msg->lParam != 0 &&
            std::wcscmp(reinterpret_cast<const wchar_t*>(msg->lParam), L"intl") == 0)
            ReadRegionalSettings();
        return false;
    }
};

} // namespace

ShowState StartupShowState()
{
    STARTUPINFOW info{};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    if ((info.dwFlags & STARTF_USESHOWWINDOW) == 0)
        return ShowState::Normal;
    switch (info.wShowWindow) {
    case SW_SHOWMAXIMIZED:
        return ShowState::Maximized;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        return ShowState::Minimized;
    case SW_SHOWMINNOACTIVE:
        return ShowState::MinimizedInactive;
    default:
        return ShowState::Normal;
    }
}

QFont WindowFont()
{
    const QString classic = QStringLiteral("MS Sans Serif");
    QFont font(QFontDatabase::hasFamily(classic) ? classic : QStringLiteral("MS Shell Dlg 2"));
    font.setPointSize(8);
    return font;
}

void WatchRegionalSettings(QCoreApplication& app)
{
    static SettingsWatcher watcher;
    app.installNativeEventFilter(&watcher);
}

} // namespace windetails
