// SPDX-License-Identifier: MIT
#include "app/windetails_windows.h"

#include "clock/regional.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QWidget>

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

// The program file's own icon (resources/glowtick.rc).
constexpr int kProgramIcon = 1;

const wchar_t* const kEntryClass = L"GlowtickTaskBarEntry";

} // namespace

// The entry's window, and what it does with the program's other windows: it owns each titled
// one as it is shown (the main window, the failure box), so that none has a button of its own.
class TaskBarEntry::Window : public QAbstractNativeEventFilter
{
public:
    explicit Window(const QString& title)
    {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        static const ATOM registered = [instance] {
            WNDCLASSEXW type{};
            type.cbSize = sizeof type;
            type.lpfnWndProc = &Window::Procedure;
            type.hInstance = instance;
            type.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kProgramIcon));
            type.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon),
                                                         IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                         GetSystemMetrics(SM_CYSMICON), 0));
            type.lpszClassName = kEntryClass;
            return RegisterClassExW(&type);
        }();
        // No size, so nothing of it is ever seen but its entry; a caption, so that it has one.
        const int left =
            GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2;
        const int top =
            GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2;
        if (registered != 0)
            m_entry = CreateWindowExW(
                0, kEntryClass, reinterpret_cast<const wchar_t*>(title.utf16()),
                WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS, left, top, 0,
                0, nullptr, nullptr, instance, nullptr);
    }

    ~Window() override
    {
        if (s_owning == this) {
            s_owning = nullptr;
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
        if (m_entry != nullptr)
            DestroyWindow(m_entry);
    }

    void Own(QWidget& window)
    {
        if (m_entry == nullptr)
            return; // no entry could be made: the main window keeps its own
        m_main = reinterpret_cast<HWND>(window.winId());
        SetWindowLongPtrW(m_entry, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_main));
        SetWindowLongPtrW(m_main, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_entry));
        s_owning = this;
        QCoreApplication::instance()->installNativeEventFilter(this);
        ShowWindow(m_entry, SW_SHOWNOACTIVATE);
    }

    bool StartMinimized(bool activate)
    {
        if (m_entry == nullptr || m_main == nullptr)
            return false;
        // A start asked to be minimized has the system minimize the first window shown normally,
        // the main window: minimized is the entry, the window is only hidden with it.
        if (IsIconic(m_main))
            ShowWindow(m_main, SW_SHOWNOACTIVATE);
        Minimize(activate);
        return true;
    }

    void Minimize(bool activate)
    {
        // As the system's own minimize command does: the owned windows hidden, to be shown again
        // when the entry is restored.
        ShowOwnedPopups(m_entry, FALSE);
        ShowWindow(m_entry, activate ? SW_MINIMIZE : SW_SHOWMINNOACTIVE);
    }

    // The entry that owns the program's main window, for MainWindowMessage.
    static inline Window* s_owning = nullptr;

    bool MainWindowMessage(const MSG& msg, qintptr* result)
    {
        if (msg.hwnd != m_main)
            return false;
        // The main window's minimize box, its system menu, or the window manager's request
        // (which comes for the window too when the entry is minimized, as it owns the window).
        if (msg.message == WM_SYSCOMMAND && (msg.wParam & 0xFFF0) == SC_MINIMIZE) {
            Minimize(true);
            *result = 0;
            return true;
        }
        return false;
    }

    // A window of the program about to be shown: a titled top-level window that has no owner
    // (Qt gives a window the owner of its transient parent, none for the main window and the
    // failure box, each time it shows it) is the entry's before it is seen.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_SHOWWINDOW || msg->wParam == 0 || msg->hwnd == m_entry)
            return false;
        const LONG_PTR style = GetWindowLongPtrW(msg->hwnd, GWL_STYLE);
        if ((style & WS_CAPTION) == WS_CAPTION && (style & WS_CHILD) == 0 &&
            GetWindow(msg->hwnd, GW_OWNER) == nullptr)
            SetWindowLongPtrW(msg->hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_entry));
        return false;
    }

private:
    static LRESULT CALLBACK Procedure(HWND entry, UINT message, WPARAM wParam, LPARAM lParam)
    {
        const auto main = reinterpret_cast<HWND>(GetWindowLongPtrW(entry, GWLP_USERDATA));
        if (main != nullptr) {
            switch (message) {
            case WM_ACTIVATE:
                // The user chose the entry: the window in front of the program takes the focus.
                // (The entry is also activated while it minimizes, once the window is hidden.)
                if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(entry) && IsWindowVisible(main)) {
                    SetActiveWindow(Front(entry, main));
                    return 0;
                }
                break;
            case WM_SYSCOMMAND:
                if ((wParam & 0xFFF0) == SC_RESTORE) {
                    const LRESULT done = DefWindowProcW(entry, message, wParam, lParam);
                    ShowOwnedPopups(entry, TRUE);
                    SetActiveWindow(Front(entry, main));
                    return done;
                }
                break;
            case WM_CLOSE:
                PostMessageW(main, WM_CLOSE, 0, 0);
                return 0;
            default:
                break;
            }
        }
        return DefWindowProcW(entry, message, wParam, lParam);
    }

    // The failure box while one is shown in front of the main window, else the main window.
    static HWND Front(HWND entry, HWND main)
    {
        const HWND popup = GetLastActivePopup(entry);
        if (popup != entry && popup != main && IsWindowVisible(popup) && IsWindowEnabled(popup))
            return popup;
        return main;
    }

    HWND m_entry = nullptr;
    HWND m_main = nullptr;
};

bool MainWindowMessage(const QByteArray& eventType, void* message, qintptr* result)
{
    if (eventType != "windows_generic_MSG" || TaskBarEntry::Window::s_owning == nullptr)
        return false;
    return TaskBarEntry::Window::s_owning->MainWindowMessage(*static_cast<const MSG*>(message),
                                                             result);
}

TaskBarEntry::TaskBarEntry(const QString& title) : m_window(std::make_unique<Window>(title)) {}

TaskBarEntry::~TaskBarEntry() = default;

void TaskBarEntry::Own(QWidget& window)
{
    m_window->Own(window);
}

bool TaskBarEntry::Minimize(bool activate)
{
    return m_window->StartMinimized(activate);
}

QMargins NativeFrame(QWidget& window)
{
    const auto handle = reinterpret_cast<HWND>(window.winId());
    RECT outer{};
    RECT client{};
    if (!GetWindowRect(handle, &outer) || !GetClientRect(handle, &client))
        return {};
    POINT origin{0, 0};
    ClientToScreen(handle, &origin);
    const qreal ratio = window.devicePixelRatioF();
    const auto pixels = [&](LONG value) { return qRound(qreal(value) / ratio); };
    return QMargins(pixels(origin.x - outer.left), pixels(origin.y - outer.top),
                    pixels(outer.right - (origin.x + client.right)),
                    pixels(outer.bottom - (origin.y + client.bottom)));
}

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

// The face the window's shared code sees (windetails.h), on Windows.

bool DisplayMissing(int, char*[])
{
    return false;
}

Qt::WindowFlags FixedBorderFlags()
{
    return Qt::MSWindowsFixedSizeDialogHint;
}

QMargins FrameBeforeShowing(QWidget& window)
{
    return NativeFrame(window);
}

struct Program::Parts {
    explicit Parts(const QString& title) : entry(title) {}

    TaskBarEntry entry;
};

Program::Program(QApplication& app, const QString& title)
{
    WatchRegionalSettings(app);
    // Made before the window and gone after it: the window is its own.
    m_parts = std::make_unique<Parts>(title);
}

Program::~Program() = default;

void Program::Show(QWidget& window)
{
    TaskBarEntry& entry = m_parts->entry;
    entry.Own(window);
    switch (StartupShowState()) {
    case ShowState::Maximized:
        window.showMaximized();
        return;
    case ShowState::MinimizedInactive:
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        window.show();
        if (!entry.Minimize(false))
            window.showMinimized();
        return;
    case ShowState::Minimized:
        window.show();
        if (!entry.Minimize(true))
            window.showMinimized();
        return;
    case ShowState::Normal:
        break;
    }
    window.show();
}

} // namespace windetails
