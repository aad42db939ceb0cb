#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# glowtick-gps when its port goes away and comes back, and when it is asked to end: the real
# program against the simulated GPS clock (glowtick-sim --gps) on a pseudo-terminal that hangs
# up 4 s after its start and comes back as a new device 5 s later. It says so once, tries again
# at its calm pace without spinning (its CPU time over the run), sends again once the port is
# back, every second once; SIGINT ends it with status 130 and its lock file removed.
# The program starts first and waits for its port, so that the clock's 4 s are all its own
# however long a loaded machine takes to start it; the run waits for what it is about (the
# seconds after the return), not for a fixed time.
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

# Waits up to a minute for COMMAND to succeed, looking every 0.1 s.
await() {
    local what=$1
    shift
    for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
    fail "no $what in a minute: $(cat "$work/gps.out" "$work/gps.err" "$work/sim.out" 2>/dev/null)"
}
sending() { [ "$(grep -c '^glowtick-gps: COM1: sending' "$work/gps.out")" -ge "$1" ]; }
arrived() { [ "$(wc -l <"$work/arrivals" 2>/dev/null || echo 0)" -ge "$1" ]; }

"$gps" --port COM1 --force --sentences ZDA >"$work/gps.out" 2>"$work/gps.err" &
gps_pid=$!
pids+=($gps_pid)
start=$SECONDS
await "word that the port is missing" grep -q 'Specified device not found (COM1)' "$work/gps.err"
"$sim" --gps --port 1 --hangup-after-seconds 4 --come-back 5000 --arrivals "$work/arrivals" \
    >"$work/sim.out" 2>&1 &
pids+=($!)
await "sending once the port is there" sending 1
await "sending once the port is back" sending 2
back=$(wc -l <"$work/arrivals")
await "two seconds after the return" arrived $((back + 2))
ls "$GLOWTICK_LOCK_DIR" | grep -q . || fail "no lock file while the port is open"
ticks=$(awk '{print $14 + $15}' "/proc/$gps_pid/stat")
took=$((SECONDS - start + 1))
kill -INT "$gps_pid"
status=0
wait "$gps_pid" || status=$?
[ "$status" -eq 130 ] || fail "status $status on SIGINT, not 130"
! ls "$GLOWTICK_LOCK_DIR" | grep -q . || fail "the lock file was left: $(ls "$GLOWTICK_LOCK_DIR")"

[ "$(grep -c 'COM1 went away: the device hung up or was unplugged. Trying again every 2 s.' "$work/gps.err")" -eq 1 ] ||
    fail "the hang-up not told once: $(cat "$work/gps.err")"
# While the link is gone, the port is not found: told once, however many tries (and once
# before the clock first came).
[ "$(sed -n '/COM1 went away/,$p' "$work/gps.err" | grep -c 'Specified device not found (COM1). Trying again every 2 s.')" -le 1 ] ||
    fail "the same reason told more than once: $(cat "$work/gps.err")"
[ "$(grep -c '^glowtick-gps: COM1: sending GPZDA at 9600 bit/s' "$work/gps.out")" -eq 2 ] ||
    fail "not sending again once the port was back: $(cat "$work/gps.out")"
# Sentences before the hang-up and after the return, each second at most once: the outage is
# the one gap of more than 3 s between the seconds sent.
python3 - "$work/arrivals" <<'PY'
import sys
seconds = [line.split()[1].split(",")[1][:6] for line in open(sys.argv[1])]
if len(seconds) != len(set(seconds)):
    sys.exit(f"FAIL: a second sent twice: {seconds}")
def count(hhmmss):
    return int(hhmmss[:2]) * 3600 + int(hhmmss[2:4]) * 60 + int(hhmmss[4:])
gaps = [i for i in range(1, len(seconds)) if count(seconds[i]) - count(seconds[i - 1]) > 3]
if len(gaps) != 1 or gaps[0] < 1 or len(seconds) - gaps[0] < 2:
    sys.exit(f"FAIL: not seconds before the hang-up and after the return: {seconds}")
print(f"{gaps[0]} seconds sent before the hang-up and {len(seconds) - gaps[0]} after, none twice")
PY
# No busy loop while the port was gone: well under a second of CPU in 14 s (a twenty-eighth of
# the run's time).
[ "$((ticks * 28))" -lt "$(($(getconf CLK_TCK) * took))" ] || fail "$ticks clock ticks of CPU in $took s"
echo "PASS"
