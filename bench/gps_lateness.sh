#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How close glowtick-gps lands each second, from the clock's side of the line, and what it costs.
# Builds glowtick-gps and the simulated clock into build/ (the dev preset), starts a simulated
# GPS clock (glowtick-sim --gps --arrivals) on a pseudo-terminal in a private device folder and
# glowtick-gps --force on it for SECONDS, then prints: the lateness of the first sentence of each
# second (its last byte as the simulated clock's line model dates it, minus the whole second the
# sentence names: p50, p99, max, min), seconds missed and doubled, glowtick-gps's own word on it
# (--verbose), and its CPU time, wake-ups (context switches) and resident memory at the start and
# end.
#   bench/gps_lateness.sh [SECONDS] [--baud 4800|9600] [--stress] [--sentences LIST] [--gps PATH]
# --stress runs stress-ng --cpu $((2 * $(nproc))) beside it; --gps measures another build of
# glowtick-gps. As root the simulated clock gets SCHED_FIFO 30 (chrt), so that what is measured
# is the sender, not the measuring clock's own wake-ups.
# A pseudo-terminal hands the bytes over to its reader through a kernel worker, which a UART does
# not: the simulated clock dates them from its read, so its figure holds that hand-over. As root
# with tracefs, the kernel's own moments are traced as well (an instance of its own, three
# events filtered to the two processes): when the sender's bytes entered the terminal (where a
# UART's driver starts its transmitter), when the simulated clock was woken and when its read
# returned. From them: the line's figure (the bytes in the terminal plus the first sentence's
# line time, minus the second: what a clock on a UART sees) and the hand-over, split in two.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
glowtick_install_deps test

seconds=300
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  seconds=$1
  shift
fi
baud=9600 stress=0 sentences=RMC,ZDA program=build/gps/glowtick-gps
while [ $# -gt 0 ]; do
  case "$1" in
    --baud) baud=$2; shift 2 ;;
    --stress) stress=1; shift ;;
    --sentences) sentences=$2; shift 2 ;;
    --gps) program=$2; shift 2 ;;
    *) echo "usage: bench/gps_lateness.sh [SECONDS] [--baud 4800|9600] [--stress] [--sentences LIST] [--gps PATH]" >&2; exit 2 ;;
  esac
done

{
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j2 --target glowtick-gps glowtick-sim
} 1>&2

work=$(mktemp -d)
pids=()
trace=
cleanup() {
  if [ -n "$trace" ]; then
    echo 0 >"$trace/tracing_on"
    rmdir "$trace" 2>/dev/null || true
  fi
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
# gpsd, a reader nobody here wrote, dates the same bytes: the simulated clock hands each read on
# through a named pipe (its --record, written right after the read), and gpsd's TOFF reports
# when each second's first sentence reached it beside the second that sentence named. gpsd
# opens the pipe first (it refuses a device another process has open), and the simulated clock,
# whose opening waits for a reader, starts once it has; gpsd started as root may read it as the
# user gpsd, hence the modes.
record=() gpsdport=
if command -v gpsd >/dev/null && command -v gpspipe >/dev/null; then
  chmod 711 "$work"
  mkdir -m 755 "$work/gpsd"
  mkfifo -m 644 "$work/gpsd/sentences"
  gpsdport=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "${fifo[@]}" gpsd -N -n -b -S "$gpsdport" -F "$work/gpsd/control" "$work/gpsd/sentences" \
    >"$work/gpsd.out" 2>&1 &
  gpsd=$!
  pids+=($gpsd)
  for _ in $(seq 100); do
    ls -l "/proc/$gpsd/fd" 2>/dev/null | grep -q "$work/gpsd/sentences" && break
    sleep 0.05
  done
  if ls -l "/proc/$gpsd/fd" 2>/dev/null | grep -q "$work/gpsd/sentences"; then
    record=(--record "$work/gpsd/sentences")
  else
    echo "(gpsd did not open its pipe: no gpsd figure; $(tail -n 1 "$work/gpsd.out"))" >&2
    gpsdport=
  fi
fi
"${fifo[@]}" build/sim/glowtick-sim --gps --gps-baud "$baud" --port 4 --arrivals "$work/arrivals" \
  "${record[@]}" >"$work/sim.out" 2>&1 &
sim=$!
pids+=($sim)
for _ in $(seq 100); do grep -q '^COM4 is ' "$work/sim.out" && break; sleep 0.05; done
if [ "$stress" = 1 ]; then
  stress-ng --cpu $((2 * $(nproc))) --timeout $((seconds + 30))s >/dev/null 2>&1 &
  pids+=($!)
  sleep 2
fi
"$program" --port COM4 --baud "$baud" --force --sentences "$sentences" --verbose \
  >"$work/gps.out" 2>&1 &
gps=$!
pids+=($gps)
sleep 1
policy=$(chrt -p "$gps" | sed -n 's/.*scheduling policy: //p')
simpolicy=$(chrt -p "$sim" | sed -n 's/.*scheduling policy: //p')
# The kernel's moments, where root may have them: an instance of our own leaves the main
# buffer and other tracers alone; the clock is TAI, the realtime clock plus a constant offset.
tracefs=/sys/kernel/tracing
[ -d $tracefs/instances ] || mount -t tracefs nodev $tracefs 2>/dev/null || true
if [ "$(id -u)" -eq 0 ] && [ -d $tracefs/instances ] && mkdir "$tracefs/instances/gps_lateness.$$" 2>/dev/null; then
  trace=$tracefs/instances/gps_lateness.$$
  echo tai >"$trace/trace_clock"
  echo 8192 >"$trace/buffer_size_kb"
  echo "common_pid == $gps" >"$trace/events/workqueue/workqueue_queue_work/filter"
  echo "pid == $sim" >"$trace/events/sched/sched_wakeup/filter"
  echo "common_pid == $sim" >"$trace/events/syscalls/sys_exit_read/filter"
  for event in workqueue/workqueue_queue_work sched/sched_wakeup syscalls/sys_exit_read; do
    echo 1 >"$trace/events/$event/enable"
  done
fi
if [ -n "$gpsdport" ]; then
  gpspipe -w -P "127.0.0.1:$gpsdport" >"$work/gpsd.json" 2>/dev/null &
  pids+=($!)
fi
# The first seconds are the start-up; the figures are taken from 5 s on.
sleep 5
usage() { # CPU time in ns (the scheduler's own count: utime and stime come in 10 ms ticks),
           # context switches, RSS kB
  echo "$(cut -d' ' -f1 "/proc/$gps/schedstat") \
$(awk '/ctxt_switches/ {s += $2} END {print s}' "/proc/$gps/status") \
$(awk '/^VmRSS/ {print $2}' "/proc/$gps/status")"
}
read -r cpu0 ctx0 rss0 < <(usage)
load0=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
sleep "$seconds"
read -r cpu1 ctx1 rss1 < <(usage)
end=$(date +%s)
kill -INT "$gps"
wait "$gps" || true
load=$(cut -d' ' -f1-3 /proc/loadavg)
if [ -n "$trace" ]; then
  echo 0 >"$trace/tracing_on"
  cat "$trace/trace" >"$work/trace"
  lost=$(cat "$trace"/per_cpu/cpu*/stats | awk '/^overrun:/ {s += $2} END {print s + 0}')
  [ "$lost" = 0 ] || echo "(the trace lost $lost events: the line figures may miss seconds)" >&2
else
  echo "(not root or no tracefs: no kernel moments, so no line figure or hand-over)" >&2
fi
touch "$work/trace" "$work/gpsd.json"

first=${sentences%%,*}
python3 - "$work/arrivals" "$start" "$end" "$first" "$work/gps.out" "$work/trace" "$baud" \
  "$work/gpsd.json" <<'PY'
import bisect, json, re, sys
path, start, end, first, told, traced = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
byte_time = 10 / int(sys.argv[7])
gpsd_reports = sys.argv[8]
late, named, ends = [], [], []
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
    ends.append((at, second, len(text.rstrip('\n')) + 2))
def figures(values):
    s = sorted(values)
    def pct(p):
        return s[min(len(s) - 1, int(p / 100 * len(s)))]
    return f"p50 {pct(50):.3f} ms, p99 {pct(99):.3f} ms, max {s[-1]:.3f} ms, min {s[0]:.3f} ms"
late_sorted = sorted(late)
def pct(p):
    return late_sorted[min(len(late_sorted) - 1, int(p / 100 * len(late_sorted)))]
doubled = len(named) - len(set(named))
missed = sum(b - a - 1 for a, b in zip(named, named[1:]) if b - a > 1)
print(f"seconds {len(named)}, missed {missed}, doubled {doubled}")
print(f"lateness of each second's {first} (the simulated clock's dating): p50 {pct(50):.3f} ms, p99 {pct(99):.3f} ms, "
      f"max {late_sorted[-1]:.3f} ms, min {late_sorted[0]:.3f} ms")
# The kernel's moments: into the terminal (the sender's write), the clock woken, its read back.
into, woken, read = [], [], []
for line in open(traced):
    m = re.search(r' (\d+\.\d+): (.*)$', line)
    if not m:
        continue
    at, event = float(m.group(1)), m.group(2)
    if event.startswith('workqueue_queue_work:') and 'flush_to_ldisc' in event:
        into.append(at)
    elif event.startswith('sched_wakeup:'):
        woken.append(at)
    elif re.fullmatch(r'sys_read -> 0x0*[1-9a-f][0-9a-f]{0,7}', event):
        read.append(at)  # bytes read, not an error
if into and read:
    line_late, handover, wake_part, run_part = [], [], [], []
    for at, second, size in ends:
        # The simulated clock dates the first sentence's end one line time after its read: the
        # read is the last one before that, and the write the last one before the read.
        r = bisect.bisect_right(read, at - size * byte_time + 0.002) - 1
        if r < 0:
            continue
        i = bisect.bisect_right(into, read[r]) - 1
        w = bisect.bisect_right(woken, read[r]) - 1
        if i < 0 or read[r] - into[i] > 0.5:
            continue
        line_late.append((into[i] + size * byte_time - second) * 1000)
        handover.append((read[r] - into[i]) * 1000)
        if w >= 0 and woken[w] >= into[i]:
            wake_part.append((woken[w] - into[i]) * 1000)
            run_part.append((read[r] - woken[w]) * 1000)
    print(f"lateness on the line (bytes into the terminal + line time, {len(line_late)} seconds): "
          + figures(line_late))
    print(f"hand-over (into the terminal -> the clock's read returns): " + figures(handover))
    if wake_part:
        print(f"  of it, into the terminal -> the clock woken: " + figures(wake_part))
        print(f"  of it, the clock woken -> its read returns: " + figures(run_part))
# gpsd's TOFF: when the second's first sentence reached gpsd (the first bytes of the read that
# held it), beside the second it named; plus the sentence's line time, as for the simulated clock.
size = ends[0][2] if ends else 0
toff = []
for line in open(gpsd_reports):
    try:
        report = json.loads(line)
    except ValueError:
        continue
    if report.get("class") == "TOFF" and start <= report["real_sec"] < end:
        arrived = report["clock_sec"] + report["clock_nsec"] / 1e9
        toff.append((arrived + size * byte_time - report["real_sec"] - report["real_nsec"] / 1e9) * 1000)
if toff:
    print(f"gpsd's TOFF, arrival + line time ({len(toff)} seconds): " + figures(toff))
# glowtick-gps's own word (--verbose): the moment before its write plus the line time.
own = sorted(float(line.split(" left ")[1].split()[0]) for line in open(told) if " left " in line)
if own:
    late_sorted = own
    print(f"its own lateness (--verbose, all {len(own)} seconds): p50 {pct(50):.3f} ms, "
          f"p99 {pct(99):.3f} ms, max {own[-1]:.3f} ms, min {own[0]:.3f} ms")
PY
echo "glowtick-gps's scheduling policy: $policy; the simulated clock's: $simpolicy"
awk -v c0="$cpu0" -v c1="$cpu1" -v x0="$ctx0" -v x1="$ctx1" -v r0="$rss0" -v r1="$rss1" \
    -v t="$((end - start))" -v load="$load" -v load0="$load0" 'BEGIN {
  printf "cost over %d s: CPU %.3f%% of a core, %.2f wake-ups/s, RSS %d kB -> %d kB (%+d kB)\n",
         t, (c1 - c0) / 1e9 / t * 100, (x1 - x0) / t, r0, r1, r1 - r0
  printf "load average at the start: %s, at the end: %s\n", load0, load
}'
