#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's scheduled tasks for glowtick-sync.exe and glowtick-gps.exe under Wine, as far as
# Wine's Task Scheduler goes: each `schtasks /create` line of the README, typed into cmd in the
# zip's folder, is either taken and the task registered, or refused by Wine for an argument it
# does not know (Wine 8 knows only /tn, /xml and /f), which is said and is no failure; the action
# the lines name, run from that folder by cmd, starts glowtick-sync.exe with its arguments (COM3 leads nowhere in
# the test prefix: "Specified device not found (COM3)."), and glowtick-gps.exe's at log-on, with
# its bit rate, starts it (which says so and tries again); and a task of the same name, triggers
# and action, given as task XML, is registered and deleted again.
#   schtasks.sh ZIP_FOLDER README
# with WINEPREFIX set (the test prefix of scripts/windows.sh).
set -euo pipefail
folder=$(realpath "$1")
readme=$2
: "${WINEPREFIX:?}"
export WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
tasks=$WINEPREFIX/drive_c/windows/system32/tasks
dos_folder="Z:${folder//\//\\}"

# The nightly sync's two lines (the README's GPS section has a line of its own, for glowtick-gps).
mapfile -t lines < <(grep '^schtasks /create .*glowtick-sync\.exe' "$readme")
[ ${#lines[@]} -eq 2 ] || fail "the README should give two schtasks lines for glowtick-sync, it gives ${#lines[@]}"

# Runs cmd lines in the zip's folder; their output, Wine's notes on what it does not know among
# them, and "status N" after each.
in_cmd() {
    {
        printf '@echo off\r\ncd /d "%s"\r\n' "$dos_folder"
        for line in "$@"; do printf '%s\r\necho status %%ERRORLEVEL%%\r\n' "$line"; done
    } >"$work/run.bat"
    { WINEDEBUG=fixme+schtasks wine cmd /c "Z:${work//\//\\}\\run.bat" 2>&1 || true; } | tr -d '\r' |
        grep -v '^[0-9a-f]*:\(err\|fixme\):\(winediag\|systray\|hid\)' |
        grep -v 'wine32\|multiarch\|dpkg --add-architecture\|apt-get install' || true
}

# Gives a README line to cmd: Wine's schtasks registers its task (then removed again), or says
# which of its arguments it does not know, and the line is not shown under Wine.
register() {
    local line=$1 name out unknown
    name=$(sed -n 's/^schtasks \/create \/tn "\([^"]*\)".*/\1/p' <<<"$line")
    [ -n "$name" ] || fail "no task name in: $line"
    out=$(in_cmd "$line")
    if grep -qx 'status 0' <<<"$out"; then
        [ -f "$tasks/$name" ] || fail "schtasks took \"$line\" but registered no task \"$name\""
        echo "ok: Wine's schtasks took the line and registered \"$name\""
        in_cmd "schtasks /delete /tn \"$name\" /f" >/dev/null
    elif unknown=$(grep -o 'Unsupported argument L"[^"]*"' <<<"$out"); then
        echo "Wine's schtasks does not take the line for \"$name\" (${unknown}): not shown under Wine"
    else
        fail "cmd and schtasks with \"$line\": $out"
    fi
}

for line in "${lines[@]}"; do
    register "$line"

    # The action: the text of /tr as cmd expands it, run from the folder.
    action=$(sed -n 's/.* \/tr "\(.*\)"$/\1/p' <<<"$line")
    action=${action//\\\"/\"}
    [ -n "$action" ] || fail "no /tr in: $line"
    out=$(in_cmd "$action")
    grep -qxF 'Specified device not found (COM3).' <<<"$out" && grep -qx 'status 1' <<<"$out" ||
        fail "the action $action should start glowtick-sync.exe and find no COM3: $out"
    echo "ok: the action $action runs glowtick-sync.exe from the folder: $(head -n 1 <<<"$out")"
done

# The GPS section's line: glowtick-gps.exe at each log-on, with the line's bit rate. Its action
# runs for good, trying again every 2 s for a port that is not there, so it is ended after the
# first try has been told.
mapfile -t lines < <(grep '^schtasks /create .*glowtick-gps\.exe' "$readme")
[ ${#lines[@]} -eq 1 ] || fail "the README should give one schtasks line for glowtick-gps, it gives ${#lines[@]}"
line=${lines[0]}
[[ $line =~ " /sc onlogon " ]] && [[ $line =~ " --baud "(4800|9600)'"'?$ ]] ||
    fail "the glowtick-gps line should start it at log-on with --baud 4800 or 9600: $line"
register "$line"
action=$(sed -n 's/.* \/tr "\(.*\)"$/\1/p' <<<"$line")
action=${action//\\\"/\"}
printf '@echo off\r\ncd /d "%s"\r\n%s\r\n' "$dos_folder" "$action" >"$work/gps.bat"
timeout 20 wine cmd /c "Z:${work//\//\\}\\gps.bat" >"$work/gps.out" 2>&1 || true
wineserver -k 2>/dev/null || true
out=$(tr -d '\r' <"$work/gps.out")
grep -qxF 'glowtick-gps: Specified device not found (COM3). Trying again every 2 s.' <<<"$out" ||
    fail "the action $action should start glowtick-gps.exe and find no COM3: $out"
echo "ok: the action $action runs glowtick-gps.exe from the folder: $(grep -m 1 '^glowtick-gps:' <<<"$out")"

# What Wine's Task Scheduler can register: the nightly task with both triggers as task XML.
name="Glowtick COM3 (Wine test)"
cat <<XML | iconv -f UTF-8 -t UTF-16 >"$work/task.xml"
<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo><Description>Sets the nixie clock on COM3 to the computer's time</Description></RegistrationInfo>
  <Triggers>
    <CalendarTrigger><StartBoundary>2026-01-01T03:30:00</StartBoundary><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>
    <LogonTrigger><Delay>PT2M</Delay></LogonTrigger>
  </Triggers>
  <Settings><StartWhenAvailable>true</StartWhenAvailable></Settings>
  <Actions><Exec><Command>$dos_folder\\glowtick-sync.exe</Command><Arguments>--port COM3 --verify</Arguments></Exec></Actions>
</Task>
XML
out=$(in_cmd "schtasks /create /tn \"$name\" /xml \"Z:${work//\//\\}\\task.xml\" /f")
grep -qx 'status 0' <<<"$out" || fail "schtasks /create /xml: $out"
[ -f "$tasks/$name" ] || fail "schtasks /create /xml registered no task \"$name\""
grep -q "Sets the nixie clock on COM3" "$tasks/$name" && grep -q '<StartWhenAvailable>true' "$tasks/$name" ||
    fail "the registered task lacks its description or StartWhenAvailable: $(cat "$tasks/$name")"
echo "ok: schtasks /create /xml registered \"$name\" (Wine keeps its settings; triggers kept:" \
    "$(grep -c 'Trigger>' "$tasks/$name" || true), actions kept: $(grep -c '<Command>' "$tasks/$name" || true))"
out=$(in_cmd "schtasks /delete /tn \"$name\" /f")
grep -qx 'status 0' <<<"$out" && [ ! -e "$tasks/$name" ] || fail "schtasks /delete: $out"
echo "ok: schtasks /delete removed it"
