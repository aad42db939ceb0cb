#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole job in the real program: glowtick in an X server of its own, the simulated clock
# linked as COM3 in a private device folder, and a person's mouse and keyboard (xdotool): choose
# COM3 by typing, Open Com, Read Nixie, Sync Nixie, read the log back through the clipboard
# (select all, copy), Close Com, close the window. The log is compared line by line, and what
# the clock received byte for byte.
#   real_link.sh GLOWTICK GLOWTICK_SIM X11_CLOSE
set -euo pipefail
. "$(dirname "$0")/xserver.sh"
glowtick=$1
sim=$2
x11_close=$3

# Fixed texts for the computer's time and date: the C locale writes HH:MM:SS and "d Mon yyyy".
export LC_ALL=C
unset LANG LANGUAGE LC_TIME
offset=-317

work=$(mktemp -d)
xvfb_pid=
app_pid=
sim_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 50 ms until it succeeds; fails after
# SECONDS, naming WHAT and whether a failure box has come up meanwhile.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if ((SECONDS >= deadline)); then
            local box=
            xdotool search --name '^Glowtick$' >/dev/null 2>&1 && box=" (a failure box is showing)"
            fail "timed out waiting for $what$box"
        fi
        sleep 0.05
    done
}

start_xserver "$work"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# A lock folder of the test's own in place of /run/lock.
export GLOWTICK_LOCK_DIR="$work/lock"
mkdir "$GLOWTICK_LOCK_DIR"

"$sim" --port 3 --offset "$offset" --record "$work/received" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
wait_for 10 "the simulated clock" grep -q '^COM3 is ' "$work/sim.out"
device=$(sed -n 's/^COM3 is \(.*\), linked as .*/\1/p' "$work/sim.out")
[ "$(readlink "$XDG_RUNTIME_DIR/glowtick/COM3")" = "$device" ] || fail "COM3 is not linked to $device"

"$glowtick" 2>"$work/glowtick.err" &
app_pid=$!
id=$(find_window) || fail "no window with the caption"
xdotool windowfocus --sync "$id"

# click X Y: a left click at X, Y of the window's client area. The server takes the move and the
# click in order, so there is nothing to wait for in between (and --sync would wait for a move
# that never comes when the pointer is there already).
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
open_button() { click 456 80; }
read_button() { click 456 104; }
sync_button() { click 456 128; }
# The log box's text as the clipboard gets it from select all and copy.
read_log() {
    click 170 130
    xdotool key ctrl+a ctrl+c
    timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}
log_lines() { local log; log=$(read_log); [ -z "$log" ] && echo 0 || wc -l <<<"$log"; }
log_has() { [ "$(log_lines)" -ge "$1" ]; }
received() { cat "$work/received"; }
clock_received() { [ "$(received)" = "$1" ]; }
# (grep reads to the end here, not -q: under pipefail an early exit would fail the writer.)
holds_device() { ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -- "-> $device\$" >/dev/null; }
released() { ! holds_device; }
# The seconds from $1 to $2 (epoch seconds) written by `date` format $3, one a line.
moments() {
    local t
    for ((t = $1; t <= $2; t++)); do date -d "@$t" "+$3"; done
}
seconds_of_day() { IFS=: read -r h m s <<<"$1"; echo $((10#$h * 3600 + 10#$m * 60 + 10#$s)); }

# Choose COM3 by typing over the whole text of the port choice, then open it.
click 440 50
xdotool key ctrl+a
xdotool type --delay 20 com3
open_button
wait_for 10 "the port to be opened" holds_device
# While open, the port carries the program's lock for other serial programs to see.
lock_file="$GLOWTICK_LOCK_DIR/LCK..$(sed 's|^/dev/||; s|/|_|g' <<<"$device")"
[ "$(cat "$lock_file" 2>/dev/null)" = "$(printf '%10d' "$app_pid")" ] ||
    fail "no lock of the program's in $lock_file: $(ls -l "$GLOWTICK_LOCK_DIR")"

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

# The log, line by line.
mapfile -t lines <<<"$(read_log)"
[ "${#lines[@]}" -eq 2 ] || fail "the log has ${#lines[@]} lines: $(printf '[%s]' "${lines[@]}")"
time_line='^Nixie  Time   <<    ([0-9]{2}:[0-9]{2}:[0-9]{2})    >> ,    Sys Time:   <<    ([0-9]{2}:[0-9]{2}:[0-9]{2})    >>$'
[[ ${lines[0]} =~ $time_line ]] || fail "not a time line: [${lines[0]}]"
clock_time=${BASH_REMATCH[1]}
sys_time=${BASH_REMATCH[2]}
moments "$read_from" "$read_to" %T | grep -x "$sys_time" >/dev/null ||
    fail "Sys Time $sys_time is not the computer's time (from $(date -d "@$read_from" +%T))"
# The clock runs 317 s slow; its reply is a moment older than the line, so one more second may
# have passed on the computer.
behind=$((($(seconds_of_day "$sys_time") - $(seconds_of_day "$clock_time") + 86400) % 86400))
[ "$behind" -eq $((-offset)) ] || [ "$behind" -eq $((-offset + 1)) ] ||
    fail "the clock shows $clock_time, $behind s behind the computer's $sys_time, not $((-offset)) s"
[ "${lines[1]}" = '---------------  Nixie Clock Syncronization Succesfull -----------------' ] ||
    fail "not the acknowledgement line: [${lines[1]}]"

# What the clock received: "b", then the sync command with the time and date of the click.
got=$(received)
[ "$(stat -c %s "$work/received")" -eq "${#got}" ] || fail "the clock received line ends: $(od -c "$work/received")"
matched=
while read -r moment; do
    [ "$got" = "bx${moment}y" ] && matched=1
done < <(moments "$sync_from" "$sync_to" '%H:%M:%S,%-d %b %Y')
[ -n "$matched" ] || fail "the clock received [$got], not b and the sync command for $(date -d "@$sync_from" '+%H:%M:%S,%-d %b %Y')"

# Close Com lets go of the device; the window then closes as a close box does, with exit code 0,
# and the simulated clock runs on until it is stopped.
open_button
wait_for 10 "the port to be closed" released
[ ! -e "$lock_file" ] || fail "the lock stayed behind after Close Com"
"$x11_close" "$id" || fail "could not ask the window to close"
timeout 20 tail --pid="$app_pid" -f /dev/null || fail "glowtick did not end after closing"
rc=0
wait "$app_pid" || rc=$?
app_pid=
[ "$rc" -eq 0 ] || fail "glowtick ended with exit code $rc: $(cat "$work/glowtick.err")"
[ ! -s "$work/glowtick.err" ] || echo "glowtick said: $(cat "$work/glowtick.err")"
kill -0 "$sim_pid" || fail "the simulated clock ended with the window"
kill "$sim_pid"
wait "$sim_pid" || fail "the simulated clock ended badly: $(cat "$work/sim.err")"
sim_pid=
[ ! -e "$XDG_RUNTIME_DIR/glowtick/COM3" ] || fail "the COM3 link stayed behind"
echo "ok: COM3 opened, read ($clock_time against $sys_time), synced ($got), closed"
