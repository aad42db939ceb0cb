// SPDX-License-Identifier: MIT
// Test tool for the window test under Wine (wine_link.sh), run in the same Wine prefix beside the
// program: what the system itself knows of a top-level window, found by its caption, and of the
// window that owns it (the program's task bar entry). Not part of the program.
//   glowtick_windowprobe CAPTION [minimize|restore-owner]
// prints one line of key=value pairs: the style bits that make the border and the title bar's
// boxes, the outer rectangle (GetWindowRect) and the client size, the desktop's size, and the
// owner's caption, visibility, minimized state, size and style bits. With "minimize" the window
// is first sent the minimize box's command, with "restore-owner" the owner the task bar's restore.
#include <windows.h>

#include <cstdio>
#include <string>

namespace
{

std::string Utf8(const wchar_t* text)
{
    char out[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, int(sizeof out) - 1, nullptr, nullptr);
    return out;
}

std::wstring Wide(const char* text)
{
    wchar_t out[512] = {};
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 511);
    return out;
}

int Bit(LONG_PTR value, LONG_PTR bit)
{
    return (value & bit) == bit ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: glowtick_windowprobe CAPTION [minimize|restore-owner]\n", stderr);
        return 2;
    }
    const HWND window = FindWindowW(nullptr, Wide(argv[1]).c_str());
    if (window == nullptr) {
        std::printf("found=0\n");
        return 1;
    }
    const HWND owner = GetWindow(window, GW_OWNER);
    const std::string action = argc > 2 ? argv[2] : "";
    if (action == "minimize")
        SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (action == "restore-owner" && owner != nullptr)
        SendMessageW(owner, WM_SYSCOMMAND, SC_RESTORE, 0);

    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    RECT outer{};
    RECT client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    std::printf("found=1 thickframe=%d dlgframe=%d border=%d maximizebox=%d minimizebox=%d "
                "sysmenu=%d appwindow=%d toolwindow=%d visible=%d iconic=%d zoomed=%d "
                "outer=%ld,%ld,%ld,%ld client=%ldx%ld desktop=%dx%d",
                Bit(style, WS_THICKFRAME), Bit(style, WS_DLGFRAME), Bit(style, WS_BORDER),
                Bit(style, WS_MAXIMIZEBOX), Bit(style, WS_MINIMIZEBOX), Bit(style, WS_SYSMENU),
                Bit(exStyle, WS_EX_APPWINDOW), Bit(exStyle, WS_EX_TOOLWINDOW),
                IsWindowVisible(window) ? 1 : 0, IsIconic(window) ? 1 : 0, IsZoomed(window) ? 1 : 0,
                outer.left, outer.top, outer.right, outer.bottom, client.right, client.bottom,
                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    if (owner != nullptr) {
        wchar_t title[256] = {};
        GetWindowTextW(owner, title, 255);
        RECT rect{};
        GetWindowRect(owner, &rect);
        const LONG_PTR ownerEx = GetWindowLongPtrW(owner, GWL_EXSTYLE);
        std::printf(" owner=1 owner-title=[%s] owner-visible=%d owner-iconic=%d owner-size=%ldx%ld "
                    "owner-toolwindow=%d owner-owned=%d active-is-window=%d",
                    Utf8(title).c_str(), IsWindowVisible(owner) ? 1 : 0, IsIconic(owner) ? 1 : 0,
                    rect.right - rect.left, rect.bottom - rect.top, Bit(ownerEx, WS_EX_TOOLWINDOW),
                    GetWindow(owner, GW_OWNER) != nullptr ? 1 : 0,
                    GetForegroundWindow() == window ? 1 : 0);
    } else {
        std::printf(" owner=0");
    }
    std::printf("\n");
    return 0;
}
