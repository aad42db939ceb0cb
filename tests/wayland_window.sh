#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program under a Wayland compositor of its own (weston's headless backend, no X server
# and no DISPLAY), as the compositor sees it: weston logs every request its clients make (its
# "proto" log scope), and the program's toplevel must carry the caption, the application id that
# names its desktop entry, a fixed size of 572 x 270 (smallest and largest size alike) and a
# buffer shown at that size. Once with the frame Qt draws itself (weston draws none), whose
# window geometry is the client area and the frame around it; once without it, as under a
# compositor that draws frames, where the window geometry and the buffer are the client area
# alone. Where the window appears is the compositor's choice. Ends with SIGTERM, as at log-out,
# with exit code 0.
#   wayland_window.sh GLOWTICK
set -euo pipefail
. "$(dirname "$0")/xserver.sh"
glowtick=$1
caption=$glowtick_caption
app_id=org.glowtick.Glowtick

work=$(mktemp -d)
weston_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export GLOWTICK_LOCK_DIR=$work/lock
mkdir "$GLOWTICK_LOCK_DIR"
unset DISPLAY QT_QPA_PLATFORM QT_WAYLAND_DISABLE_WINDOWDECORATION
export WAYLAND_DISPLAY=glowtick-test

log=$work/weston.log
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --width=1280 --height=1024 \
    --no-config --idle-time=0 --log="$log" --logger-scopes=log,proto >"$work/weston.out" 2>&1 &
weston_pid=$!
tries=0
until [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; do
    tries=$((tries + 1))
    ((tries < 400)) && kill -0 "$weston_pid" 2>/dev/null ||
        fail "weston did not start: $(cat "$work/weston.out" "$log" 2>/dev/null | tail -n 20)"
    sleep 0.05
done

# The log from line $from on: what the program under test asked for (its earlier runs, on the same
# compositor, come before).
from=1
since() { tail -n +"$from" "$log"; }

# requests CLIENT: the requests of one client, without the log's time stamps and client address.
requests() {
    { since | grep -F "client $1 rq " || true; } | sed 's/^.* rq //'
}

# check NAME FRAME [ENV...]: starts the program with the environment ENV, checks its toplevel,
# ends it. FRAME "none": the window geometry is the client area, 572 x 270; "own": it is the
# client area with the program's own frame round it, larger both ways (by a title bar's height at
# most).
check() {
    local name=$1 frame=$2 client= tries=0 toplevel surface buffer
    shift 2
    from=$(($(wc -l <"$log") + 1))
    env "$@" "$glowtick" 2>"$work/app.err" &
    app_pid=$!
    # Waits for the program's first buffer on its toplevel's surface.
    until [ -n "$client" ] && requests "$client" | grep -q "^wl_surface@$surface\.attach(wl_buffer@"; do
        tries=$((tries + 1))
        ((tries < 400)) || fail "$name: no window on the compositor: $(cat "$work/app.err")"
        kill -0 "$app_pid" 2>/dev/null || fail "$name: the program ended: $(cat "$work/app.err")"
        sleep 0.05
        client=$({ since | grep -F ".set_title(\"$caption\")" || true; } | sed -n 's/^.* client \(0x[0-9a-f]*\) rq .*/\1/p' | tail -n 1)
        [ -n "$client" ] || continue
        # The toplevel's xdg_surface, and the wl_surface it was made from.
        toplevel=$(requests "$client" | sed -n 's/^xdg_toplevel@\([0-9]*\)\.set_title(.*/\1/p' | tail -n 1)
        local xdg
        xdg=$(requests "$client" | sed -n "s/^xdg_surface@\([0-9]*\)\.get_toplevel(new id xdg_toplevel@$toplevel)/\1/p")
        surface=$(requests "$client" | sed -n "s/^xdg_wm_base@[0-9]*\.get_xdg_surface(new id xdg_surface@$xdg, wl_surface@\([0-9]*\))/\1/p")
        [ -n "$surface" ] || continue
    done
    sleep 0.3
    local all
    all=$(requests "$client")
    last() { { grep -F "$1" <<<"$all" || true; } | tail -n 1; }

    [ "$(last "xdg_toplevel@$toplevel.set_title(")" = "xdg_toplevel@$toplevel.set_title(\"$caption\")" ] ||
        fail "$name: caption: $(last "xdg_toplevel@$toplevel.set_title(")"
    [ "$(last "xdg_toplevel@$toplevel.set_app_id(")" = "xdg_toplevel@$toplevel.set_app_id(\"$app_id\")" ] ||
        fail "$name: application id: $(last "xdg_toplevel@$toplevel.set_app_id(")"
    [ "$(last "xdg_toplevel@$toplevel.set_min_size(")" = "xdg_toplevel@$toplevel.set_min_size(572, 270)" ] ||
        fail "$name: smallest size: $(last "xdg_toplevel@$toplevel.set_min_size(")"
    [ "$(last "xdg_toplevel@$toplevel.set_max_size(")" = "xdg_toplevel@$toplevel.set_max_size(572, 270)" ] ||
        fail "$name: largest size: $(last "xdg_toplevel@$toplevel.set_max_size(")"
    local geometry width height
    geometry=$(last "xdg_surface@$xdg.set_window_geometry(" | sed 's/^[^(]*(\(.*\))$/\1/')
    IFS=', ' read -r _ _ width height <<<"$geometry"
    case "$frame" in
        none) [ "${width}x${height}" = 572x270 ] || fail "$name: window geometry ($geometry), not 572 x 270" ;;
        own)
            ((width > 572 && width <= 572 + 40 && height > 270 && height <= 270 + 80)) ||
                fail "$name: window geometry ($geometry) is not 572 x 270 in a frame" ;;
    esac
    # The buffer last attached to the toplevel's surface: at least the window geometry.
    buffer=$(last "wl_surface@$surface.attach(" | sed -n 's/^.*(wl_buffer@\([0-9]*\),.*/\1/p')
    local size
    size=$(sed -n "s/^wl_shm_pool@[0-9]*\.create_buffer(new id wl_buffer@$buffer, [0-9]*, \([0-9]*\), \([0-9]*\),.*/\1 \2/p" <<<"$all" | tail -n 1)
    [ -n "$size" ] || fail "$name: no size for the buffer wl_buffer@$buffer"
    read -r bw bh <<<"$size"
    ((bw >= width && bh >= height)) || fail "$name: buffer ${bw}x${bh}, smaller than ${width}x${height}"

    kill -TERM "$app_pid"
    local rc=0
    timeout 20 tail --pid="$app_pid" -f /dev/null || fail "$name: did not end on SIGTERM"
    wait "$app_pid" || rc=$?
    app_pid=
    [ "$rc" -eq 0 ] || fail "$name: exit code $rc after SIGTERM: $(cat "$work/app.err")"
    echo "ok: $name, window geometry ${width}x${height}, buffer ${bw}x${bh}"
}

check "without a frame, as where the compositor draws it" none QT_WAYLAND_DISABLE_WINDOWDECORATION=1
check "in its own frame, as under weston" own
