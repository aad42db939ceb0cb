// SPDX-License-Identifier: MIT
// x11_state WINDOW-ID add|remove: asks the window manager to maximize an X11 window or to restore
// it, as its title bar's maximize and restore boxes do (a _NET_WM_STATE message for both
// _NET_WM_STATE_MAXIMIZED_VERT and _HORZ to the root window), on the display named by DISPLAY.
// Exits non-zero when it cannot.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

int main(int argc, char* argv[])
{
    const bool add = argc == 3 && std::strcmp(argv[2], "add") == 0;
    if (argc != 3 || (!add && std::strcmp(argv[2], "remove") != 0)) {
        std::fputs("usage: x11_state WINDOW-ID add|remove\n", stderr);
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) {
        std::fputs("x11_state: cannot reach the display\n", stderr);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(connection.get(), "_NET_WM_STATE");
    message.data.data32[0] = add ? 1 : 0; // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    message.data.data32[1] = Atom(connection.get(), "_NET_WM_STATE_MAXIMIZED_VERT");
    message.data.data32[2] = Atom(connection.get(), "_NET_WM_STATE_MAXIMIZED_HORZ");
    message.data.data32[3] = 2; // from a pager or a user's tool
    const xcb_void_cookie_t sent = xcb_send_event_checked(connection.get(), 0, root,
                                                          XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                                              XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                                          reinterpret_cast<const char*>(&message));
    // Waits for the server's answer: a connection closed right after a request may lose it.
    const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(connection.get(), sent), &std::free);
    if (error) {
        std::fprintf(stderr, "x11_state: the server refused (error %d)\n", error->error_code);
        return 1;
    }
    return 0;
}
