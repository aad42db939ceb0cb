// SPDX-License-Identifier: MIT
// What the small X11 tools of the real-window tests share (x11_close, x11_state): a connection to
// the display named by DISPLAY, atoms by name, and one client message sent and confirmed.
#pragma once

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace testing
{

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// The display named by DISPLAY; says so on stderr (as `tool`) when it cannot be reached.
inline Connection Connect(const char* tool)
{
    Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        std::fprintf(stderr, "%s: cannot reach the display\n", tool);
    return connection;
}

inline xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A client message of 32-bit data about `window` of type `type`, sent to `to` with `mask`; the
// exit status for the tool: 0 once the server has taken it, 1 when it refused.
inline int Send(const char* tool, xcb_connection_t* connection, xcb_window_t window,
                xcb_atom_t type, const uint32_t (&data)[5], xcb_window_t to, uint32_t mask)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::memcpy(message.data.data32, data, sizeof data);
    const xcb_void_cookie_t sent =
        xcb_send_event_checked(connection, 0, to, mask, reinterpret_cast<const char*>(&message));
    // Waits for the server's answer: a connection closed right after a request may lose it.
    const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(connection, sent), &std::free);
    if (error) {
        std::fprintf(stderr, "%s: the server refused (error %d)\n", tool, error->error_code);
        return 1;
    }
    return 0;
}

} // namespace testing
