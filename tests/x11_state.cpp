// SPDX-License-Identifier: MIT
// x11_state WINDOW-ID add|remove: asks the window manager to maximize an X11 window or to restore
// it, as its title bar's maximize and restore boxes do (a _NET_WM_STATE message for both
// _NET_WM_STATE_MAXIMIZED_VERT and _HORZ to the root window), on the display named by DISPLAY.
// Exits non-zero when it cannot.
#include "x11message.h"

int main(int argc, char* argv[])
{
    const bool add = argc == 3 && std::strcmp(argv[2], "add") == 0;
    if (argc != 3 || (!add && std::strcmp(argv[2], "remove") != 0)) {
        std::fputs("usage: x11_state WINDOW-ID add|remove\n", stderr);
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const testing::Connection connection = testing::Connect("x11_state");
    if (xcb_connection_has_error(connection.get()))
        return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    const uint32_t data[5] = {
        add ? 1u : 0u, // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
        testing::Atom(connection.get(), "_NET_WM_STATE_MAXIMIZED_VERT"),
        testing::Atom(connection.get(), "_NET_WM_STATE_MAXIMIZED_HORZ"),
        2, // from a pager or a user's tool
    };
    return testing::Send("x11_state", connection.get(), window,
                         testing::Atom(connection.get(), "_NET_WM_STATE"), data, root,
                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
}
