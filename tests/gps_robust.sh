#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# glowtick-gps when its port goes away and comes back, and when it is asked to end: the real
# program against the simulated GPS clock (glowtick-sim --gps) on a pseudo-terminal that hangs
# up 3 s after the start and comes back as a new device 5 s later. It says so once, tries again
# at its calm pace without spinning (its CPU time over the run), sends again once the port is
# back, every second once; SIGINT ends it with status 130 and its lock file removed.
#   gps_robust.sh GLOWTICK_GPS GLOWTICK_SIM
set -euo pipefail
gps=$1
sim=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime GLOWTICK_LOCK_DIR=$work/lock
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$GLOWTICK_LOCK_DIR"

"$sim" --gps --port 1 --hangup-after-seconds 3 --come-back 5000 --arrivals "$work/arrivals" \
    >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^COM1 is ' "$work/sim.out" && break; sleep 0.05; done
"$gps" --port COM1 --force --sentences ZDA >"$work/gps.out" 2>"$work/gps.err" &
gps_pid=$!
pids+=($gps_pid)
sleep 14
ls "$GLOWTICK_LOCK_DIR" | grep -q . || fail "no lock file while the port is open"
ticks=$(awk '{print $14 + $15}' "/proc/$gps_pid/stat")
kill -INT "$gps_pid"
status=0
wait "$gps_pid" || status=$?
[ "$status" -eq 130 ] || fail "status $status on SIGINT, not 130"
! ls "$GLOWTICK_LOCK_DIR" | grep -q . || fail "the lock file was left: $(ls "$GLOWTICK_LOCK_DIR")"

[ "$(grep -c 'COM1 went away: the device hung up or was unplugged. Trying again every 2 s.' "$work/gps.err")" -eq 1 ] ||
    fail "the hang-up not told once: $(cat "$work/gps.err")"
# While the link is gone, the port is not found: told once, however many tries.
[ "$(grep -c 'Specified device not found (COM1). Trying again every 2 s.' "$work/gps.err")" -le 1 ] ||
    fail "the same reason told more than once: $(cat "$work/gps.err")"
[ "$(grep -c '^glowtick-gps: COM1: sending GPZDA at 9600 bit/s' "$work/gps.out")" -eq 2 ] ||
    fail "not sending again once the port was back: $(cat "$work/gps.out")"
# Sentences before the hang-up and after the return, each second at most once.
python3 - "$work/arrivals" <<'PY'
import sys
seconds = [line.split()[1].split(",")[1][:6] for line in open(sys.argv[1])]
if len(seconds) != len(set(seconds)):
    sys.exit(f"FAIL: a second sent twice: {seconds}")
if len(seconds) < 6:
    sys.exit(f"FAIL: too few seconds around the hang-up: {seconds}")
print(f"{len(seconds)} seconds sent around the hang-up, none twice")
PY
# No busy loop while the port was gone: well under a second of CPU over the 14 s.
[ "$ticks" -lt "$(($(getconf CLK_TCK) / 2))" ] || fail "$ticks clock ticks of CPU in 14 s"
echo "PASS"
