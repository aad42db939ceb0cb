# SPDX-License-Identifier: MIT
# Shared by the real-window tests (sourced by bash): failing with a message, an X server of the
# test's own, and finding the program's window in it.

glowtick_caption=' Glowtick 1.0 - by Ambervane'

# fail MESSAGE...: ends the test, saying why.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# start_xserver WORK: starts Xvfb (1280 x 1024, 24 bits, no window manager) on a display number
# the server chooses itself, so tests running side by side never collide; its log and a fifo go
# into the folder WORK. Sets xvfb_pid (the caller's cleanup stops it) and exports DISPLAY, with
# no other display left for Qt to choose. -noreset: by default the server resets whenever its
# last client leaves, closing every connection still being set up and clearing the root window's
# properties; a short-lived client (xdotool, xprop, the accessibility library reading the bus's
# address) leaving just as the program connects would then end the program with "could not
# connect to display", which a loaded machine makes likely.
start_xserver() {
    local work=$1 display
    mkfifo "$work/displayfd"
    Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp \
        3>"$work/displayfd" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    read -r -t 20 display <"$work/displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$display"
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# find_window: prints the id of the program's main window, waiting up to 20 s for it to be mapped.
find_window() {
    timeout 20 xdotool search --sync --name "^${glowtick_caption}\$" | head -1
}

# start_window_manager WORK [CONFIG]: starts openbox on the test's X server, with its defaults or
# the configuration file CONFIG, and waits until it manages windows; sets wm_pid (the caller's
# cleanup stops it). Openbox announces itself on the root window before it handles requests: its
# work area comes last, and a moment more lets its event loop start.
start_window_manager() {
    local work=$1 config=${2:-/dev/null}
    openbox --sm-disable --config-file "$config" >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    local tries=0
    until xprop -root _NET_WORKAREA 2>/dev/null | grep -q CARDINAL; do
        tries=$((tries + 1))
        ((tries < 400)) || fail "openbox did not start: $(cat "$work/openbox.log")"
        sleep 0.05
    done
    sleep 0.5
}
