#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How close glowtick-gps lands each second, from the clock's side of the line, and what it costs.
# Builds glowtick-gps and the simulated clock into build/ (the dev preset), starts a simulated
# GPS clock (glowtick-sim --gps --arrivals) on a pseudo-terminal in a private device folder and
# glowtick-gps --force on it for SECONDS, then prints: the lateness of the first sentence of each
# second (its last byte as the simulated clock's line model dates it, minus the whole second the
# sentence names: p50, p99, max, min), seconds missed and doubled, and glowtick-gps's CPU time,
# wake-ups (context switches) and resident memory at the start and end.
#   bench/gps_lateness.sh [SECONDS] [--baud 4800|9600] [--stress] [--sentences LIST]
# --stress runs stress-ng --cpu $((2 * $(nproc))) beside it. As root the simulated clock gets
# SCHED_FIFO 30 (chrt), so that what is measured is the sender, not the measuring clock's own
# wake-ups.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
glowtick_install_deps test

seconds=300
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  seconds=$1
  shift
fi
baud=9600 stress=0 sentences=RMC,ZDA
while [ $# -gt 0 ]; do
  case "$1" in
    --baud) baud=$2; shift 2 ;;
    --stress) stress=1; shift ;;
    --sentences) sentences=$2; shift 2 ;;
    *) echo "usage: bench/gps_lateness.sh [SECONDS] [--baud 4800|9600] [--stress] [--sentences LIST]" >&2; exit 2 ;;
  esac
done

{
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j2 --target glowtick-gps glowtick-sim
} 1>&2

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

fifo=()
[ "$(id -u)" -eq 0 ] && fifo=(chrt -f 30)
"${fifo[@]}" build/sim/glowtick-sim --gps --gps-baud "$baud" --port 4 --arrivals "$work/arrivals" \
  >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^COM4 is ' "$work/sim.out" && break; sleep 0.05; done
if [ "$stress" = 1 ]; then
  stress-ng --cpu $((2 * $(nproc))) --timeout $((seconds + 30))s >/dev/null 2>&1 &
  pids+=($!)
  sleep 2
fi
build/gps/glowtick-gps --port COM4 --baud "$baud" --force --sentences "$sentences" --verbose \
  >"$work/gps.out" 2>&1 &
gps=$!
pids+=($gps)
sleep 1
policy=$(chrt -p "$gps" | sed -n 's/.*scheduling policy: //p')
# The first seconds are the start-up; the figures are taken from 5 s on.
sleep 5
usage() { # utime+stime ticks, context switches, RSS kB
  local stat
  stat=$(cut -d' ' -f14,15 "/proc/$gps/stat")
  echo "$(( ${stat% *} + ${stat#* } )) \
$(awk '/ctxt_switches/ {s += $2} END {print s}' "/proc/$gps/status") \
$(awk '/^VmRSS/ {print $2}' "/proc/$gps/status")"
}
read -r cpu0 ctx0 rss0 < <(usage)
start=$(date +%s)
sleep "$seconds"
read -r cpu1 ctx1 rss1 < <(usage)
end=$(date +%s)
kill -INT "$gps"
wait "$gps" || true
load=$(cut -d' ' -f1-3 /proc/loadavg)

first=${sentences%%,*}
python3 - "$work/arrivals" "$start" "$end" "$first" "$work/gps.out" <<'PY'
import sys
path, start, end, first, told = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
late, named = [], []
for line in open(path):
    stamp, text = line.split(' ', 1)
    if text[3:6] != first:
        continue
    at = float(stamp)
    if not (start <= at < end):
        continue
    f = text.split(',')
    hh, mm, ss = int(f[1][0:2]), int(f[1][2:4]), int(f[1][4:6])
    # The date from the arrival: the sentences of one day, the second of the day from the text.
    day = int(at + 0.5) // 86400 * 86400
    second = day + hh * 3600 + mm * 60 + ss
    named.append(second)
    late.append((at - second) * 1000)
late_sorted = sorted(late)
def pct(p):
    return late_sorted[min(len(late_sorted) - 1, int(p / 100 * len(late_sorted)))]
doubled = len(named) - len(set(named))
missed = sum(b - a - 1 for a, b in zip(named, named[1:]) if b - a > 1)
print(f"seconds {len(named)}, missed {missed}, doubled {doubled}")
print(f"lateness of each second's {first}: p50 {pct(50):.3f} ms, p99 {pct(99):.3f} ms, "
      f"max {late_sorted[-1]:.3f} ms, min {late_sorted[0]:.3f} ms")
# glowtick-gps's own word (--verbose): the moment before its write plus the line time.
own = sorted(float(line.split(" left ")[1].split()[0]) for line in open(told) if " left " in line)
if own:
    late_sorted = own
    print(f"its own lateness (--verbose, all {len(own)} seconds): p50 {pct(50):.3f} ms, "
          f"p99 {pct(99):.3f} ms, max {own[-1]:.3f} ms, min {own[0]:.3f} ms")
PY
echo "glowtick-gps's scheduling policy: $policy"
ticks=$(getconf CLK_TCK)
awk -v c0="$cpu0" -v c1="$cpu1" -v x0="$ctx0" -v x1="$ctx1" -v r0="$rss0" -v r1="$rss1" \
    -v t="$((end - start))" -v hz="$ticks" -v load="$load" 'BEGIN {
  printf "cost over %d s: CPU %.3f%% of a core, %.2f wake-ups/s, RSS %d kB -> %d kB (%+d kB)\n",
         t, (c1 - c0) / hz / t * 100, (x1 - x0) / t, r0, r1, r1 - r0
  printf "load average at the end: %s\n", load
}'
