#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program in an X server of its own (Xvfb, 1280 x 1024, no window manager): found by
# its caption, its client area 572 x 270 at the centre of the screen, fixed size, no maximize box,
# the application title on its class and icon name (also when the program file is CLOCKSET.EXE),
# closed as a close box does with exit code 0; and with no display it says so and ends. Then
# under a window manager (openbox): its frame, not its client area, at the centre, from the
# moment it appears. Started maximized (the window manager's rule), it covers the work area and a
# restore gives 572 x 270 at that same centred place; started minimized, it shows there too.
#   real_window.sh GLOWTICK X11_CLOSE X11_STATE
set -euo pipefail
. "$(dirname "$0")/xserver.sh"
glowtick=$1
x11_close=$2
x11_state=$3
caption=$glowtick_caption

work=$(mktemp -d)
xvfb_pid=
app_pid=
wm_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# With no display, a clear message and a non-zero exit rather than an abort.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$glowtick" 2>"$work/nodisplay.err"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "without a display the exit code is $rc, not 1"
grep -q "no display" "$work/nodisplay.err" || fail "without a display: $(cat "$work/nodisplay.err")"

start_xserver "$work"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export GLOWTICK_LOCK_DIR="$work/lock"
mkdir "$GLOWTICK_LOCK_DIR"

prop() { xprop -id "$1" "$2" | sed 's/^[^=]*= //'; }

# check PROGRAM TITLE: starts PROGRAM, checks its window, closes it.
check() {
    local program=$1 title=$2 id X Y WIDTH HEIGHT SCREEN WINDOW
    "$program" &
    app_pid=$!
    id=$(find_window) || fail "$program: no window with the caption"
    # The window is mapped with its final geometry before it is searchable, but give the
    # server a moment to settle its properties.
    sleep 0.5

    [ "$(prop "$id" _NET_WM_NAME)" = "\"$caption\"" ] || fail "_NET_WM_NAME: $(prop "$id" _NET_WM_NAME)"
    [ "$(prop "$id" WM_NAME)" = "\"$caption\"" ] || fail "WM_NAME: $(prop "$id" WM_NAME)"

    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "${WIDTH}x${HEIGHT}" = 572x270 ] || fail "client size ${WIDTH}x${HEIGHT}"
    # No window manager, so the outer size is the client size: (1280-572)/2, (1024-270)/2.
    [ "$X,$Y" = 354,377 ] || fail "position $X,$Y"

    local hints
    hints=$(xprop -id "$id" WM_NORMAL_HINTS)
    grep -q "minimum size: 572 by 270" <<<"$hints" || fail "minimum size: $hints"
    grep -q "maximum size: 572 by 270" <<<"$hints" || fail "maximum size: $hints"

    # Motif hints: flags, functions, decorations. Minimize yes, maximize no.
    local functions decorations
    IFS=', ' read -r _ functions decorations _ <<<"$(prop "$id" _MOTIF_WM_HINTS)"
    (((functions & 0x08) && !(functions & 0x10))) || fail "functions $functions"
    (((decorations & 0x20) && !(decorations & 0x40))) || fail "decorations $decorations"

    [ "$(prop "$id" WM_CLASS)" = "\"$(basename "$program")\", \"$title\"" ] ||
        fail "WM_CLASS: $(prop "$id" WM_CLASS)"
    [ "$(prop "$id" _NET_WM_ICON_NAME)" = "\"$title\"" ] ||
        fail "_NET_WM_ICON_NAME: $(prop "$id" _NET_WM_ICON_NAME)"
    local icon
    icon=$(xprop -id "$id" _NET_WM_ICON)
    grep -q "Icon (64 x 64)" <<<"$icon" || fail "no 64 x 64 window icon"

    close_program "$program" "$id"
    echo "ok: $program ($title)"
}

# close_program PROGRAM ID: closes the window as a close box does; PROGRAM must end with 0.
close_program() {
    "$x11_close" "$2" || fail "could not ask the window to close"
    local rc=0
    timeout 20 tail --pid="$app_pid" -f /dev/null || fail "$1 did not end after closing"
    wait "$app_pid" || rc=$?
    app_pid=
    [ "$rc" -eq 0 ] || fail "$1 ended with exit code $rc"
}

# client_origin ID: the client area's top-left corner on the screen, as "X,Y".
client_origin() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                             END {print x "," y}'
}

check "$glowtick" Glowtick
cp "$glowtick" "$work/CLOCKSET.EXE"
check "$work/CLOCKSET.EXE" Clockset

# Under a window manager the frame is centred by its outer size, and the window appears there
# at once: where it is when first visible is where it stays.
# Openbox's rules for the starts further down: a program file named maxstart starts maximized, one
# named minstart minimized (their windows' class is the application title, Maxstart, Minstart).
cat >"$work/openbox.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application class="Maxstart"><maximized>yes</maximized></application>
    <application class="Minstart"><iconic>yes</iconic></application>
  </applications>
</openbox_config>
EOF
start_window_manager "$work" "$work/openbox.xml"
"$glowtick" &
app_pid=$!
id=$(timeout 20 xdotool search --sync --onlyvisible --name "^${caption}\$" | head -1)
[ -n "$id" ] || fail "under openbox: no window with the caption"
first=$(client_origin "$id")
sleep 1
[ "$(client_origin "$id")" = "$first" ] || fail "under openbox: moved from $first to $(client_origin "$id")"
IFS=', ' read -r left right top bottom <<<"$(prop "$id" _NET_FRAME_EXTENTS)"
[ -n "$bottom" ] && ((top > 0)) || fail "under openbox: no frame ($(prop "$id" _NET_FRAME_EXTENTS))"
eval "$(xwininfo -id "$id" | awk '/Width/ {print "WIDTH=" $NF} /Height/ {print "HEIGHT=" $NF}')"
[ "${WIDTH}x${HEIGHT}" = 572x270 ] || fail "under openbox: client size ${WIDTH}x${HEIGHT}"
IFS=, read -r cx cy <<<"$first"
outer_w=$((572 + left + right)) outer_h=$((270 + top + bottom))
frame="$((cx - left)),$((cy - top))"
want="$(((1280 - outer_w) / 2)),$(((1024 - outer_h) / 2))"
[ "$frame" = "$want" ] || fail "under openbox: frame ${outer_w}x${outer_h} at $frame, not at $want"
close_program "$glowtick" "$id"
echo "ok: under openbox, frame ${outer_w}x${outer_h} at $frame"

# size ID: the client area's size, as "WIDTHxHEIGHT".
size() {
    xwininfo -id "$1" | awk '/Width/ {w = $NF} /Height/ {h = $NF} END {print w "x" h}'
}

# outer ID: the frame's place and size, as "X,Y WIDTHxHEIGHT".
outer() {
    local l r t b x y w h
    IFS=', ' read -r l r t b <<<"$(prop "$1" _NET_FRAME_EXTENTS)"
    IFS=, read -r x y <<<"$(client_origin "$1")"
    IFS=x read -r w h <<<"$(size "$1")"
    echo "$((x - l)),$((y - t)) $((w + l + r))x$((h + t + b))"
}

# settle ID WANT COMMAND [ARG]: waits up to 10 s until "COMMAND ID [ARG]" prints WANT.
settle() {
    local id=$1 want=$2 tries=0
    shift 2
    until [ "$("$1" "$id" "${@:2}")" = "$want" ]; do
        tries=$((tries + 1))
        ((tries < 200)) || return 1
        sleep 0.05
    done
}

# fixed ID: whether the window's size hints fix it at 572 x 270.
fixed() {
    local hints
    hints=$(xprop -id "$1" WM_NORMAL_HINTS)
    grep -q "minimum size: 572 by 270" <<<"$hints" && grep -q "maximum size: 572 by 270" <<<"$hints"
}

# Started maximized (openbox maximizes it before it first maps it): the frame covers the work
# area. A restore gives the normal size, fixed again, at the place of a normal start. (Openbox
# may keep the resize handle it drew for the maximized window below the restored one: 4 pixels
# of frame that resize nothing.)
IFS=', ' read -r wa_x wa_y wa_w wa_h _ <<<"$(xprop -root _NET_WORKAREA | sed 's/^[^=]*= //')"
cp "$glowtick" "$work/maxstart"
"$work/maxstart" &
app_pid=$!
id=$(timeout 20 xdotool search --sync --onlyvisible --name "^${caption}\$" | head -1)
[ -n "$id" ] || fail "started maximized: no window with the caption"
settle "$id" "$wa_x,$wa_y ${wa_w}x${wa_h}" outer ||
    fail "started maximized: frame $(outer "$id"), not the work area $wa_x,$wa_y ${wa_w}x${wa_h}"
state=$(prop "$id" _NET_WM_STATE)
grep -q _NET_WM_STATE_MAXIMIZED_VERT <<<"$state" && grep -q _NET_WM_STATE_MAXIMIZED_HORZ <<<"$state" ||
    fail "started maximized: state $state"
echo "ok: started maximized, client $(size "$id") at $(client_origin "$id")"

"$x11_state" "$id" remove || fail "could not ask for a restore"
settle "$id" 572x270 size || fail "restored: client size $(size "$id")"
settle "$id" "$first" client_origin || fail "restored: at $(client_origin "$id"), not at $first"
fixed "$id" || fail "restored: size hints $(xprop -id "$id" WM_NORMAL_HINTS)"
state=$(prop "$id" _NET_WM_STATE)
! grep -q MAXIMIZED <<<"$state" || fail "restored: state $state"
close_program "$work/maxstart" "$id"
echo "ok: restored from a maximized start, client 572x270 at $first"

# Started minimized: an icon at first; shown, the normal window at the centred place.
iconic() { xprop -id "$1" WM_STATE | awk '/window state/ {print $NF}'; }
cp "$glowtick" "$work/minstart"
"$work/minstart" &
app_pid=$!
id=$(find_window) || fail "started minimized: no window with the caption"
settle "$id" Iconic iconic || fail "started minimized: window state $(iconic "$id")"
xdotool windowactivate "$id" || fail "could not show the minimized window"
settle "$id" Normal iconic || fail "shown: window state $(iconic "$id")"
settle "$id" "$first" client_origin || fail "shown: at $(client_origin "$id"), not at $first"
[ "$(size "$id")" = 572x270 ] && fixed "$id" || fail "shown: client $(size "$id")"
close_program "$work/minstart" "$id"
echo "ok: started minimized, shown 572x270 at $first"
