#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# glowtick-gps judged by a GPS receiver's reader that nobody here wrote: gpsd from Debian reads
# its sentences from a pseudo-terminal, and gpspipe -w tells what gpsd made of every second (TPV:
# the time and the fix; TOFF: the time the sentences named beside the computer's clock when they
# arrived). Three runs side by side, each over 24 s, each with a gpsd of its own:
#   plain     as the program runs for a user: a fix only while the kernel says the computer's
#             clock is synchronized. This machine's kernel is asked independently (ntp_adjtime:
#             maxerror below 16 s, the rule of sync/clockstate.h); a machine with no time service
#             (most build machines and containers: maxerror 16 s) shows no fix, status V, and a
#             machine kept by chrony or timesyncd shows the fix.
#   forced    --force: a fix every second whatever the kernel says, the valid-fix run.
#   local     --force --local under TZ=<+0530>-5:30: the time is the local time, 5:30 ahead.
# In each, every second of the run has one TPV whose time is that second as the computer's
# clock named it when the sentences came (within 0.3 s: the first sentence ends on the second, on
# a pseudo-terminal it arrives as it is written), none is missing or repeated, and TOFF says the
# same. No gpsd of the system is used or needed: each listens on a port of its own on loopback
# (-S) with its control socket in the test's folder (-F), reads its device read-only (-b), and
# stays in the foreground (-N) to be ended with the test.
#   gps_gpsd.sh GLOWTICK_GPS
set -euo pipefail
gps=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in gpsd gpspipe python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool (scripts/deps.sh test installs it)"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime GLOWTICK_LOCK_DIR=$work/lock
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR/glowtick"
mkdir "$GLOWTICK_LOCK_DIR"
seconds=24

# Two pseudo-terminals joined: glowtick-gps writes to the first (linked as COMn), gpsd reads the
# second, which needs a path of its own. What gpsd might write back is dropped.
cat >"$work/bridge.py" <<'PY'
import os, pty, select, sys, tty
link, ready = sys.argv[1], sys.argv[2]
m1, s1 = pty.openpty()
m2, s2 = pty.openpty()
for fd in (s1, s2):
    tty.setraw(fd)
# gpsd started as root runs as the user gpsd: the test's own terminal is readable to it.
os.fchmod(s2, 0o666)
os.symlink(os.ttyname(s1), link)
with open(ready + ".new", "w") as f:
    f.write(os.ttyname(s2) + "\n")
os.rename(ready + ".new", ready)
while True:
    r, _, _ = select.select([m1, m2], [], [])
    if m1 in r:
        os.write(m2, os.read(m1, 4096))
    if m2 in r:
        os.read(m2, 4096)
PY

# The kernel's own word on the computer's clock, read beside the program's reading of it.
synchronized=$(python3 - <<'PY'
import ctypes
class Timex(ctypes.Structure):
    _fields_ = [("modes", ctypes.c_uint), ("offset", ctypes.c_long), ("freq", ctypes.c_long),
                ("maxerror", ctypes.c_long), ("esterror", ctypes.c_long), ("rest", ctypes.c_byte * 256)]
tx = Timex()
ctypes.CDLL(None, use_errno=True).ntp_adjtime(ctypes.byref(tx))
print("yes" if tx.maxerror < 16_000_000 else "no")
PY
)
echo "the kernel says the computer's clock is synchronized: $synchronized"

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start NAME COMn TZ OPTIONS...: the bridge, gpsd on it, glowtick-gps, gpspipe.
start() {
    local name=$1 com=$2 zone=$3
    shift 3
    python3 "$work/bridge.py" "$XDG_RUNTIME_DIR/glowtick/$com" "$work/$name.device" &
    pids+=($!)
    for _ in $(seq 200); do [ -e "$work/$name.device" ] && break; sleep 0.05; done
    [ -e "$work/$name.device" ] || fail "$name: the bridge did not start"
    local port
    port=$(free_port)
    gpsd -N -n -b -S "$port" -F "$work/$name.sock" "$(cat "$work/$name.device")" \
        >"$work/$name.gpsd" 2>&1 &
    pids+=($!)
    TZ=$zone "$gps" --port "$com" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    echo "$!" >"$work/$name.pid"
    for _ in $(seq 100); do
        gpspipe -w -n 1 "127.0.0.1:$port" >/dev/null 2>&1 && break
        sleep 0.1
    done
    # -P: TOFF with the arrival time as well as TPV.
    timeout "$seconds" gpspipe -w -P "127.0.0.1:$port" >"$work/$name.json" 2>"$work/$name.pipe" &
    pids+=($!)
    echo "$!" >"$work/$name.pipepid"
}

start plain COM1 UTC
start forced COM2 UTC --force
start local COM3 '<+0530>-5:30' --force --local
for name in plain forced local; do
    wait "$(cat "$work/$name.pipepid")" || true
done
for name in plain forced local; do
    kill -TERM "$(cat "$work/$name.pid")"
done
for name in plain forced local; do
    status=0
    wait "$(cat "$work/$name.pid")" || status=$?
    [ "$status" -eq 143 ] || fail "$name: glowtick-gps ended with $status on SIGTERM, not 143: $(cat "$work/$name.err")"
done
ls "$GLOWTICK_LOCK_DIR" | grep -q . && fail "a lock file was left: $(ls "$GLOWTICK_LOCK_DIR")"

# judge NAME FIX OFFSET: every TPV of the run, and its TOFFs.
judge() {
    python3 - "$work/$1.json" "$2" "$3" "$1" <<'PY'
import json, sys
from datetime import datetime
path, want_fix, offset, name = sys.argv[1], sys.argv[2] == "yes", int(sys.argv[3]), sys.argv[4]
tpv, toff = [], []
for line in open(path):
    try:
        report = json.loads(line)
    except ValueError:
        continue
    if report.get("class") == "TPV":
        tpv.append(report)
    elif report.get("class") == "TOFF":
        toff.append(report)
def fail(why):
    print(f"FAIL: {name}: {why}")
    sys.exit(1)
def seconds(text):
    return int(datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp())
if want_fix:
    fixed = [r for r in tpv if "time" in r and r.get("mode", 0) >= 2]
    if len(fixed) < 15:
        fail(f"{len(fixed)} TPV with a fix and a time in the run, {len(tpv)} TPV in all")
    # The first seconds are gpsd's own start; from then on each second once, in order.
    named = [seconds(r["time"]) for r in fixed]
    gaps = [b - a for a, b in zip(named, named[1:])]
    if any(g != 1 for g in gaps):
        fail(f"the seconds do not follow one another: {named}")
    if not toff:
        fail("no TOFF")
    apart = []
    for r in toff:
        named = r["real_sec"] + r["real_nsec"] / 1e9
        arrived = r["clock_sec"] + r["clock_nsec"] / 1e9 + offset
        if abs(arrived - named) > 0.3:
            fail(f"TOFF names {named:.3f}, the computer's clock said {arrived:.3f}")
        apart.append((arrived - named) * 1000)
    apart.sort()
    for r in fixed:
        if r.get("lat") is None or r.get("lon") is None:
            fail(f"a fix without a position: {r}")
    print(f"{name}: {len(fixed)} seconds with a fix in a row, {len(toff)} TOFF, each within 0.3 s "
          f"of the computer's {'local ' if offset else ''}time (arrival minus the second named: "
          f"median {apart[len(apart) // 2]:+.1f} ms, from {apart[0]:+.1f} to {apart[-1]:+.1f} ms)")
else:
    fixed = [r for r in tpv if r.get("mode", 0) >= 2]
    if fixed:
        fail(f"gpsd reports a fix: {fixed[0]}")
    if toff:
        fail(f"gpsd takes the time: {toff[0]}")
    print(f"{name}: no fix in {len(tpv)} TPV, no TOFF")
PY
}

grep -q "sending GPRMC,GPZDA at 9600 bit/s" "$work/plain.out" || fail "plain: $(cat "$work/plain.out")"
if [ "$synchronized" = yes ]; then
    grep -q "synchronized.*: sending a fix" "$work/plain.out" || fail "plain: $(cat "$work/plain.out")"
    judge plain yes 0 || exit 1
else
    grep -q "not synchronized (the kernel's clock state): sending no fix" "$work/plain.out" ||
        fail "plain: the program did not say the computer's clock is unsynchronized: $(cat "$work/plain.out")"
    judge plain no 0 || exit 1
fi
judge forced yes 0 || exit 1
judge local yes $((5 * 3600 + 30 * 60)) || exit 1
echo "PASS"
