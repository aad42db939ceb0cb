#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installer under Wine, in a fresh prefix of its own, as a Windows owner meets it: a silent
# install of 1.0 with the nightly sync asked for (/S /SCHEDULE=COM3): every file of the zip's
# folder in %LOCALAPPDATA%\Programs\Glowtick, byte for byte, the Start-menu shortcut (its target
# and icon as the shell reads them), the "Apps & features" entry (name, version, publisher, icon,
# size, uninstaller), the task "Glowtick COM3" (read back through the Task Scheduler's
# interface); the program started through its shortcut shows its window, owned by its task bar
# entry; then, when given, the window test (wine_link.sh) against the installed program; the
# companion's --schedule and --unschedule by hand; 1.1 over 1.0: one entry, the files 1.1's, the
# tasks kept; the uninstaller: no file, shortcut, entry or task left (the hand-made one too), the
# clocks' history kept.
# Prints the installer's size and how long the silent install and uninstall took (figures, not
# limits), and fails over the size limit of 15 MB.
#   installer.sh PREFIX SETUP_1_0 FOLDER_1_0 SETUP_1_1 FOLDER_1_1 INSTALL_PROBE WINDOW_PROBE
#                [WINE_LINK_ARGS...]
# PREFIX is made afresh (removed first); FOLDER_x the zip's folder each setup was built from;
# WINE_LINK_ARGS, when given, are wine_link.sh's arguments after the program (the simulated
# clock, the modem-line library, the probes), with LOCPATH and GLOWTICK_WINE_PORTS set.
set -euo pipefail
. "$(dirname "$0")/../xserver.sh"
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath -m "$1") # Wine takes only an absolute prefix
setup10=$(realpath "$2")
folder10=$(realpath "$3")
setup11=$(realpath "$4")
folder11=$(realpath "$5")
install_probe=$(realpath "$6")
window_probe=$(realpath "$7")
shift 7
link_args=("$@")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
ok() { echo "ok: $*"; }
w() { wine "$@" 2>/dev/null | tr -d '\r'; }
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
seconds() { printf '%d.%01d s' $(($1 / 1000)) $(($1 % 1000 / 100)); }

size=$(stat -c %s "$setup10")
echo "the installer: $(basename "$setup10"), $((size / 1024)) KiB"
[ "$size" -le $((15 * 1024 * 1024)) ] || fail "the installer is $size bytes, over 15 MB"

rm -rf "$prefix"
mkdir -p "$prefix"
start=$(date +%s%N)
wineboot -i >/dev/null 2>&1
wineserver -w
echo "a fresh Wine prefix in $(seconds "$(ms_since "$start")")"
# COM1 to COM9 lead into the ports folder, as in the test prefix of scripts/windows.sh: no test
# reaches the machine's own serial ports.
if [ -n "${GLOWTICK_WINE_PORTS:-}" ]; then
    for n in 1 2 3 4 5 6 7 8 9; do
        wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ \
            /d "$GLOWTICK_WINE_PORTS/COM$n" /f >/dev/null 2>&1
    done
    wineserver -w
fi

unix() { winepath -u "$1" 2>/dev/null; }
localappdata=$(w cmd /c echo %LOCALAPPDATA%)
programs=$(w cmd /c echo %APPDATA%)'\Microsoft\Windows\Start Menu\Programs'
dir_win="$localappdata\\Programs\\Glowtick"
dir=$(unix "$dir_win")
shortcut_win="$programs\\Glowtick.lnk"
shortcut=$(unix "$shortcut_win")
history=$(unix "$localappdata\\glowtick")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Glowtick'
tasks=$prefix/drive_c/windows/system32/tasks
entry_value() { w reg query "$key" /v "$1" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
entries() { w reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' | grep -c '\\Uninstall\\Glowtick$' || true; }
task() { w "$install_probe" task "$1"; }
# The ports glowtick-sync noted as scheduled, one a line.
scheduled() { w reg query 'HKCU\Software\Glowtick\NightlySync' | sed -n 's/^ *\(COM[0-9]*\) *REG_SZ .*/\1/p' | sort | tr '\n' ' '; }
# Wine's scheduler service removes a deleted task's file only when the service ends (until then
# GetTask still finds it): gone is a task no longer found once the prefix's processes have ended,
# asked until the service, starting again, answers (within 30 s). What it answered is in `seen`.
task_gone() {
    local deadline=$((SECONDS + 30))
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    until seen=$(task "$1"); grep -q '^found=' <<<"$seen"; do
        ((SECONDS < deadline)) || break
        sleep 0.5
    done
    grep -qx 'found=0.*' <<<"$seen"
}

# Every file of FOLDER, the same in the installed folder, and nothing else there but the
# uninstaller.
same_files() {
    local folder=$1 f
    while IFS= read -r f; do
        cmp -s "$folder/$f" "$dir/$f" || fail "$2: $dir/$f is not the one of $folder"
    done < <(cd "$folder" && find . -type f -printf '%P\n')
    local extra
    extra=$(comm -13 <(cd "$folder" && find . -type f -printf '%P\n' | sort) \
        <(cd "$dir" && find . -type f -printf '%P\n' | sort) | grep -vx 'uninstall.exe' || true)
    [ -z "$extra" ] || fail "$2: files the payload does not have: $extra"
}

# A task as the Task Scheduler hands it back. Wine 8 keeps a task's settings but neither its
# triggers nor its actions (reading them gives E_NOTIMPL): where it can read them, both triggers
# and both runs must be there.
check_task() { # NAME WHAT
    local out
    out=$(task "$1")
    grep -qx 'found=1' <<<"$out" || fail "$2: no task \"$1\": $out"
    grep -qx 'start-when-available=1' <<<"$out" || fail "$2: \"$1\" does not start when available: $out"
    if grep -q '^triggers=unreadable' <<<"$out"; then
        echo "    (Wine hands back no triggers or actions of \"$1\": $(grep '^triggers=' <<<"$out"))"
    else
        grep -q '^trigger=daily start=....-..-..T03:30:00 every=1$' <<<"$out" &&
            grep -q '^trigger=logon delay=PT2M ' <<<"$out" ||
            fail "$2: \"$1\" lacks its daily or its log-on trigger: $out"
        grep -q 'glowtick-sync.exe.* --port COM3 --read$' <<<"$out" &&
            grep -q 'glowtick-sync.exe.* --port COM3 --verify$' <<<"$out" ||
            fail "$2: \"$1\" lacks its runs: $out"
    fi
}

# --- 1.0, silently, with the nightly sync -----------------------------------------------------
start=$(date +%s%N)
wine "$setup10" /S /SCHEDULE=COM3 >"$work/setup10.out" 2>&1 || fail "the 1.0 setup ended with $?: $(cat "$work/setup10.out")"
wineserver -w
echo "silent install: $(seconds "$(ms_since "$start")") (wine $(basename "$setup10") /S /SCHEDULE=COM3, then wineserver -w)"
[ -f "$dir/Glowtick.exe" ] || fail "install: no $dir_win\\Glowtick.exe"
same_files "$folder10" "install"
[ -f "$dir/uninstall.exe" ] || fail "install: no uninstaller"
ok "install: the zip's $(cd "$folder10" && find . -type f | wc -l) files in $dir_win, byte for byte, and uninstall.exe"

out=$(w "$install_probe" link "$shortcut_win")
grep -qxF "target=$dir_win\\Glowtick.exe" <<<"$out" || fail "the shortcut's target: $out"
grep -qxF "icon=$dir_win\\Glowtick.exe,0" <<<"$out" || fail "the shortcut's icon: $out"
ok "the shortcut $shortcut_win: $(grep '^target=' <<<"$out"), $(grep '^icon=' <<<"$out")"

[ "$(entries)" = 1 ] || fail "the uninstall entries named Glowtick: $(entries)"
# The publisher as the Debian package's maintainer is named, without the address.
publisher=$(sed 's/[[:space:]]*<[^>]*>[[:space:]]*$//' <<<"${GLOWTICK_MAINTAINER:-The Glowtick authors <glowtick@example.org>}")
for pair in "DisplayName=Glowtick" "DisplayVersion=1.0" "Publisher=$publisher" \
    "DisplayIcon=$dir_win\\Glowtick.exe,0" "UninstallString=\"$dir_win\\uninstall.exe\"" \
    "InstallLocation=$dir_win"; do
    [ "$(entry_value "${pair%%=*}")" = "${pair#*=}" ] ||
        fail "the entry's ${pair%%=*} is [$(entry_value "${pair%%=*}")], not [${pair#*=}]"
done
size_kb=$(($(entry_value EstimatedSize)))
payload_kb=$(du -sk "$folder10" | cut -f1)
[ "$size_kb" -ge $((payload_kb * 9 / 10)) ] && [ "$size_kb" -le $((payload_kb * 11 / 10)) ] ||
    fail "the entry's size is $size_kb KiB for a payload of $payload_kb KiB"
ok "the entry: Glowtick 1.0, $(entry_value Publisher), its icon, $size_kb KiB, the uninstaller"

check_task "Glowtick COM3" "the installer's nightly sync"
[ "$(scheduled)" = "COM3 " ] || fail "the ports noted as scheduled: [$(scheduled)]"
ok "the nightly sync: the installer registered \"Glowtick COM3\" with start when available"

# --- Started through its shortcut ---------------------------------------------------------------
# The install left the prefix's server running (the Task Scheduler's service keeps it), with no
# display of its own: a program started now would be handed to it and show nowhere. It ends
# first, so that the start brings one up on the test's X server.
wineserver -k 2>/dev/null || true
wineserver -w
start_xserver "$work"
start_window_manager "$work"
wine start "$shortcut_win" >"$work/start.out" 2>&1 || fail "wine start of the shortcut: $(cat "$work/start.out")"
id=$(find_window) || true
[ -n "$id" ] || fail "the program started through its shortcut showed no window"
line=
for _ in $(seq 50); do
    line=$(w "$window_probe" "$glowtick_caption")
    grep -q 'visible=1' <<<"$line" && grep -q 'owner-title=\[Glowtick\]' <<<"$line" && break
    sleep 0.2
done
grep -q 'visible=1' <<<"$line" && grep -q 'owner-title=\[Glowtick\]' <<<"$line" ||
    fail "started through its shortcut, the window: $line"
ok "started through the shortcut: the window shows, owned by its task bar entry \"Glowtick\""
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

# --- The window test, against the installed program ---------------------------------------------
if [ ${#link_args[@]} -gt 0 ]; then
    kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true
    wait "$wm_pid" "$xvfb_pid" 2>/dev/null || true
    wm_pid= xvfb_pid=
    "$here/wine_link.sh" "$dir/Glowtick.exe" "${link_args[@]}"
    ok "the window test passed against the installed program"
fi

# --- The nightly sync by hand -------------------------------------------------------------------
# COM4 stays scheduled, for the uninstaller to take back; COM5 is taken back by hand, twice.
out=$(w "$dir/glowtick-sync.exe" --schedule COM4) || fail "glowtick-sync --schedule COM4: $out"
grep -q '^Registered the scheduled task "Glowtick COM4" for .*: it sets the clock on COM4 every day at 03:30 and 2 minutes after you log on' <<<"$out" &&
    grep -qx 'To undo: glowtick-sync --unschedule COM4' <<<"$out" ||
    fail "glowtick-sync --schedule COM4 said: $out"
task "Glowtick COM4" | grep -qx 'found=1' || fail "--schedule COM4 registered no task"
w "$dir/glowtick-sync.exe" --schedule COM5 >/dev/null || fail "glowtick-sync --schedule COM5 failed"
out=$(w "$dir/glowtick-sync.exe" --unschedule COM5) || fail "glowtick-sync --unschedule COM5: $out"
grep -q '^Removed the scheduled task "Glowtick COM5"' <<<"$out" || fail "--unschedule COM5 said: $out"
task_gone "Glowtick COM5" || fail "--unschedule COM5 left the task: $seen"
out=$(w "$dir/glowtick-sync.exe" --unschedule COM5) || fail "a second --unschedule COM5 ended with $?: $out"
grep -qx 'No task "Glowtick COM5" was scheduled: nothing to remove.' <<<"$out" ||
    fail "a second --unschedule COM5 said: $out"
[ "$(scheduled)" = "COM3 COM4 " ] || fail "the ports noted as scheduled: [$(scheduled)]"
ok "glowtick-sync --schedule COM4 registered its task and said how to undo it; --unschedule COM5 removed its own, and a second one found nothing to remove"

# --- 1.1 over 1.0 -------------------------------------------------------------------------------
# The user's history, as glowtick-sync writes it, for the uninstaller to keep.
mkdir -p "$history"
printf '2026-12-18T03:30:08Z\t-0.004\t0.0015\tverify\n' >>"$history/COM%33.tsv"
start=$(date +%s%N)
wine "$setup11" /S >"$work/setup11.out" 2>&1 || fail "the 1.1 setup ended with $?: $(cat "$work/setup11.out")"
wineserver -w
echo "silent upgrade to 1.1: $(seconds "$(ms_since "$start")")"
[ "$(entries)" = 1 ] || fail "after the upgrade, the uninstall entries named Glowtick: $(entries)"
[ "$(entry_value DisplayVersion)" = 1.1 ] || fail "after the upgrade, the entry's version: $(entry_value DisplayVersion)"
same_files "$folder11" "upgrade"
head -n 1 "$dir/README.txt" | grep -q '^Glowtick 1.1 for Windows' || fail "the upgrade left 1.0's README.txt"
check_task "Glowtick COM3" "after the upgrade"
check_task "Glowtick COM4" "after the upgrade"
ok "1.1 over 1.0: one entry, version 1.1, the files 1.1's, the nightly tasks kept"

# --- Uninstall ----------------------------------------------------------------------------------
# The uninstaller copies itself away and runs from there; the prefix's processes ending is its end.
start=$(date +%s%N)
wine "$dir/uninstall.exe" /S >"$work/uninstall.out" 2>&1 || fail "the uninstaller ended with $?: $(cat "$work/uninstall.out")"
wineserver -w
echo "silent uninstall: $(seconds "$(ms_since "$start")") (wine uninstall.exe /S, then wineserver -w)"
[ ! -e "$dir" ] || fail "after uninstalling, $dir_win is still there: $(cd "$dir" && find . | head)"
[ ! -e "$shortcut" ] || fail "after uninstalling, the shortcut is still there"
[ "$(entries)" = 0 ] || fail "after uninstalling, the entry is still there"
for port in COM3 COM4; do
    task_gone "Glowtick $port" || fail "after uninstalling, the task \"Glowtick $port\" is still there: $seen"
done
w reg query 'HKCU\Software\Glowtick' >/dev/null && fail "after uninstalling, HKCU\Software\Glowtick is still there"
[ -z "$(ls "$tasks" 2>/dev/null)" ] || fail "after uninstalling, tasks are left: $(ls "$tasks")"
[ -f "$history/COM%33.tsv" ] || fail "the uninstaller removed the clock's history"
ok "uninstalled: no file, shortcut, entry or task (the installer's COM3, the hand-made COM4) left; the history in $localappdata\\glowtick kept"
