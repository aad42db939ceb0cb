#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The computer's own clock and the GPS time source, as the Windows programs of the zip's folder
# run them under Wine, against the simulated clock (the Linux glowtick-sim) on Wine's COM1, with
# the modem-line library preloaded into Wine (a pty has no modem lines):
# - glowtick-sync.exe --read says what it can know of the computer's clock: Wine has no Windows
#   Time service, so the error against true time is unknown, and the line says why;
# - with the prefix's registry set as an administrator sets it (W32Time Parameters Type NoSync),
#   a sync waits its --wait-sync, refuses with status 6 and its message, and the clock receives
#   nothing; --force sets it and says so; a read says the computer's clock is unsynchronized;
# - glowtick-gps.exe against glowtick-sim --gps at 4800 and 9600 bit/s: the simulated GPS clock
#   shows the second each sentence ended on, and the line runs at the rate asked (the pty's
#   termios speed, which the test first sets to 1200, so that only the program's SetCommState
#   can make it the rate asked); without --force it sends no fix, and the clock takes no time
#   from its RMC.
#   timesource.sh ZIP_FOLDER GLOWTICK_SIM MODEMLINES_SO
# with WINEPREFIX, LOCPATH (en_US) and GLOWTICK_WINE_PORTS (the folder of the links Wine's COM1 to
# COM9 are) set, as scripts/windows.sh test does. No timing is asserted: Wine on a loaded machine is slow.
set -euo pipefail
folder=$(realpath "$1")
sim=$(realpath "$2")
modemlines=$(realpath "$3") # LD_PRELOAD takes it from any folder
: "${WINEPREFIX:?}" "${GLOWTICK_WINE_PORTS:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
parameters='HKLM\SYSTEM\CurrentControlSet\Services\W32Time\Parameters'

work=$(mktemp -d)
sim_pid=
gps_pid=
cleanup() {
    [ -n "$gps_pid" ] && kill "$gps_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    wine reg delete "$parameters" /v Type /f >/dev/null 2>&1 || true
    wineserver -k 2>/dev/null || true
    wait 2>/dev/null || true
    rm -f "$GLOWTICK_WINE_PORTS/COM1"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() { # SECONDS WHAT COMMAND...
    local deadline=$((SECONDS + $1)) what=$2
    shift 2
    until "$@"; do
        ((SECONDS < deadline)) || fail "timed out waiting for $what"
        sleep 0.2
    done
}
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# start_sim ARGS...: the simulated clock on a new pseudo-terminal, Wine's COM1 led to it.
start_sim() {
    [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    : >"$work/received"
    # Emptied here, before the clock starts: the background job's own redirection may come after
    # the wait below has read the last clock's line.
    : >"$work/sim.out"
    "$sim" --port 1 "$@" >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    wait_for 10 "the simulated clock" grep -q '^COM1 is ' "$work/sim.out"
    device=$(sed -n 's/^COM1 is \(.*\), linked as .*/\1/p' "$work/sim.out")
    ln -sfn "$device" "$GLOWTICK_WINE_PORTS/COM1"
}
history_file() { echo "$WINEPREFIX"/drive_c/users/*/AppData/Local/glowtick/COM%31.tsv; }
# sync ARGS...: glowtick-sync.exe on COM1; sets out, err and rc.
sync() {
    rc=0
    LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 LD_PRELOAD=$modemlines timeout 60 wine "$folder/glowtick-sync.exe" --port COM1 "$@" \
        >"$work/out" 2>"$work/err" || rc=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err" | grep -v '^glowtick-sync: the clock answered [0-9]* of [0-9]* asks$' || true)
}
read_line() { # TRUE_TIME: the --read line's shape, with what it says of true time
    printf '^clock [0-9:.]{12}, computer [0-9:.]{12}: 31[678]\\.[0-9]{3,4} s slow \\(±[0-9.]+ ms; against true time %s\\)$' "$1"
}

rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/glowtick
wine reg delete "$parameters" /v Type /f >/dev/null 2>&1 || true
start_sim --offset -317 --record "$work/received"

# What Wine lets it know: no Windows Time service, so nothing of true time.
sync --read
[ "$rc" -eq 0 ] && [[ $out =~ $(read_line "unknown: this system has no Windows Time service") ]] &&
    [ -z "$err" ] || fail "--read gave $rc: [$out] [$err]"
echo "ok: --read: [$out]"

# The service told not to synchronize: the wait, the refusal, nothing sent.
wine reg add "$parameters" /v Type /t REG_SZ /d NoSync /f >/dev/null 2>&1
: >"$work/received"
sync --wait-sync 2
refusal="glowtick-sync: the computer's clock is not synchronized (the Windows Time service, set not to synchronize), so the clock was not set from it: start or fix the Windows Time service (Settings, Time & language: \"Set time automatically\"; the service W32Time not disabled), or give --force to set the clock from this computer's time anyway"
expected="glowtick-sync: the computer's clock is not synchronized (the Windows Time service, set not to synchronize); waiting up to 2.0 s for its time service
$refusal"
[ "$rc" -eq 6 ] && [ -z "$out" ] && [ "$err" = "$expected" ] ||
    fail "NoSync: a sync gave $rc: [$out] [$err]"
[ ! -s "$work/received" ] || fail "NoSync: the clock received [$(cat "$work/received")]"
tail -n 1 "$(history_file)" | grep -qP '^[0-9T:.-]+Z\t.*\trefused\t-$' ||
    fail "NoSync: no refused record in the history: $(tail -n 2 "$(history_file)")"
echo "ok: NoSync: status 6 after the wait, nothing sent, a refused record: [${refusal#glowtick-sync: }]"

sync --read
[ "$rc" -eq 0 ] && [[ $out =~ $(read_line "unknown: the computer's clock is unsynchronized") ]] ||
    fail "NoSync: --read gave $rc: [$out] [$err]"
echo "ok: NoSync: --read: [$out]"

: >"$work/received"
sync --force
[ "$rc" -eq 0 ] && [[ $out =~ ^"sent "(x[0-9:]+" "[AP]M,[0-9/]+y)", last byte left at ".*", acknowledged: k; set from an unsynchronized computer"$ ]] ||
    fail "NoSync: --force gave $rc: [$out] [$err]"
[ "$(cat "$work/received")" = "${BASH_REMATCH[1]}" ] ||
    fail "NoSync: --force said ${BASH_REMATCH[1]}, the clock received [$(cat "$work/received")]"
echo "ok: NoSync: --force: [$out]"
wine reg delete "$parameters" /v Type /f >/dev/null 2>&1

# glowtick-gps.exe: GPS_RUN BAUD ARGS... runs it against a GPS clock at BAUD until the clock has
# taken (or ignored) three sentences, the line's speed read while it runs.
gps_run() {
    local baud=$1
    shift
    start_sim --gps --gps-baud "$baud"
    stty -F "$device" 1200
    LD_PRELOAD=$modemlines wine "$folder/glowtick-gps.exe" --port COM1 --baud "$baud" "$@" \
        >"$work/gps.out" 2>"$work/gps.err" &
    gps_pid=$!
    wait_for 60 "three sentences at the GPS clock at $baud bit/s" \
        bash -c "[ \$(grep -c '^GPS clock ' '$work/sim.out') -ge 3 ]"
    speed=$(stty -F "$device" speed)
    kill "$gps_pid" 2>/dev/null || true
    wait "$gps_pid" 2>/dev/null || true
    gps_pid=
    wineserver -k 2>/dev/null || true
    tr -d '\r' <"$work/gps.out" >"$work/gps.said"
}
for baud in 4800 9600; do
    gps_run "$baud" --force
    [ "$speed" = "$baud" ] || fail "glowtick-gps --baud $baud: the line runs at $speed bit/s"
    grep -qxF "glowtick-gps: COM1: sending GPRMC,GPZDA at $baud bit/s every second, the first ending on the second it names, in UTC" "$work/gps.said" ||
        fail "glowtick-gps --baud $baud said: $(cat "$work/gps.said" "$work/gps.err")"
    grep -qxF "glowtick-gps: the computer's clock is not known to be synchronized (this system has no Windows Time service), but --force sends a fix anyway" "$work/gps.said" ||
        fail "glowtick-gps --force said: $(cat "$work/gps.said")"
    # Each sentence the clock took shows the second it ended on (the nearest: no timing here).
    shown=0
    while read -r shows day arrived; do
        IFS=: read -r h m s <<<"$shows"
        IFS=:. read -r ah am as ams <<<"$arrived"
        late=$(((10#$ah * 3600 + 10#$am * 60 + 10#$as) * 1000 + 10#$ams - (10#$h * 3600 + 10#$m * 60 + 10#$s) * 1000))
        ((late > -500 && late < 500)) && [ "$day" = "$(date -u +%F)" ] ||
            fail "at $baud bit/s the GPS clock shows $shows $day from a sentence ending at $arrived"
        shown=$((shown + 1))
    done < <(sed -n 's/^GPS clock shows \([0-9:]*\) \([0-9-]*\) (UTC+00:00), from \$GP\(RMC\|ZDA\) ending at \([0-9:.]*\) UTC$/\1 \2 \4/p' "$work/sim.out")
    ((shown >= 3)) && ! grep -q '^GPS clock ignores' "$work/sim.out" ||
        fail "at $baud bit/s the GPS clock took $shown sentences: $(cat "$work/sim.out")"
    echo "ok: glowtick-gps --baud $baud --force: the line at $speed bit/s, the GPS clock took $shown sentences, each showing the second it ended on: $(grep -m 1 '^GPS clock shows' "$work/sim.out")"
done

# Without --force, Wine's unknown state is no fix: a clock takes no time from its RMC, nor from
# its ZDA, whose time and date stay empty.
gps_run 9600
grep -qxF "glowtick-gps: the computer's clock is not known to be synchronized (this system has no Windows Time service): sending no fix (status V, fix quality 0) until it is; --force sends one anyway" "$work/gps.said" ||
    fail "glowtick-gps without --force said: $(cat "$work/gps.said")"
! grep -q '^GPS clock shows' "$work/sim.out" || fail "the GPS clock took a time with no fix: $(cat "$work/sim.out")"
echo "ok: glowtick-gps without --force: no fix, $(grep -m 1 '^GPS clock ignores' "$work/sim.out")"
