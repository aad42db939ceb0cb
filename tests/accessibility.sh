#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program as a screen reader finds it: in an X server of its own (Xvfb) and a session
# bus of its own (dbus-run-session) with the accessibility bus and its registry
# (at-spi-bus-launcher, at-spi2-registryd), beside the simulated clock on a pseudo-terminal
# linked as COM1; atspi_tree.py reads and drives the window through the accessibility tree.
#   accessibility.sh GLOWTICK GLOWTICK_SIM
set -euo pipefail
here=$(dirname "$(realpath "$0")")
. "$here/xserver.sh"
glowtick=$1
sim=$2

launcher=
for dir in /usr/libexec /usr/lib/at-spi2-core; do
    [ -x "$dir/at-spi-bus-launcher" ] && launcher=$dir/at-spi-bus-launcher && break
done
[ -n "$launcher" ] || { echo "SKIP: at-spi-bus-launcher is missing (scripts/deps.sh test)"; exit 77; }
command -v dbus-run-session >/dev/null || { echo "SKIP: dbus-run-session is missing"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is missing"; exit 77; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export GLOWTICK_LOCK_DIR=$work/lock
mkdir "$GLOWTICK_LOCK_DIR"
start_xserver "$work"

# Inside the private session bus: the accessibility bus at once (rather than when the first
# program asks for it), the simulated clock, the program with its accessibility always on (no
# desktop setting here turns it on), and the reader.
export launcher glowtick sim work caption=$glowtick_caption here
# shellcheck disable=SC2016
dbus-run-session -- bash -c '
    set -euo pipefail
    pids=()
    trap '\''kill "${pids[@]}" 2>/dev/null || true'\'' EXIT
    "$launcher" --launch-immediately >"$work/launcher.log" 2>&1 &
    pids+=($!)
    "$sim" --port 1 >"$work/sim.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do grep -q "^COM1 is " "$work/sim.out" && break; sleep 0.05; done
    grep -q "^COM1 is " "$work/sim.out" || { echo "FAIL: glowtick-sim: $(cat "$work/sim.out")" >&2; exit 1; }
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$glowtick" 2>"$work/app.err" &
    pids+=($!)
    app=$!
    rc=0
    /usr/bin/python3 "$here/atspi_tree.py" "$caption" || rc=$?
    kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended: $(cat "$work/app.err")" >&2; exit 1; }
    exit "$rc"
' 2> >(grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' >&2)
