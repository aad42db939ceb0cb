// SPDX-License-Identifier: MIT
// x11_close WINDOW-ID: asks an X11 window to close, as a window manager's close box does (a
// WM_DELETE_WINDOW message), on the display named by DISPLAY. Exits non-zero when it cannot.
#include "x11message.h"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: x11_close WINDOW-ID\n", stderr);
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const testing::Connection connection = testing::Connect("x11_close");
    if (xcb_connection_has_error(connection.get()))
        return 1;
    const uint32_t data[5] = {testing::Atom(connection.get(), "WM_DELETE_WINDOW"),
                              XCB_CURRENT_TIME};
    return testing::Send("x11_close", connection.get(), window,
                         testing::Atom(connection.get(), "WM_PROTOCOLS"), data, window,
                         XCB_EVENT_MASK_NO_EVENT);
}
