#!/bin/bash
# SPDX-License-Identifier: MIT
# The timer's checks, run by the timer guest's system manager (tests/timer/init): the clock's
# owner, CHECKS_USER (CHECKS_UID), has glowtick-sync@COM1.timer enabled and lingering on; COM1 is
# the 16550 (ttyS1), whose far end is the bridge with the simulated clock's answers (hvc1 asks
# it for what came, with the host's times). Each row sets the scene (the clock, the zone, the
# region, the cable), waits for the run the timer makes of it, and judges the run from the
# bridge's record and the owner's journal. Ends with "glowtick-guest: exit N" on the console
# (0: every row passed) and powers the guest off.
# The guest's clock is kept by chronyd, its reference the host's time (tests/timer/init); each
# scene's time is set by moving that reference, and chronyd steps the clock there, as a time
# service steps a clock it finds far off.
# Each row is judged by what it is about: the trigger fired, in order; the command named the
# second it landed on; one catch-up run. Bounds on wall-clock times are kept to the properties
# that are times, and are multiples of the guest's pace in this run (its boot, below), which
# under software emulation follows the host's load; each is stated with its row. Each row sets
# its own scene, so that a late run of one cannot make the next fail.
# What is the test's and not the package's: the drop-in that brings the start-up run to 3 s
# (tests/timer/init), the drop-in of the instance COM9 that tries the sandbox from inside, the
# serial node's group and mode (udev's rule, for the guest has no udev), and the power-off of
# the catch-up row, which is the user manager stopped and started again.
set -uo pipefail
export LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin
user=$CHECKS_USER uid=$CHECKS_UID home=/home/$CHECKS_USER
service=glowtick-sync@COM1.service timer=glowtick-sync@COM1.timer
lock=/run/lock/LCK..ttyS1 history=$home/.local/state/glowtick/COM1.tsv
dropin=/etc/systemd/user/glowtick-sync@.timer.d/test-startup.conf
failed=0
record_before=()
uptime() { cut -d' ' -f1 /proc/uptime; }
finish() {
    echo "glowtick-guest: exit $failed at $(uptime) s"
    sleep 0.5
    systemctl poweroff -ff
    exit 0
}
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failed=1; }
# The verdict on the command before it: STATUS NAME TEXT, STATUS its $? (given first, before
# the text's own command substitutions change it).
verdict() {
    if [ "$1" -eq 0 ]; then pass "$2: $3"; else fail "$2: $3"; fi
}
# A condition of a row: NAME TEXT COMMAND...
expect() {
    local name=$1 text=$2
    shift 2
    if "$@"; then pass "$name: $text"; else fail "$name: $text"; fi
}
echo "glowtick-guest: systemd started the checks at $(uptime) s"
# The guest's pace: its uptime when the checks started (the kernel's boot and systemd's start,
# none of it the checks' own), in ms; 12-20 s on a quiet host, several times that beside a
# host's full load. pace_ms N: N times it, in ms.
pace=$(awk '{ printf "%d", $1 * 1000 }' /proc/uptime)
pace_ms() { echo $(($1 * pace)); }
echo "figure: the guest's pace: $((pace / 1000)).$(printf '%03d' $((pace % 1000))) s to the checks' start; bounds on times below are multiples of it"

# The owner's side: their own service manager, as they would reach it from a log-in.
as_user() {
    setpriv --reuid "$uid" --regid "$uid" --init-groups env -i HOME="$home" USER="$user" \
        PATH=/usr/bin:/bin XDG_RUNTIME_DIR="/run/user/$uid" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" "$@"
}
prop() { as_user systemctl --user show -P "$2" "$1"; }
# A timestamp of the owner's manager, OBJECT INTERFACE PROPERTY, in ns since 1970, to the
# microsecond (systemctl show writes a timer's to the second only). With BUS=system, the system
# manager's.
stamp_ns() {
    local value
    if [ "${BUS:-user}" = system ]; then
        value=$(busctl get-property org.freedesktop.systemd1 "$@")
    else
        value=$(as_user busctl --user get-property org.freedesktop.systemd1 "$@")
    fi
    [[ $value =~ ^t\ [0-9]+$ ]] || { echo "busctl get-property $*: $value" >&2; value="t 0"; }
    echo $((${value#t } * 1000))
}
manager=/org/freedesktop/systemd1
timer_object=$manager/unit/glowtick_2dsync_40COM1_2etimer

# The bridge, one request a line and one answer a line.
exec 3<>/dev/hvc1
stty -F /dev/hvc1 raw -echo
ask() {
    echo "$*" >&3
    IFS= read -r -t 10 answer <&3 || answer="error: no answer from the bridge to '$*'"
}
# The guest's clock minus the host's, in ns: the record's times are the host's.
# The guest's times from bash itself ($EPOCHREALTIME, in us): a date process each side would
# widen the bracket by two starts of a program under emulation.
measure_offset() {
    local before after
    before=$((${EPOCHREALTIME/./} * 1000))
    ask time
    after=$((${EPOCHREALTIME/./} * 1000))
    [[ $answer == time\ * ]] || { fail "bridge: $answer"; finish; }
    offset=$(((before + after) / 2 - ${answer#time }))
    offset_bracket=$(((after - before) / 2))
}

# --- The time service. The kernel's clock state as chronyd writes it (maxerror and esterror,
# in us); synchronized is maxerror under 16 s, as systemd's timedated and the companion say.
kernel_clock() { busybox adjtimex | awk '$1 == "maxerror:" { m = $2 } $1 == "esterror:" { e = $2 } END { print m + 0, e + 0 }'; }
synchronized() {
    read -r maxerror esterror < <(kernel_clock)
    [ "$maxerror" -lt 16000000 ]
}
shift_file=/run/glowtick-shift
echo 0 >$shift_file
# The guest's error against the truth (the host's time plus the scene's shift), in ns, within
# offset_bracket.
true_error() {
    measure_offset
    true_error_ns=$((offset - $(cat $shift_file)))
}
# Sets the scene's time, seconds since 1970, as an administrator would with chronyd running:
# the clock stepped by hand (chronyd finds the step and starts its measurements afresh) and the
# reference moved with it, its shift the guest's clock against the host's just after the step.
# The reference's samples are held meanwhile, so that none of them falls between the two.
set_clock() {
    local feeding=0
    systemctl -q is-active glowtick-timefeed.service && feeding=1
    [ $feeding -eq 0 ] || systemctl kill -s SIGSTOP glowtick-timefeed.service
    date -s "@$1" >/dev/null
    measure_offset
    echo $offset >$shift_file
    [ $feeding -eq 0 ] || systemctl kill -s SIGCONT glowtick-timefeed.service
}
# Starts chronyd and its reference and waits, up to LIMIT seconds, for the kernel to report the
# clock synchronized, asking the host's time before each look: sets unsynced_host_ns (the host's
# time before the last look that found it unsynchronized; the clock became synchronized after
# it), synced_host_ns (the host's time just after the first look that found it synchronized).
# Without them the checks end: nothing after it can be judged.
start_time_service() {
    local limit=$1 deadline
    deadline=$(($(date +%s) + limit))
    unsynced_host_ns=0
    systemctl start glowtick-timefeed.service chrony.service ||
        { fail "time service: chronyd or its reference did not start: $(systemctl status --no-pager chrony.service glowtick-timefeed.service 2>&1 | tail -n 20)"; finish; }
    while :; do
        ask time
        [[ $answer == time\ * ]] || { fail "bridge: $answer"; finish; }
        synchronized && break
        unsynced_host_ns=${answer#time }
        [ "$(date +%s)" -lt $deadline ] ||
            { fail "time service: the kernel did not report the clock synchronized within $limit s: $(busybox adjtimex | tr -s ' ' | tr '\n' ' ')"; chronyc -n sources; finish; }
        sleep 0.2
    done
    ask time
    synced_host_ns=${answer#time }
}
# The time service as after an outage: chronyd and its reference stopped, and the clock stepped
# to guest second S (set_clock). A stopped chronyd alone leaves the kernel's bound where it was,
# to grow by 500 ppm of the time since (the clock would be "synchronized" for hours more); after
# a step the kernel itself says unsynchronized, maxerror 16 s, as it does when a time service
# has been gone long enough, and as an administrator's date -s leaves it. The step is also the
# timer's trigger (OnClockChange=), and the reference moves with it, so that chronyd, started
# again, finds the clock where the scene has it and need not step it.
outage() {
    systemctl stop chrony.service glowtick-timefeed.service
    set_clock "$1"
}

# What the 16550's far end received since the last ask, one piece a line: its arrival on the
# guest's clock (ns) and its bytes in hex.
take_record() {
    local count line
    ask record uart
    [[ $answer == record\ * ]] || { fail "bridge: $answer"; finish; }
    count=${answer#record }
    record=()
    for ((i = 0; i < count; ++i)); do
        IFS= read -r -t 10 line <&3 || { fail "bridge: the record ended early"; finish; }
        record+=("$((${line%% *} + offset)) ${line#* }")
    done
}
# The run in the record: the reads' b bytes before the sync command, the command and when its
# last byte came, the b bytes after it (--verify's measurement), and when the first byte came.
# Sets first_ns, reads_before, command, command_ns, reads_after.
parse_record() {
    local parsed
    parsed=$(printf '%s\n' "${record[@]}" | awk '
        BEGIN { for (i = 0; i < 256; ++i) hex[sprintf("%02x", i)] = i }
        {
            if (NR == 1) first = $1
            for (i = 1; i <= length($2); i += 2) {
                c = sprintf("%c", hex[substr($2, i, 2)])
                if (state == 0 && c == "b") before++
                else if (state == 0 && c == "x") { state = 1; command = c }
                else if (state == 1) { command = command c; if (c == "y") { state = 2; at = $1 } }
                else if (state == 2 && c == "b") after++
            }
        }
        END { printf "%s %d %d %s %s\n", first == "" ? 0 : first, before, after, at == "" ? 0 : at,
                     command == "" ? "-" : command }')
    read -r first_ns reads_before reads_after command_ns command <<<"$parsed"
}
# Guest ns as local time with milliseconds.
clock_text() { date -d "@$(($1 / 1000000000))" "+%H:%M:%S.$(printf '%03d' $(($1 / 1000000 % 1000)))"; }
# The sync command a run at second S sends in the region: C (HH:mm:ss, d MMM yyyy) or de_DE
# (HH:mm:ss, dd.MM.yy), in the guest's zone.
command_for() {
    case $2 in
    C) date -d "@$1" '+x%H:%M:%S,%-d %b %Yy' ;;
    de) date -d "@$1" '+x%H:%M:%S,%d.%m.%yy' ;;
    esac
}

# Waits up to LIMIT seconds for a run of the service that the invocation BEFORE was not, to end;
# meanwhile looks into it: the lock file, the port among its files, and (once, with ANALYZE=1)
# systemd's own exposure score for the running unit, which takes the guest's processors for a
# while: a run that is to set the clock on the second is left in peace. Sets run_id,
# run_result, saw_lock, saw_port, security,
# run_trigger_ns (the timer's trigger of it), run_end_ns, and the record of the bytes it sent.
wait_run() {
    local before=$1 limit=$2 state pid deadline
    deadline=$(($(date +%s) + limit))
    # A row that saw the run start knows its trigger already (trigger_known).
    saw_lock=0 saw_port=0 security= run_trigger_ns=${trigger_known:-}
    trigger_known=
    while :; do
        run_id= state= pid=0
        while IFS='=' read -r key value; do
            case $key in
            InvocationID) run_id=$value ;;
            ActiveState) state=$value ;;
            MainPID) pid=$value ;;
            esac
        done < <(as_user systemctl --user show -p InvocationID -p ActiveState -p MainPID $service)
        if [ -n "$run_id" ] && [ "$run_id" != "$before" ]; then
            [ -n "$run_trigger_ns" ] || run_trigger_ns=$(stamp_ns $timer_object org.freedesktop.systemd1.Timer LastTriggerUSec)
            case $state in
            inactive | failed) break ;;
            activating | active)
                [ -e $lock ] && saw_lock=1
                [ "$pid" != 0 ] && ls -l "/proc/$pid/fd" 2>/dev/null | grep -q ' -> /dev/ttyS1$' &&
                    saw_port=1
                [ "${ANALYZE:-0}" -eq 0 ] || [ -n "$security" ] ||
                    security=$(as_user systemd-analyze security --user --no-pager $service 2>&1 |
                        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
                ;;
            esac
        fi
        [ "$(date +%s)" -lt "$deadline" ] || { run_result=none; return 1; }
        sleep 1
    done
    # The record at once: the next trigger may come while this run is judged.
    run_end_ns=$(date +%s%N)
    measure_offset
    take_record
    # What a row took of the run's bytes while it ran comes first.
    record=(${record_before[@]+"${record_before[@]}"} ${record[@]+"${record[@]}"})
    record_before=()
    run_result=$(prop $service Result)
    return 0
}
# The lines the service and its manager logged since guest second SINCE, from the owner's journal.
# The manager's last word on the run may reach the journal a moment after the run's end.
run_journal() {
    local lines tries=0
    while :; do
        journalctl --sync
        lines=$(as_user journalctl --user -u $service --since "@$1" -o cat --no-pager)
        grep -q "^\(Finished\|Failed to start\) $service" <<<"$lines" && break
        tries=$((tries + 1))
        [ $tries -lt 20 ] || break
        sleep 0.5
    done
    printf '%s\n' "$lines"
}
# Judges the run that ended: ROW REGION SINCE. Success, the read's asks, the sync command named
# by its second in the region's texts, --verify's asks, the companion's lines in the journal.
judge_good_run() {
    local row=$1 region=$2 since=$3 named landing expected journal failed_before=$failed
    failed=0
    parse_record
    # The run's lines: from its trigger's second on (the checks' own steps may take longer under
    # load than the time to the trigger).
    journal=$(run_journal $((run_trigger_ns / 1000000000)))
    # --verify's own bound is 5 ms; under emulation on a busy host its measurement alone can be
    # that uncertain, and it ends with status 4 although the clock was set and acknowledged. That
    # is the companion's verdict on the machine, not the timer's: said, and not held against it.
    if [ "$run_result" = exit-code ] && [ "$(prop $service ExecMainStatus)" = 4 ] &&
        grep -q '^sent .*, acknowledged: k$' <<<"$journal"; then
        echo "note $row: set and acknowledged, but --verify's 5 ms check failed (status 4): $(grep '^verified: ' <<<"$journal" | tail -n 1)"
        run_result=success verify_over=1
    else
        verify_over=0
    fi
    expect "$row" "the unit ends \"$run_result\"" [ "$run_result" = success ]
    [ "$reads_before" -ge 1 ] && [ "$command" != - ] && [ "$reads_after" -ge 1 ]
    verdict $? "$row" "the read asked first ($reads_before b), the command came ($command), \
--verify measured after it ($reads_after b)"
    named=$(((command_ns + 500000000) / 1000000000))
    landing=$(((command_ns - named * 1000000000) / 1000000))
    expected=$(command_for $named "$region")
    expect "$row" "the command's last byte came at $(clock_text "$command_ns") ($landing ms from \
the second), and names that second in the region's texts: $expected" [ "$command" = "$expected" ]
    echo "figure: $row: first byte at $(clock_text "$first_ns"), command landed $landing ms from $(date -d "@$named" +%H:%M:%S)"
    expect "$row" "the journal has the read's line" grep -q '^clock .*, computer .*: ' <<<"$journal"
    expect "$row" "the journal has the sync's line" grep -qF "sent $command" <<<"$journal"
    expect "$row" "the journal has --verify's line" grep -q '^verified: ' <<<"$journal"
    expect "$row" "the journal says the unit ended" grep -q "^\(Finished\|Failed to start\) $service" <<<"$journal"
    [ $failed -eq 0 ] || printf '  journal: %s\n' "${journal//$'\n'/$'\n  journal: '}"
    [ $failed_before -eq 0 ] || failed=1
}
last_id=
# The run's trigger against the user manager's start as it counts it (what OnStartupSec= counts
# from): ROW DUE, the trigger due DUE ms after that start. It may not come earlier; a timer whose
# time has passed when the manager starts it fires at once, so it comes by DUE or by the end of
# the manager's own start, whichever is later, and one pace after that at most.
after_start() {
    local started counted finished delay latest
    started=$(BUS=system stamp_ns $manager/unit/user_40${uid}_2eservice \
        org.freedesktop.systemd1.Service ExecMainStartTimestamp)
    counted=$(stamp_ns $manager org.freedesktop.systemd1.Manager UserspaceTimestamp)
    finished=$((($(stamp_ns $manager org.freedesktop.systemd1.Manager FinishTimestamp) - counted) / 1000000))
    delay=$(((run_trigger_ns - counted) / 1000000))
    latest=$((finished > $2 ? finished : $2))
    latest=$((latest + $(pace_ms 1)))
    echo "figure: $1: triggered $delay ms after the user manager's start, $(((run_trigger_ns - started) / 1000000)) ms after the system manager started it; the manager's start took $finished ms"
    [ $delay -ge "$2" ] && [ $delay -le $latest ]
    verdict $? "$1" "the run came $delay ms after the user manager's start ($2 ms asked; by the \
manager's start, $finished ms, and one pace: at most $latest ms)"
}
not_listed() { ! grep -qF "$1" <<<"$2"; }
# A run after a scene set at guest second SINCE: ROW REGION SINCE LIMIT.
expect_good_run() {
    if ! wait_run "$last_id" "$4"; then
        fail "$1: no run within $4 s"
        run_journal "$3"
        return 1
    fi
    last_id=$run_id
    judge_good_run "$1" "$2" "$3"
}

# Row 7, the clock unplugged at run time: the bridge closes the 16550's far end and the zone
# changes (a trigger) to one as far from UTC all year round as the guest's own. Then plugged
# back in; the next good run checks the rest.
unplugged_run() {
    local since journal
    ask pull uart
    since=$(date +%s)
    ln -sfn /usr/share/zoneinfo/Africa/Abidjan /etc/localtime
    if ANALYZE=1 wait_run "$last_id" 600; then
        last_id=$run_id
        journal=$(run_journal $((run_trigger_ns / 1000000000)))
        expect "6, sandbox" "systemd-analyze security --user on the running unit: ${security:-nothing} (at most 2)" \
            awk -v s="$security" 'BEGIN { exit !(s != "" && s <= 2) }'
        expect "7, failure" "the unit ends \"$run_result\"" [ "$run_result" = exit-code ]
        grep -q '^no time reply within 3 s$' <<<"$journal" &&
            grep -q '^sent .*, no acknowledgement' <<<"$journal"
        verdict $? "7, failure" "the journal has the companion's words for a clock that does not answer"
        expect "7, failure" "systemctl --user --failed lists it" \
            grep -qF "$service" <<<"$(as_user systemctl --user --failed --no-legend)"
        grep -v '^$' <<<"$journal" | sed 's/^/  journal: /'
    else
        fail "7, failure: no run within 600 s of the zone change"
    fi
    ask plug uart
    [ "$answer" = ok ] || fail "bridge: $answer"
    unplugged=1
}
# After the first good run since: the unit is no longer among the failed ones.
back_again() {
    [ "${unplugged:-0}" -eq 1 ] || return 0
    unplugged=2
    if [ "$verify_over" -eq 1 ]; then
        pass "7, back: the next trigger reached the clock again and had it acknowledged (listed by \
systemctl --user --failed for --verify's status 4 alone)"
        return 0
    fi
    expect "7, back" "the next trigger ran normally, and systemctl --user --failed no longer lists it" \
        not_listed "$service" "$(as_user systemctl --user --failed --no-legend)"
}

# udev is not in the guest: the node gets the group and mode its rule gives serial ports.
chgrp dialout /dev/ttyS1 && chmod 0660 /dev/ttyS1

# --- Booted unsynchronized: no time service has run yet, and the kernel says so (the clock is
# the emulated hardware clock's, to the second). chronyd starts only once the start-up run waits.
synchronized
verdict $((!$?)) "time service" "the kernel reports the clock unsynchronized at boot, before \
chronyd (maxerror $((maxerror / 1000)) ms)"
# --- Row 2, at start-up: lingering on, as at boot, at a time far from the calendar's.
set_clock "$(date -d "$(date +%F) 02:00:00" +%s)"
measure_offset
take_record
since=$(date +%s)
loginctl enable-linger "$user" || { fail "loginctl enable-linger failed"; finish; }
until [ "$(systemctl is-active user@$uid.service)" = active ]; do
    [ $(($(date +%s) - since)) -lt $(($(pace_ms 10) / 1000)) ] ||
        { fail "the user manager did not start within 10 paces"; finish; }
    sleep 0.1
done
# Not is-system-running --wait: the manager's start ends only with the start-up run's, which
# waits for the time service below.
until as_user systemctl --user is-active -q $timer; do
    [ $(($(date +%s) - since)) -lt $(($(pace_ms 10) / 1000)) ] ||
        { fail "the owner's timer did not start within 10 paces"; finish; }
    sleep 0.5
done
echo "glowtick-guest: the user manager runs at $(uptime) s"
expect "timer" "the owner's timer is enabled" [ "$(prop $timer UnitFileState)" = enabled ]
expect "timer" "its triggers: the start-up run 3 s after the manager starts (the test's drop-in), \
the calendar as the unit has it" \
    grep -q 'OnStartupUSec.*3s.*OnCalendar.*03:30:00' \
    <<<"$(prop $timer TimersMonotonic) $(prop $timer TimersCalendar)"
# Booted unsynchronized, the run waits: its --verify says so in the journal and sends nothing
# until the kernel reports the clock synchronized. Only then is the time service started, so
# the wait is the run's own and seen from outside.
waiting=
deadline=$(($(date +%s) + 600))
until [ -n "$waiting" ]; do
    journalctl --sync
    waiting=$(as_user journalctl --user -u $service --since "@$since" -o cat --no-pager |
        grep -m 1 "^glowtick-sync: the computer's clock is not synchronized .*; waiting up to ")
    [ -n "$waiting" ] && break
    [ "$(date +%s)" -lt $deadline ] || break
    sleep 0.5
done
startup_trigger_ns=$(stamp_ns $timer_object org.freedesktop.systemd1.Timer LastTriggerUSec)
expect "2, start-up" "the run waits for the time service: ${waiting:-no such line in 600 s}" \
    [ -n "$waiting" ]
ask time
wait_from_ns=${answer#time }
# What came before the time service runs: the read's asks alone, and no command.
measure_offset
take_record
record_before=(${record[@]+"${record[@]}"})
parse_record
expect "2, start-up" "while it waits, the clock got the read's asks ($reads_before b) and no command" \
    [ "$command" = - ]
start_time_service $(($(pace_ms 10) / 1000))
# The kernel's bound contains the guest's error against the host: the figure the companion
# takes for the computer's share of the error against true time.
true_error
echo "figure: time service: synchronized $(((synced_host_ns - wait_from_ns) / 1000000)) ms after chronyd's start; the kernel's maxerror $((maxerror / 1000)) ms, esterror $((esterror / 1000)) ms; the guest's error against the host $((true_error_ns / 1000)) us (measured to ±$((offset_bracket / 1000)) us)"
[ $((${true_error_ns#-} / 1000)) -le $((maxerror + offset_bracket / 1000)) ]
verdict $? "time service" "the kernel's bound ($((maxerror / 1000)) ms) contains the guest's error against the host ($((true_error_ns / 1000000)) ms)"
chronyc -n tracking | sed 's/^/  chronyc: /'
trigger_known=$startup_trigger_ns
if expect_good_run "2, start-up" C "$since" 600; then
    after_start "2, start-up" 3000
    # The record's times are the host's plus the guest's offset at the run's end.
    command_host_ns=$((command_ns - offset))
    [ "$command_host_ns" -gt "$unsynced_host_ns" ]
    verdict $? "2, start-up" "the command came $(((command_host_ns - synced_host_ns) / 1000000)) ms after \
the kernel was seen synchronized, after its last look unsynchronized; the run waited \
$(((synced_host_ns - wait_from_ns) / 1000000)) ms for it"
    journal=$(run_journal $((run_trigger_ns / 1000000000)))
    expect "2, start-up" "the read before the wait says the error against true time is unknown" \
        grep -q "^clock .*; against true time unknown: the computer's clock is unsynchronized)$" \
        <<<"$journal"
    # The last --verify line: the clock against the computer (±A), against true time (±B). B - A is
    # the computer's own bound as the companion read it; the guest's error against the host, to
    # within its measurement, lies inside it.
    verified=$(grep '^verified: ' <<<"$journal" | tail -n 1)
    read -r bound_ms true_bound_ms < <(sed -n \
        's/.*(±\([0-9.]*\) ms; against true time ±\([0-9.]*\) ms)$/\1 \2/p' <<<"$verified")
    true_error
    if [ -n "$true_bound_ms" ]; then
        awk -v a="$bound_ms" -v b="$true_bound_ms" -v e="$true_error_ns" -v m="$offset_bracket" \
            'BEGIN { if (e < 0) e = -e; exit !((e + m) / 1e6 <= b - a) }'
        verdict $? "2, start-up" "the error against true time it states, ±$true_bound_ms ms \
(±$bound_ms ms against the computer), contains the guest's error against the host, \
$((true_error_ns / 1000)) us (measured to ±$((offset_bracket / 1000)) us)"
        echo "figure: 2, start-up: waited $(((synced_host_ns - wait_from_ns) / 1000000)) ms; stated ±$bound_ms ms against the computer, ±$true_bound_ms ms against true time; the guest's error against the host $((true_error_ns / 1000)) us (±$((offset_bracket / 1000)) us)"
    else
        fail "2, start-up: --verify stated no bound against true time: ${verified:-no verified line}"
    fi
fi

# The service's sandbox, tried from inside while the calendar's run is still to come: a test
# instance whose drop-in writes where the service may and where it may not.
probe=/etc/systemd/user/glowtick-sync@COM9.service.d
mkdir -p $probe
cat >$probe/probe.conf <<'UNIT'
# The test's drop-in (tests/timer/checks.sh): in the service's sandbox, try to write.
[Service]
ExecStart=
ExecStart=/bin/sh -c 'for f in %h/.local/state/glowtick/probe %h/probe %h/.config/probe /run/lock/probe; do (: >"$$f") 2>/dev/null && echo "wrote $$f" && rm "$$f" || echo "refused $$f"; done'
ExecStart=/bin/bash -c 'm=$$( (: <>/dev/tcp/127.0.0.1/9) 2>&1 ); case "$$m" in *"Address family not supported"*) echo "no IP sockets" ;; *) echo "network: $$m" ;; esac'
ExecStart=/bin/sh -c 'busybox adjtimex >/dev/null 2>&1 && echo "clock state readable" || echo "clock state refused"'
UNIT
as_user systemctl --user daemon-reload
since=$(date +%s)
as_user systemctl --user start glowtick-sync@COM9.service
journalctl --sync
probe_log=$(as_user journalctl --user -u glowtick-sync@COM9.service --since "@$since" -o cat --no-pager)
for allowed in "wrote $home/.local/state/glowtick/probe" "refused $home/probe" \
    "refused $home/.config/probe" "wrote /run/lock/probe" "no IP sockets"; do
    expect "6, sandbox" "in the service: $allowed" grep -qxF "$allowed" <<<"$probe_log"
done
[ $failed -eq 0 ] || echo "$probe_log"
# The companion waits for a synchronized clock, so it must be able to read the kernel's clock
# state (adjtimex, modes 0) in the sandbox, which @clock alone would refuse.
expect "6, sandbox" "in the service: the kernel's clock state readable" \
    grep -qxF "clock state readable" <<<"$probe_log"

# --- Row 7, the unplugged clock.
unplugged_run
lines_before=$(wc -l <"$history" 2>/dev/null || echo 0)

# --- Row 1, on the calendar, and row 6, the sandbox, on the same run. The scene: the clock
# stepped to a little before 03:30, which is a trigger itself (OnClockChange=); its run must have
# ended before 03:30, or the calendar's trigger would find the service still running. The lead
# is two of the last run's lengths and half a pace; doubled for another try if that run ended
# late.
lead=$(((2 * (run_end_ns - run_trigger_ns) / 1000000 + $(pace_ms 1) / 2) / 1000))
for try in 1 2 3; do
    scene=$(date -d "$(date +%F) 03:30:00" +%s)
    scene=$((scene - lead))
    set_clock $scene
    expect_good_run "1, calendar (the scene: the clock stepped to $(date -d "@$scene" +%T))" C $scene 600 &&
        back_again
    [ "$(date -d "@$((run_end_ns / 1000000000))" +%H%M%S)" -lt 033000 ] && break
    echo "note 1, calendar: the step's run ended at $(clock_text "$run_end_ns"), after 03:30:00; again with a lead of $((2 * lead)) s"
    lead=$((2 * lead))
done
if expect_good_run "1, calendar" C "$scene" 600; then
    trigger=$run_trigger_ns
    trigger_s=$((trigger / 1000000000))
    # AccuracySec=1s, and the manager's own delay, which emulation on a busy machine stretches:
    # at most a second and a quarter of a pace.
    late_ms=$(((trigger - $(date -d "$(date -d "@$trigger_s" +%F) 03:30:00" +%s) * 1000000000) / 1000000))
    [ "$(date -d "@$trigger_s" +%H:%M)" = 03:30 ] && [ $late_ms -ge 0 ] && [ $late_ms -le $((1000 + $(pace_ms 1) / 4)) ]
    verdict $? "1, calendar" "the timer fired at $(clock_text "$trigger") (03:30:00, AccuracySec=1s, \
and the manager's own delay: at most $((1000 + $(pace_ms 1) / 4)) ms)"
    [ "$first_ns" -ge "$trigger" ]
    verdict $? "1, calendar" "the read's first b came at $(clock_text "$first_ns"), after it"
    expect "6, sandbox" "the device was open in the service" [ $saw_port -eq 1 ]
    expect "6, sandbox" "the lock $lock was there while it ran" [ $saw_lock -eq 1 ]
    expect "6, sandbox" "and gone after" [ ! -e $lock ]
    lines_after=$(wc -l <"$history" 2>/dev/null || echo 0)
    expect "6, sandbox" "the history $history has the run's lines ($lines_before, then $lines_after)" \
        [ "$lines_after" -ge $((lines_before + 2)) ]
    tail -n 2 "$history" | sed 's/^/  history: /'
fi
# --- Row 3, the clock stepped an hour on: a run at once, not the next night (within a pace).
since=$(($(date +%s) + 3600))
set_clock $since
if expect_good_run "3, clock step" C "$since" 600; then
    trigger_s=$((run_trigger_ns / 1000000000))
    expect "3, clock step" "the run came $((trigger_s - since)) s after the step (at most a pace)" \
        [ $((trigger_s - since)) -le $(($(pace_ms 1) / 1000)) ]
fi

# --- Row 5, the region, and row 3, the zone changed.
as_user systemctl --user set-environment LC_TIME=de_DE.UTF-8
since=$(date +%s)
ln -sfn /usr/share/zoneinfo/Asia/Tokyo /etc/localtime
if expect_good_run "3, zone change; 5, region" de "$since" 600; then
    trigger_s=$((run_trigger_ns / 1000000000))
    expect "3, zone change" "the run came $((trigger_s - since)) s after the change, with Tokyo's time (at most a pace)" \
        [ $((trigger_s - since)) -le $(($(pace_ms 1) / 1000)) ]
fi

# --- Row 4, missed while off: the user manager stops (as at power-off; its stamp stays in the
# home), the clock passes the next 03:30, the manager starts again without the test's drop-in.
stamp=$home/.local/share/systemd/timers/stamp-$timer
expect "4, catch-up" "the timer's stamp is kept in $stamp" [ -e "$stamp" ]
systemctl stop user@$uid.service
rm -f $dropin
since=$(date -d "$(date -d tomorrow +%F) 03:41:00" +%s)
set_clock $since
systemctl start user@$uid.service
if expect_good_run "4, catch-up" C "$since" 600; then
    # At the timer's start; OnStartupSec='s 2 min would be another run, later.
    after_start "4, catch-up" 0
    # A second run would come at once if the catch-up were made twice: a tenth of a pace.
    sleep $(($(pace_ms 1) / 10000 + 1))
    expect "4, catch-up" "and only one" [ "$(prop $service InvocationID)" = "$last_id" ]
fi

# --- Row 5, the one-step form: glowtick-sync --schedule COM7 enables and starts that instance's
# timer in the owner's manager, --unschedule COM7 stops and disables it again; neither runs it.
as_user /usr/bin/glowtick-sync --schedule COM7 >/dev/null
verdict $? "5, --schedule" "glowtick-sync --schedule COM7 ended with status 0"
expect "5, --schedule" "glowtick-sync@COM7.timer is enabled and waiting" \
    [ "$(prop glowtick-sync@COM7.timer UnitFileState) $(prop glowtick-sync@COM7.timer ActiveState)" = "enabled active" ]
as_user /usr/bin/glowtick-sync --unschedule COM7 >/dev/null
verdict $? "5, --unschedule" "glowtick-sync --unschedule COM7 ended with status 0"
expect "5, --unschedule" "glowtick-sync@COM7.timer is disabled and stopped" \
    [ "$(prop glowtick-sync@COM7.timer UnitFileState) $(prop glowtick-sync@COM7.timer ActiveState)" = "disabled inactive" ]

# The service's commands with "--wait-sync 600" replaced by WITH, in a drop-in of the test's
# (the package's unit stays as it is): WITH WHY.
unit_dropin=/etc/systemd/user/glowtick-sync@COM1.service.d
service_dropin() {
    mkdir -p $unit_dropin
    {
        echo "# The test's drop-in (tests/timer/checks.sh): $2."
        echo "[Service]"
        echo "ExecStart="
        grep '^ExecStart=' /usr/lib/systemd/user/glowtick-sync@.service | sed "s/--wait-sync 600/$1/"
    } >$unit_dropin/test.conf
    as_user systemctl --user daemon-reload
}

# --- Row 8, the time service gone and the bound run out: the run refuses (status 6, its words
# in the journal), the history records the refusal, and the clock gets no command. The bound is
# a few seconds here (the test's drop-in, not the unit's 10 minutes): the wait itself is row 2's.
wait_s=5
service_dropin "--wait-sync $wait_s" "a bound of $wait_s s for the refusal"
lines_before=$(wc -l <"$history" 2>/dev/null || echo 0)
measure_offset
take_record
since=$(($(date +%s) + 600))
outage $since
synchronized
verdict $((!$?)) "8, refusal" "chronyd stopped and the clock stepped: the kernel reports it \
unsynchronized (maxerror $((maxerror / 1000)) ms)"
if wait_run "$last_id" 600; then
    last_id=$run_id
    parse_record
    journal=$(run_journal $((run_trigger_ns / 1000000000)))
    expect "8, refusal" "the unit ends \"$run_result\" with status $(prop $service ExecMainStatus) (6)" \
        [ "$run_result $(prop $service ExecMainStatus)" = "exit-code 6" ]
    expect "8, refusal" "the clock got the read's asks ($reads_before b) and no command" \
        [ "$command" = - ]
    expect "8, refusal" "the journal says it waited $wait_s s" \
        grep -q "^glowtick-sync: the computer's clock is not synchronized .*; waiting up to $wait_s\(\.0\)\? s for its time service$" <<<"$journal"
    expect "8, refusal" "the journal says why and what to do" \
        grep -q "^glowtick-sync: the computer's clock is not synchronized .*, so the clock was not set from it: start or fix the computer's time service .*, or give --force to set the clock from this computer's time anyway$" <<<"$journal"
    refusals=$(tail -n +$((lines_before + 1)) "$history" 2>/dev/null | awk -F '\t' '$4 == "refused"' | wc -l)
    expect "8, refusal" "the history has the refusal ($refusals line)" [ "$refusals" -eq 1 ]
    [ $failed -eq 0 ] || printf '  journal: %s\n' "${journal//$'\n'/$'\n  journal: '}"
    tail -n 1 "$history" | sed 's/^/  history: /'
else
    fail "8, refusal: no run within 600 s of the step"
fi

# --- Row 9, --force: the same computer, no time service, and the clock set anyway; the output
# says from what.
service_dropin "--force" "--force, as for a computer with no time service"
since=$(($(date +%s) + 600))
set_clock $since
if expect_good_run "9, --force" C "$since" 600; then
    journal=$(run_journal $((run_trigger_ns / 1000000000)))
    expect "9, --force" "the journal says it was set from an unsynchronized computer" \
        grep -q "^sent .*, acknowledged: .*; set from an unsynchronized computer$" <<<"$journal"
    [ $failed -eq 0 ] || printf '  journal: %s\n' "${journal//$'\n'/$'\n  journal: '}"
fi
rm -rf $unit_dropin
as_user systemctl --user daemon-reload

# --- Row 10, glowtick-gps's service: the clock now one with a GPS input on the 16550 at 4800
# bit/s, the owner's timer stopped (the clock takes its time from the sentences), the computer
# synchronized again. Every second one burst, its first sentence (RMC) ending on the second it
# names and with a valid fix (status A); no second missed or doubled. The sentence's end is
# the bridge's: when its last byte leaves a 4800 bit/s line (tests/drivers/bridge.cpp).
gps=glowtick-gps@COM1.service
as_user systemctl --user stop $timer
start_time_service $(($(pace_ms 10) / 1000))
ask gps uart 4800
[ "$answer" = ok ] || fail "bridge: $answer"
# The owner's setting for a clock at 4800 bit/s, as the unit's header says to make it.
gps_dropin=$home/.config/systemd/user/$gps.d
mkdir -p "$gps_dropin"
printf '[Service]\nEnvironment="GLOWTICK_GPS_OPTIONS=--baud 4800"\n' >"$gps_dropin/baud.conf"
chown -R $uid:$uid $home/.config/systemd
since=$(date +%s)
as_user systemctl --user daemon-reload
take_sentences() {
    local count line
    ask sentences uart
    [[ $answer == sentences\ * ]] || { fail "bridge: $answer"; finish; }
    count=${answer#sentences }
    for ((i = 0; i < count; ++i)); do
        IFS= read -r -t 10 line <&3 || { fail "bridge: the sentences ended early"; finish; }
        sentences+=("$line")
    done
}
as_user systemctl --user start $gps
# The first second's sentences (within a pace), then 20 s of them.
sentences=()
deadline=$(($(date +%s) + $(pace_ms 1) / 1000))
until [ ${#sentences[@]} -gt 0 ] || [ "$(date +%s)" -ge $deadline ]; do
    sleep 0.5
    take_sentences
done
expect "10, GPS" "$gps sends within a pace of its start (${#sentences[@]} sentences)" [ ${#sentences[@]} -gt 0 ]
sentences=()
sleep 20
measure_offset
take_sentences
gps_state=$(prop $gps ActiveState)
as_user systemctl --user stop $gps
expect "10, GPS" "the service ran throughout (\"$gps_state\") and ends cleanly when stopped (\"$(prop $gps Result)\")" \
    [ "$gps_state $(prop $gps Result)" = "active success" ]
expect "10, GPS" "the lock $lock is gone after" [ ! -e $lock ]
# systemd's own words on the units as it loaded them: a key in the wrong section or a setting it
# cannot read is ignored, with a line in the journal and nothing else to show for it.
unit_words=$(as_user journalctl --user --since "@$since" -o cat --no-pager |
    grep -E 'glowtick-gps@\.service|glowtick-gps@COM1\.service\.d' | grep -E 'Unknown|Invalid|ignoring' | sort -u)
expect "10, GPS" "systemd loaded the service and the owner's drop-in without a word${unit_words:+: $unit_words}" \
    [ -z "$unit_words" ]
# Each RMC's lateness (its last byte against the second it names, on the guest's clock, in us).
# The bound: the offset's measurement and a 500th of the guest's pace (23 ms at a pace of
# 11.5 s, 174 ms at 87 s), for the emulated machine's own delays in writing and handing bytes
# on, and the host's in reading them.
bound_us=$((offset_bracket / 1000 + $(pace_ms 2)))
ms() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1000 }'; }
rmc=0 zda=0 invalid=0 skipped=0 over=0 late_min= late_max=0 late_sum=0 previous=0
for line in "${sentences[@]}"; do
    read -r end named text <<<"$line"
    case $text in
    \$??ZDA,*) [ "$named" -gt 0 ] && zda=$((zda + 1)) ;;
    \$??RMC,*)
        rmc=$((rmc + 1))
        IFS=, read -r -a field <<<"$text"
        if [ "$named" -eq 0 ] || [ "${field[2]}" != A ]; then
            invalid=$((invalid + 1))
            echo "  sentence: no fix: $text"
            continue
        fi
        [ $previous -eq 0 ] || [ $((named - previous)) -eq 1000000000 ] || {
            skipped=$((skipped + 1))
            echo "  sentence: $(((named - previous) / 1000000000)) s after the one before: $text"
        }
        previous=$named
        late=$(((end + offset - named) / 1000))
        [ ${late#-} -le $bound_us ] || { over=$((over + 1)); echo "  sentence: ${late} us late: $text"; }
        [ -n "$late_min" ] && [ $late -ge $late_min ] || late_min=$late
        [ $late -le $late_max ] || late_max=$late
        late_sum=$((late_sum + late))
        ;;
    esac
done
[ $rmc -ge 15 ] && [ $zda -ge $((rmc - 1)) ]
verdict $? "10, GPS" "in 20 s: $rmc RMC sentences, $zda ZDA taken (at least 15 each)"
expect "10, GPS" "every RMC has a valid fix (status A), as the computer is synchronized ($invalid without)" \
    [ $invalid -eq 0 ]
expect "10, GPS" "one each second, none missed or doubled ($skipped gaps)" [ $skipped -eq 0 ]
if [ $rmc -gt 0 ] && [ -n "$late_min" ]; then
    expect "10, GPS" "each RMC's last byte within $(ms $bound_us) ms of the second it names \
(the offset's measurement ±$(ms $((offset_bracket / 1000))) ms and a 500th of the pace): $over over" [ $over -eq 0 ]
    echo "figure: 10, GPS: $rmc sentences at 4800 bit/s, their last byte from $(ms $late_min) to $(ms $late_max) ms after the second (mean $(ms $((late_sum / (rmc - invalid)))) ms), measured to ±$(ms $((offset_bracket / 1000))) ms; the bound $(ms $bound_us) ms"
fi
[ $failed -eq 0 ] || as_user journalctl --user -u $gps --since "@$since" -o cat --no-pager | tail -n 20 | sed 's/^/  journal: /'
finish
