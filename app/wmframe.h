// SPDX-License-Identifier: MIT
// The window manager's frame around a top-level window, known before the window is first mapped,
// so that the window can be placed by its outer size without a visible jump.
//
// On X11 a window manager adds its frame only when the window is mapped; until then Qt knows the
// client size alone. An EWMH window manager tells the frame beforehand when asked
// (_NET_REQUEST_FRAME_EXTENTS): it puts the extents it will use into the window's
// _NET_FRAME_EXTENTS property. Without a window manager there is no frame.
#pragma once

#include <QMargins>

class QWidget;

// The frame that the running window manager will put around `window` (a top-level widget that is
// not yet mapped; its native window is created if need be), in the widget's own pixels. Empty
// when there is none to know: not X11, no window manager, or one that does not answer the
// request (waited for at most half a second).
QMargins FrameBeforeMapping(QWidget& window);

// Asks the window manager to work out its frame around `window` (a mapped top-level widget) afresh
// from the window's hints as they are now: one that drew the frame of a resizable window (openbox:
// a resize handle) may keep it after the window's size is fixed again, until the window's Motif
// hints change; they are written again unchanged. (Openbox busy with a restore can still keep the
// handle.) Does nothing off X11 or when the window has no Motif hints.
void RefreshFrame(QWidget& window);
