#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the Windows program's receiving costs under Wine: the CPU time of the program and of the
# Wine server while COM1 is open and the line is quiet, and while the simulated clock sends 960
# bytes a second (random bytes, the line's full rate), each over SECONDS (default 20); then how
# many of 150 replies paced at the line's rate, 60 ms apart, became their own whole line in
# order. Figures only. Needs the Windows build and the test prefix of scripts/windows.sh test
# (run it first).
#   bench/wine_receive.sh [SECONDS]
# with GLOWTICK_WINDOWS_CACHE and GLOWTICK_WINDOWS_BUILD as for scripts/windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
. tests/xserver.sh
seconds=${1:-20}
cache=${GLOWTICK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/glowtick-windows}
out=${GLOWTICK_WINDOWS_BUILD:-$top/build-windows}
exe=$out/glowtick-1.0-windows-x86_64/Glowtick.exe
sim=$out/host/sim/glowtick-sim
modemlines=$out/host/modemlines.so
for f in "$exe" "$sim" "$modemlines" "$cache/wine/.glowtick-ready"; do
    [ -e "$f" ] || fail "$f is missing: run scripts/windows.sh test first"
done
export WINEPREFIX=$cache/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
xvfb_pid= wm_pid= sim_pid= app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -f "$cache/ports/COM1"
    rm -rf "$work"
}
trap cleanup EXIT
start_xserver "$work"
start_window_manager "$work"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

start_sim() { # SIM OPTIONS...: the simulated clock behind COM1
    [ -n "$sim_pid" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
    "$sim" --port 1 "$@" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do grep -q '^COM1 is ' "$work/sim.out" && break; sleep 0.1; done
    ln -sfn "$(sed -n 's/^COM1 is \(.*\), linked as .*/\1/p' "$work/sim.out")" "$cache/ports/COM1"
}
# The CPU time, in clock ticks, of the program (its Wine process) and of the Wine server.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# This prefix's Wine server (other prefixes may have theirs).
server_pid() {
    local p
    for p in $(pgrep wineserver); do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$p" && return 0
    done
    return 1
}
measure() { # WHAT
    local app0 srv0 srv hz
    hz=$(getconf CLK_TCK)
    srv=$(server_pid)
    app0=$(ticks "$app_pid")
    srv0=$(ticks "$srv")
    sleep "$seconds"
    awk -v what="$1" -v app="$(($(ticks "$app_pid") - app0))" -v srv="$(($(ticks "$srv") - srv0))" \
        -v s="$seconds" -v hz="$hz" 'BEGIN {
            printf "%-28s program %5.1f%% CPU, Wine server %5.1f%% CPU (%d s)\n", what,
                100 * app / hz / s, 100 * srv / hz / s, s }'
}
open_port() {
    local id
    id=$(timeout 30 xdotool search --sync --onlyvisible --name "^${glowtick_caption}\$" | head -1)
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    xdotool mousemove --window "$id" 440 50 click 1 key ctrl+a type --delay 30 com1
    xdotool mousemove --window "$id" 456 80 click 1
    for _ in $(seq 100); do
        ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -qF -- "-> $(readlink "$cache/ports/COM1")" && return 0
        sleep 0.1
    done
    fail "COM1 did not open"
}

run() { # WHAT SIM_OPTIONS...: the program started afresh, COM1 opened, then measured
    local what=$1
    shift
    start_sim "$@"
    LANG=en_US.UTF-8 LD_PRELOAD=$modemlines wine "$exe" >"$work/app.out" 2>&1 &
    app_pid=$!
    open_port
    sleep 2
    measure "$what"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    wineserver -k 2>/dev/null || true
}
run "COM1 open, line quiet:" --silent
run "COM1 open, 960 bytes/s in:" --silent --noise 960

# Replies paced at the line's rate, close together: each should be a line of its own.
replies=150
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
mkfifo "$work/replies.in"
/usr/bin/python3 tests/windows/replies.py "$cache/ports/COM1" "$replies" 60 paced \
    <"$work/replies.in" >"$work/replies.out" 2>&1 &
sim_pid=$!
exec 4>"$work/replies.in"
for _ in $(seq 100); do grep -q '^ready ' "$work/replies.out" && break; sleep 0.1; done
LANG=en_US.UTF-8 LD_PRELOAD=$modemlines wine "$exe" >"$work/app.out" 2>&1 &
app_pid=$!
open_port
sleep 1
echo go >&4
for _ in $(seq 600); do grep -q '^sent' "$work/replies.out" && break; sleep 0.1; done
sleep 1
id=$(xdotool search --onlyvisible --name "^${glowtick_caption}\$" | head -1)
xdotool mousemove --window "$id" 170 130 click 1 key ctrl+a ctrl+c
sleep 0.5
timeout 5 xclip -o -selection clipboard | tr -d '\r' | sed 's/ ,    Sys Time:   <<    .*    >>$//' >"$work/log"
for ((i = 0; i < replies; i++)); do
    printf -v digits '%06d' $((i * 7919 % 1000000))
    echo "Nixie  Time   <<    ${digits:0:2}:${digits:2:2}:${digits:4:2}    >>"
done >"$work/wanted"
echo go >&4
printf '%-28s %d lines, %d of them a reply whole and in order\n' "$replies replies 60 ms apart:" \
    "$(wc -l <"$work/log")" "$(diff --unchanged-line-format='=%L' --old-line-format= --new-line-format= \
        "$work/wanted" "$work/log" | grep -c '^=' || true)"
