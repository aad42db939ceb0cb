// SPDX-License-Identifier: MIT
#include "app/wmframe.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>

#ifndef GLOWTICK_HAVE_XCB

// Built without the xcb headers: the window is placed by its client size alone.
QMargins FrameBeforeMapping(QWidget&)
{
    return {};
}

void RefreshFrame(QWidget&) {}

#else

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace
{

// How long a window manager that says it answers the request may take to do so.
constexpr int kAnswerMs = 500;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of `property` on `window`, at most `count`; empty when it is not set.
QList<uint32_t> Cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                          xcb_atom_t type, uint32_t count)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, count), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QList<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// Whether a live EWMH window manager runs on `root` and answers _NET_REQUEST_FRAME_EXTENTS. Its
// check window names itself; a _NET_SUPPORTED left behind by a window manager that has gone
// does not count.
bool AnswersFrameRequests(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t request)
{
    const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const QList<uint32_t> wm = Cardinals(connection, root, check, XCB_ATOM_WINDOW, 1);
    if (wm.size() != 1 || Cardinals(connection, wm[0], check, XCB_ATOM_WINDOW, 1) != wm)
        return false;
    const QList<uint32_t> supported =
        Cardinals(connection, root, Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
    return supported.contains(request);
}

} // namespace

QMargins FrameBeforeMapping(QWidget& window)
{
    // The offscreen platform offers the same interface without an X connection of its own.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr || xcb_connection_has_error(connection) != 0)
        return {};
    const auto id = xcb_window_t(window.winId());
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
    if (!tree)
        return {};
    const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || !AnswersFrameRequests(connection, tree->root, request))
        return {};

    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = id;
    ask.type = request;
    xcb_send_event(connection, 0, tree->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(connection);

    // The answer is a property change, and Qt's own event reader takes the events of its
    // connection; so look at the property itself until it is there. A window manager answers
    // within a round trip or two.
    const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
    const QDeadlineTimer deadline(kAnswerMs);
    for (;;) {
        const QList<uint32_t> frame =
            Cardinals(connection, id, extents, XCB_ATOM_CARDINAL, 4); // left, right, top, bottom
        if (frame.size() == 4) {
            const qreal ratio = window.devicePixelRatioF();
            const auto pixels = [&](uint32_t value) { return qRound(qreal(value) / ratio); };
            return QMargins(pixels(frame[0]), pixels(frame[2]), pixels(frame[1]), pixels(frame[3]));
        }
        if (deadline.hasExpired())
            return {};
        QThread::msleep(2);
    }
}

void RefreshFrame(QWidget& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr || xcb_connection_has_error(connection) != 0)
        return;
    const auto id = xcb_window_t(window.winId());
    const xcb_atom_t hints = Atom(connection, "_MOTIF_WM_HINTS");
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, hints, XCB_ATOM_ANY, 0, 5), nullptr));
    if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, hints, reply->type, 32,
                        uint32_t(xcb_get_property_value_length(reply.get()) / 4),
                        xcb_get_property_value(reply.get()));
    xcb_flush(connection);
}

#endif // GLOWTICK_HAVE_XCB
