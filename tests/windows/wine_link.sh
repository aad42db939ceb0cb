#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program's whole job under Wine, in an X server of its own with a window manager:
# Wine's COM1 is a link to the pseudo-terminal where the simulated clock (the Linux glowtick-sim)
# answers, with the modem-line library preloaded into Wine (a pty has no modem lines). First
# glowtick-sync reads and sets the clock, and LINE_READS asks it 2000 times, receiving as
# glowtick-sync does, and a second clock on COM3 500 times, its bytes paced. For each
# of two regions (de-DE, en-US): choose COM1 by typing, Open Com, Read Nixie, Sync Nixie, read the
# log back through the clipboard; the log is compared line by line and what the clock received
# byte for byte. Then COM2, with nothing behind it, and COM1 while another Glowtick holds it: the
# failure boxes' texts, copied with Ctrl+C as Windows message boxes allow. The window itself as
# the system knows it (WINDOW_PROBE, a Windows program run beside it) and as the window manager
# and a task bar see it: a fixed single border without a maximize box, placed by its outer size,
# and the task bar's entry the application's title (the window is owned by the entry's window).
#   wine_link.sh GLOWTICK_EXE GLOWTICK_SIM MODEMLINES_SO WINDOW_PROBE LINE_READS
# with WINEPREFIX (COM1 mapped to $GLOWTICK_WINE_PORTS/COM1), LOCPATH (de_DE and en_US) and
# GLOWTICK_WINE_PORTS set, as scripts/windows.sh test does. With GLOWTICK_WINE_SCREENSHOT set to
# a file name, the screen after the first region's sync is saved there, the first failure box
# beside it (-box.png), and the screen of a failing wait (-failed.png).
set -euo pipefail
. "$(dirname "$0")/../xserver.sh"
exe=$(realpath "$1")
sim=$(realpath "$2")
modemlines=$(realpath "$3") # LD_PRELOAD takes it from any folder
window_probe=$(realpath "$4")
line_reads=$(realpath "$5")
: "${WINEPREFIX:?}" "${LOCPATH:?}" "${GLOWTICK_WINE_PORTS:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
offset=-317

work=$(mktemp -d)
xvfb_pid=
wm_pid=
sim_pid=
paced_pid=
apps=()
cleanup() {
    for pid in "${apps[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    [ -n "$paced_pid" ] && kill "$paced_pid" 2>/dev/null || true
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -f "$GLOWTICK_WINE_PORTS/COM1" "$GLOWTICK_WINE_PORTS/COM3"
    rm -rf "$work"
}
trap cleanup EXIT

why= # what a check last found wrong, for wait_for's failure
wait_for() { # SECONDS WHAT COMMAND...
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if ((SECONDS >= deadline)); then
            # The screen as it was, for whoever reads the failure.
            [ -n "${GLOWTICK_WINE_SCREENSHOT:-}" ] && import -window root "${GLOWTICK_WINE_SCREENSHOT%.png}-failed.png"
            fail "timed out waiting for $what${why:+ ($why)}"
        fi
        sleep 0.1
    done
}

start_xserver "$work"
start_window_manager "$work"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$sim" --port 1 --offset "$offset" --record "$work/received" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
wait_for 10 "the simulated clock" grep -q '^COM1 is ' "$work/sim.out"
device=$(sed -n 's/^COM1 is \(.*\), linked as .*/\1/p' "$work/sim.out")
ln -sfn "$device" "$GLOWTICK_WINE_PORTS/COM1"
export GLOWTICK_MODEM_LOG=$work/modem.log

# start_app REGION: starts Glowtick.exe under Wine in the region (e.g. de_DE); sets app_pid and id.
start_app() {
    local region=$1
    LANG=$region.UTF-8 LC_ALL=$region.UTF-8 LD_PRELOAD=$modemlines wine "$exe" \
        >>"$work/glowtick.out" 2>&1 &
    app_pid=$!
    apps+=("$app_pid")
    wait_for 30 "a new window with the caption under Wine" new_window
    windows+=("$id")
    # Wine maps COM1 as the prefix's registry says, never to the machine's own port.
    [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$GLOWTICK_WINE_PORTS/COM1" ] ||
        fail "Wine's com1 is $(readlink "$WINEPREFIX/dosdevices/com1"), not the test's link"
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
}
windows=()
# new_window: true when a window with the caption has been mapped that is none of `windows`; sets id.
# With "any", a window that is not shown (minimized) counts too.
new_window() {
    local w visible=--onlyvisible
    [ "${1:-}" = any ] && visible=
    for w in $(xdotool search $visible --name "^${glowtick_caption}\$" 2>/dev/null); do
        if ! printf '%s\n' "${windows[@]:-none}" | grep -qxF "$w"; then
            id=$w
            return 0
        fi
    done
    return 1
}

click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
open_button() { click 456 80; }
read_button() { click 456 104; }
sync_button() { click 456 128; }
choose() { # PORT: types the port's name over the port choice's text
    click 440 50
    xdotool key ctrl+a
    xdotool type --delay 30 "$1"
}
clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true; }
read_log() {
    click 170 130
    xdotool key ctrl+a ctrl+c
    sleep 0.3
    clipboard
}
log_lines() { local log; log=$(read_log); [ -z "$log" ] && echo 0 || wc -l <<<"$log"; }
log_has() { [ "$(log_lines)" -ge "$1" ]; }
received() { cat "$work/received" 2>/dev/null; }
clock_received() { [ "$(received)" = "$1" ]; }
# (grep reads to the end here, not -q: under pipefail an early exit would fail the writer.)
holds_device() { ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -F -- "-> $device" >/dev/null; }
# The failure box: captioned with the application's title, as the task bar entry's window is (a
# window of no size, 1 x 1 on X11), which is no box.
box() {
    local w
    for w in $(xdotool search --onlyvisible --name '^Glowtick$' 2>/dev/null); do
        xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' && continue
        echo "$w"
        return 0
    done
}
box_shown() { [ -n "$(box)" ]; }
# The failure box's text: Ctrl+C in a Windows message box copies caption, text and buttons between
# dashed lines; the text is the third part. The box is then dismissed with Enter.
box_text() {
    local b
    b=$(box)
    xdotool windowactivate --sync "$b" 2>/dev/null || xdotool windowfocus --sync "$b"
    if [ -n "${GLOWTICK_WINE_SCREENSHOT:-}" ] && [ ! -e "${GLOWTICK_WINE_SCREENSHOT%.png}-box.png" ]; then
        import -window root "${GLOWTICK_WINE_SCREENSHOT%.png}-box.png"
    fi
    echo -n | xclip -selection clipboard
    xdotool key ctrl+c
    sleep 0.5
    clipboard | awk '/^-+$/ { part++; next } part == 2'
    xdotool key Return
    wait_for 10 "the failure box to close" no_box
}
no_box() { [ -z "$(box)" ]; }
moments() { # FROM TO FORMAT: the seconds FROM..TO (epoch) written by date's FORMAT, one a line
    local t
    for ((t = $1; t <= $2; t++)); do LC_ALL=C date -d "@$t" "+$3"; done
}

# run_region REGION TIME_FORMAT DATE_FORMAT: the whole job in REGION, whose time and date texts
# `date` writes with the two formats.
# glowtick-sync.exe from the same folder: --read, then a sync on the second, each a record in the
# clock's history in the prefix's %LOCALAPPDATA%\glowtick (made afresh here).
sync_exe=$(dirname "$exe")/glowtick-sync.exe
run_sync() { LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 LD_PRELOAD=$modemlines timeout 30 wine "$sync_exe" --port COM1 "$@"; }
check_sync() {
    local out rc=0 history
    rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/glowtick
    # An ask that a loaded machine leaves unanswered in time is told on standard error, and the
    # read still stands.
    out=$(run_sync --read 2>"$work/sync.err" | tr -d "\r") || rc=$?
    [ "$rc" -eq 0 ] && [[ $out =~ ^"clock "[0-9:.]{12}", computer "[0-9:.]{12}": 31"[678]"."[0-9]{3,4}" s slow (±"[0-9.]+" ms; against true time "[^\)]+")"$ ]] ||
        fail "glowtick-sync --read gave $rc: [$out] [$(cat "$work/sync.err")]"
    grep -qvE '^glowtick-sync: the clock answered [0-9]+ of [0-9]+ asks'$'\r''?$' "$work/sync.err" &&
        fail "glowtick-sync --read said on standard error: [$(cat "$work/sync.err")]"
    echo "ok: glowtick-sync --read: [$out] $(tr -d '\r' <"$work/sync.err")"
    : >"$work/received"
    rc=0
    # The computer's own clock is not what this run is about (under Wine the time service's
    # state is most likely unknown, which sets the clock anyway; --force whatever it says).
    out=$(run_sync --force 2>&1 | tr -d "\r") || rc=$?
    [ "$rc" -eq 0 ] && [[ $out =~ ^"sent "(x[0-9:]+" "[AP]M,[0-9/]+y)", last byte left at ".*", acknowledged: k"("; set from an unsynchronized computer")?$ ]] ||
        fail "glowtick-sync gave $rc: [$out]"
    [ "$(received)" = "${BASH_REMATCH[1]}" ] || fail "glowtick-sync said ${BASH_REMATCH[1]}, the clock received [$(received)]"
    echo "ok: glowtick-sync: [$out]"
    # The history: the note and the two records, with Unix line ends (the file is written as bytes),
    # in COM%31.tsv: COM1.tsv would be the port itself.
    history=$(cat "$WINEPREFIX"/drive_c/users/*/AppData/Local/glowtick/COM%31.tsv 2>/dev/null) ||
        fail "no history in the prefix's %LOCALAPPDATA%\\glowtick: $(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/glowtick 2>&1)"
    [[ $history =~ ^"# glowtick-sync history of COM1: "[^$'\r\n']+$'\n'[0-9T:.-]+Z$'\t'-31[678]\.[0-9]{4}$'\t'[0-9.]+$'\t'read$'\t'[0-9.-]+$'\n'[0-9T:.-]+Z$'\t'-?[0-9.]+$'\t'[0-9.]+$'\t'sync$'\t'[0-9.-]+$ ]] ||
        fail "the history is [$history]"
    echo "ok: glowtick-sync's history: $(wc -l <<<"$history") lines"
}

# The window as the system knows it: probe [minimize|restore-owner] prints the probe's line; field
# NAME LINE one of its values.
probe() { wine "$window_probe" "$glowtick_caption" "$@" 2>/dev/null | tr -d '\r'; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }
expect_fields() { # LINE NAME=VALUE...: fails naming the first that differs
    local line=$1 pair
    shift
    for pair in "$@"; do
        [ "$(field "${pair%%=*}" "$line")" = "${pair#*=}" ] || fail "the window: ${pair%%=*} is [$(field "${pair%%=*}" "$line")], not [${pair#*=}]: $line"
    done
}
x_state() { xprop -id "$1" _NET_WM_STATE 2>/dev/null; }
# The names a task bar lists for Wine's programs (their windows' class is the program file's
# name): the managed windows that do not ask to be left out of it.
task_bar() {
    local w
    for w in $(xprop -root _NET_CLIENT_LIST | sed 's/.*#//; s/,/ /g'); do
        xprop -id "$w" WM_CLASS | grep -qi '\.exe"' || continue
        x_state "$w" | grep -q _NET_WM_STATE_SKIP_TASKBAR || xdotool getwindowname "$w"
    done
}
check_window() {
    local line entry
    line=$(probe)
    # A single fixed border (WS_CAPTION is WS_BORDER and WS_DLGFRAME) with no sizing frame; the
    # system menu, a minimize box, no maximize box.
    expect_fields "$line" found=1 thickframe=0 dlgframe=1 border=1 maximizebox=0 minimizebox=1 \
        sysmenu=1 client=572x270
    # Placed at the desktop's centre by its outer size.
    local outer desktop l t r b
    outer=$(field outer "$line")
    desktop=$(field desktop "$line")
    IFS=, read -r l t r b <<<"$outer"
    [ "$l" -eq $(((${desktop%x*} - (r - l)) / 2)) ] && [ "$t" -eq $(((${desktop#*x} - (b - t)) / 2)) ] ||
        fail "the window's outer rectangle $outer is not at the centre of the desktop $desktop"
    # Owned by the task bar entry: a window of no size captioned with the application's title;
    # the window itself asks for no entry of its own.
    expect_fields "$line" appwindow=0 toolwindow=0 owner=1 'owner-title=[Glowtick]' owner-visible=1 \
        owner-size=0x0 owner-toolwindow=0 owner-owned=0
    echo "ok: the window: fixed single border, no maximize box, outer $outer on $desktop, owned by [Glowtick]"
    # What the window manager and a task bar are told: no resizing nor maximizing offered; the
    # window left out of the task bar, which shows the entry's window, named with the title.
    local actions
    actions=$(xprop -id "$id" _NET_WM_ALLOWED_ACTIONS)
    ! grep -q -e _NET_WM_ACTION_RESIZE -e _NET_WM_ACTION_MAXIMIZE <<<"$actions" ||
        fail "the window manager offers to resize or maximize: $actions"
    x_state "$id" | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "the window asks for a task bar entry: $(x_state "$id")"
    entry=$(xprop -id "$id" WM_TRANSIENT_FOR | sed -n 's/.*# //p')
    [ -n "$entry" ] && [ "$(xdotool getwindowname "$entry")" = Glowtick ] ||
        fail "the window is not transient for the entry: $(xprop -id "$id" WM_TRANSIENT_FOR)"
    # (Only this program runs under Wine now.)
    local listed
    listed=$(task_bar | tr '\n' '|')
    [ "$listed" = "Glowtick|" ] || fail "the task bar lists [$listed]"
    echo "ok: the task bar lists [${listed%|}]; the window manager offers: $(sed 's/.*= //' <<<"$actions")"
    # The minimize box minimizes the entry, which hides the window; the entry restored (as a click
    # on it in the task bar does) shows the window again.
    xdotool windowminimize "$id"
    minimized() { line=$(probe); [ "$(field visible "$line")" = 0 ] && [ "$(field owner-iconic "$line")" = 1 ]; }
    wait_for 10 "the entry minimized and the window hidden" minimized
    x_state "$entry" | grep -q _NET_WM_STATE_HIDDEN || fail "the entry is not minimized for the window manager: $(x_state "$entry")"
    xdotool windowactivate "$entry" 2>/dev/null || probe restore-owner >/dev/null
    restored() { line=$(probe); [ "$(field visible "$line")" = 1 ] && [ "$(field owner-iconic "$line")" = 0 ]; }
    wait_for 10 "the window shown again" restored
    wait_for 10 "the window mapped again" bash -c "xwininfo -id $id | grep -q IsViewable"
    echo "ok: minimized with the entry and shown again: $line"
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
}

run_region() {
    local region=$1 time_format=$2 date_format=$3
    : >"$work/received"
    : >"$work/modem.log"
    start_app "$region"
    if [ -z "${window_checked:-}" ]; then
        check_window
        window_checked=1
    fi
    choose com1
    open_button
    wait_for 15 "the port to be opened" holds_device
    box_shown && fail "opening COM1 failed: $(box_text)"

    local read_from read_to sync_from sync_to
    read_from=$(date +%s)
    read_button
    wait_for 10 '"b" at the clock' clock_received b
    wait_for 10 "the time line" log_has 1
    read_to=$(date +%s)
    sync_from=$(date +%s)
    sync_button
    wait_for 10 "the sync command at the clock" grep -q 'y$' "$work/received"
    sync_to=$(date +%s)
    wait_for 10 "the acknowledgement line" log_has 2
    if [ -n "${GLOWTICK_WINE_SCREENSHOT:-}" ] && [ ! -e "$GLOWTICK_WINE_SCREENSHOT" ]; then
        click 170 130
        import -window root "$GLOWTICK_WINE_SCREENSHOT"
    fi

    mapfile -t lines <<<"$(read_log)"
    [ "${#lines[@]}" -eq 2 ] || fail "$region: the log has ${#lines[@]} lines: $(printf '[%s]' "${lines[@]}")"
    local time_line='^Nixie  Time   <<    ([0-9]{2}:[0-9]{2}:[0-9]{2})    >> ,    Sys Time:   <<    (.*)    >>$'
    [[ ${lines[0]} =~ $time_line ]] || fail "$region: not a time line: [${lines[0]}]"
    local sys_time=${BASH_REMATCH[2]}
    moments "$read_from" "$read_to" "$time_format" | grep -xF -- "$sys_time" >/dev/null ||
        fail "$region: Sys Time [$sys_time] is not the computer's time in $time_format"
    [ "${lines[1]}" = '---------------  Nixie Clock Syncronization Succesfull -----------------' ] ||
        fail "$region: not the acknowledgement line: [${lines[1]}]"

    local got matched=
    got=$(received)
    [ "$(stat -c %s "$work/received")" -eq "${#got}" ] || fail "$region: line ends at the clock: $(od -c "$work/received")"
    while read -r moment; do
        [ "$got" = "bx${moment}y" ] && matched=1
    done < <(moments "$sync_from" "$sync_to" "$time_format,$date_format")
    [ -n "$matched" ] || fail "$region: the clock received [$got], not b and the sync command in $time_format,$date_format"
    # DTR and RTS were never raised.
    ! grep -q -e 'DTR=1' -e 'RTS=1' "$work/modem.log" || fail "$region: a modem line was raised: $(sort -u "$work/modem.log")"
    echo "ok: $region: read ($sys_time), synced [$got]"
}

check_sync

# Each reply's bytes in the order they came: asks one after the other, received as glowtick-sync
# receives (a look at the line every quarter of a millisecond), each reply a whole time reply.
# Read beside the line's waiting read, the first byte of about one reply in 1,800 came after the
# rest ("234424b"): 2000 asks found it three times in four. Then 500 asks of a second clock
# whose adapter hands every byte over alone, at the line's pace.
line_reads() { # PORT_NUMBER ASKS WHAT
    local out
    out=$(WINEPATH="Z:$(dirname "$exe")" LD_PRELOAD=$modemlines timeout 120 wine "$line_reads" "$1" "$2" 2>/dev/null | tr -d "\r") ||
        fail "$3, asked one after the other: ${out:-no end within 120 s}"
    echo "ok: $3: $out, each whole"
}
line_reads 1 2000 "the simulated clock (an onboard UART's bursts)"
"$sim" --port 3 --offset "$offset" --adapter lowlatency >"$work/paced.out" 2>&1 &
paced_pid=$!
wait_for 10 "the second simulated clock" grep -q '^COM3 is ' "$work/paced.out"
ln -sfn "$(sed -n 's/^COM3 is \(.*\), linked as .*/\1/p' "$work/paced.out")" "$GLOWTICK_WINE_PORTS/COM3"
line_reads 3 500 "a clock whose bytes come alone, 1.04 ms apart"
kill "$paced_pid"
wait "$paced_pid" 2>/dev/null || true
paced_pid=
rm -f "$GLOWTICK_WINE_PORTS/COM3"
: >"$work/received"
# Wine 8's German short date is d.M.yyyy (Windows' own dd.MM.yyyy).
run_region de_DE '%H:%M:%S' '%-d.%-m.%Y'
# Close Com, then COM2: nothing behind it.
open_button
choose com2
open_button
wait_for 10 "the failure box for COM2" box_shown
# The box has no task bar button of its own either: the entry owns it.
listed=$(task_bar | tr '\n' '|')
[ "$listed" = "Glowtick|" ] || fail "with the failure box shown, the task bar lists [$listed]"
message=$(box_text)
[ "$message" = "Specified device not found (COM2)." ] || fail "COM2 gave [$message]"
echo "ok: COM2: [$message]"
# The window runs on: COM1 opens again and stays held for the next program.
choose com1
open_button
wait_for 10 "COM1 open again" holds_device
box_shown && fail "opening COM1 again failed: $(box_text)"

# A second Glowtick meets COM1 held by the first: the system's own error, in the standard form.
# Windows' serial drivers refuse a second opener (5, access denied); Wine 8 does not, so there the
# second program opens the port too, and the message cannot be seen.
start_app en_US
choose com1
open_button
box_or_held() { box_shown || holds_device; }
wait_for 10 "the failure box, or the port opened again" box_or_held
if box_shown; then
    message=$(box_text)
    [[ $message =~ ^"Can't open specified device COM1 (Error "([0-9]+)", "[^.]+[^.\ ]")"$ ]] ||
        fail "a held COM1 gave [$message]"
    echo "ok: COM1 held: [$message]"
else
    echo "skip: COM1 held: this Wine lets a second program open a port that another holds"
fi
for pid in "${apps[@]}"; do kill "$pid" 2>/dev/null || true; done
wait "${apps[@]}" 2>/dev/null || true
apps=()
windows=()

run_region en_US '%-I:%M:%S %p' '%-m/%-d/%Y'

# The device goes while the port is open (the simulated clock hangs up after its answer, as a
# pulled adapter's line does): the loss is told once, the program does not spin, and Close Com
# lets go of the device.
open_button
wait_for 10 "COM1 closed" bash -c "! ls -l /proc/$app_pid/fd 2>/dev/null | grep -qF -- '-> $device'"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
# Emptied here, before the clock starts: the background job's own redirection may come after the
# wait below has read the last clock's line.
: >"$work/sim.out"
"$sim" --port 1 --hangup-after-commands 1 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
wait_for 10 "the simulated clock again" grep -q '^COM1 is ' "$work/sim.out"
device=$(sed -n 's/^COM1 is \(.*\), linked as .*/\1/p' "$work/sim.out")
ln -sfn "$device" "$GLOWTICK_WINE_PORTS/COM1"
choose com1
open_button
wait_for 15 "the port to be opened" holds_device
read_button
wait_for 10 "the failure box for the lost line" box_shown
message=$(box_text)
[ "$message" = "Connection to COM1 lost: the device hung up or was unplugged. Close the port, and open it again once the device is back." ] ||
    fail "the lost line gave [$message]"
cpu() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
before=$(cpu)
sleep 2
spent=$(($(cpu) - before))
box_shown && fail "the loss was told twice"
((spent < 50)) || fail "the program spent $spent ticks of 2 s after the loss"
open_button
wait_for 10 "Close Com to let go of the device" bash -c "! ls -l /proc/$app_pid/fd 2>/dev/null | grep -qF -- '-> $device'"
echo "ok: line lost: [$message], told once, $spent ticks in 2 s, closed"

# Replies whose first byte comes alone, 400 ms apart: the line's wait takes the first byte, the
# reads the rest; every reply is its own line, whole and in order.
kill "$sim_pid" 2>/dev/null || true # the clock that hung up may have ended already
wait "$sim_pid" 2>/dev/null || true
sim_pid=
replies=25
mkfifo "$work/replies.in"
/usr/bin/python3 "$(dirname "$0")/replies.py" "$GLOWTICK_WINE_PORTS/COM1" "$replies" \
    <"$work/replies.in" >"$work/replies.out" 2>&1 &
sim_pid=$!
exec 4>"$work/replies.in"
wait_for 10 "the replying clock" grep -q '^ready ' "$work/replies.out"
device=$(sed -n 's/^ready //p' "$work/replies.out")
choose com1
open_button
wait_for 15 "the port to be opened" holds_device
echo go >&4
wait_for 60 "the replies sent" grep -q '^sent' "$work/replies.out"
wait_for 10 "a line for each reply" log_has "$replies"
wanted=$(for ((i = 0; i < replies; i++)); do
    printf -v digits '%06d' $((i * 7919 % 1000000))
    echo "Nixie  Time   <<    ${digits:0:2}:${digits:2:2}:${digits:4:2}    >>"
done)
got=$(read_log | sed 's/ ,    Sys Time:   <<    .*    >>$//')
[ "$got" = "$wanted" ] || fail "the trickled replies: $(diff <(echo "$wanted") <(echo "$got") | head -20)"
echo go >&4
exec 4>&-
open_button
echo "ok: $replies replies, each first byte alone: each its own line, whole and in order"

# Started with a show request (a shortcut set to "Maximized" or "Minimized": STARTUPINFO), the
# window starts so.
for pid in "${apps[@]}"; do kill "$pid" 2>/dev/null || true; done
wait "${apps[@]}" 2>/dev/null || true
apps=()
shown_as() { # HOW CHECK: started with `start HOW`, the window (its id in `id`) passes CHECK
    windows=()
    (cd "$(dirname "$exe")" && wine start "$1" "$(basename "$exe")") >>"$work/glowtick.out" 2>&1
    wait_for 30 "the window started with $1" new_window any
    wait_for 10 "the window started with $1 as asked" "$2"
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
    wait_for 10 "the window started with $1 to go" bash -c "! xdotool search --name '^${glowtick_caption}\$' >/dev/null"
}
# Maximized, with the window manager: owned by the task bar entry from the start, so that a task
# bar lists "Glowtick" alone. Wine makes an owned window a transient dialog for the window
# manager, and openbox maximizes no dialog: it answers the request with the state taken away and
# Wine restores the window, so the maximized state itself is checked without a window manager
# (maximized_unmanaged, below).
owned_alone() {
    local line
    line=$(probe)
    why="not owned by the entry: $line"
    [ "$(field owner-title "$line")" = "[Glowtick]" ] || return 1
    why="a task bar lists: $(task_bar | tr '\n' '|')"
    [ "$(task_bar)" = Glowtick ] || return 1
    why=
}
# Maximized as Wine itself makes it, with no window manager to overrule it: maximized for the
# system, owned by the entry, and told so to the X server (_NET_WM_STATE_MAXIMIZED_HORZ, and
# _NET_WM_STATE_SKIP_TASKBAR as an owned window). Wine leaves a maximized window that has no
# sizing frame at its size (so does a plain Win32 window of that style under Wine, with or
# without openbox): filling the work area is for Windows itself to show.
maximized_unmanaged() {
    local line
    line=$(probe)
    why="not maximized for the system: $line"
    [ "$(field zoomed "$line")" = 1 ] || return 1
    why="not owned by the entry: $line"
    [ "$(field owner-title "$line")" = "[Glowtick]" ] || return 1
    why="the X server is told: $(x_state "$id")"
    x_state "$id" | grep -q _NET_WM_STATE_MAXIMIZED_HORZ || return 1
    x_state "$id" | grep -q _NET_WM_STATE_SKIP_TASKBAR || return 1
    why=
}
# Minimized is the task bar entry minimized, the window hidden with it.
minimized_with_entry() {
    local line
    line=$(probe)
    [ "$(field visible "$line")" = 0 ] && [ "$(field owner-iconic "$line")" = 1 ]
}
shown_as /max owned_alone
shown_as /min minimized_with_entry
kill "$wm_pid" 2>/dev/null || true
wait "$wm_pid" 2>/dev/null || true
wm_pid=
shown_as /max maximized_unmanaged
echo "ok: started maximized (owned by the entry from the start: a task bar lists \"Glowtick\" alone; maximized as Wine makes it without a window manager) and minimized as asked"
echo "ok: the Windows window under Wine"
