#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as a user gets it: scripts/package.sh builds it (release build, CPack), lintian
# finds no error and no warning, the unpacked files are all there (both programs stripped and
# without RUNPATH, Depends from the libraries they link, manual pages, icons at every size, the
# copyright), desktop-file-validate and appstreamcli pass on the desktop entry and the metainfo,
# and the program started from the unpacked package shows its window in an X server of its own.
# Nothing is installed on this machine. Skipped (77) where the checking tools are missing:
# scripts/deps.sh test installs them, as ./test does.
#   package.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
. "$source_dir/tests/xserver.sh"

for tool in lintian desktop-file-validate appstreamcli dpkg-shlibdeps Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/deps.sh test)"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$source_dir/scripts/package.sh" >"$work/package.log" 2>&1 || fail "scripts/package.sh: $(tail -n 20 "$work/package.log")"
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || fail "the last line of scripts/package.sh is not the .deb: $deb"
[[ $deb == /*/glowtick_1.0_*.deb ]] || fail "the package's file name: $deb"

# lintian: information tags (the acknowledgement line's own spelling among them) may stay.
set +e
lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb" >"$work/lintian.log" 2>&1
rc=$?
set -e
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$rc" -eq 0 ] || fail "lintian reports errors or warnings (exit code $rc)"
if grep -E -q '^[EW]: ' "$work/lintian.log"; then fail "lintian: $(grep -E '^[EW]: ' "$work/lintian.log")"; fi

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6core6 libqt6widgets6 libqt6serialport6; do
    [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] || fail "Depends lacks $lib: $depends"
done
for field in Section Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/glowtick usr/bin/glowtick-sim usr/bin/glowtick-sync \
    usr/share/man/man1/glowtick.1.gz usr/share/man/man1/glowtick-sim.1.gz \
    usr/share/man/man1/glowtick-sync.1.gz \
    usr/lib/systemd/user/glowtick-sync@.service usr/lib/systemd/user/glowtick-sync@.timer \
    usr/share/doc/glowtick/copyright usr/share/doc/glowtick/changelog.gz \
    usr/share/applications/org.glowtick.Glowtick.desktop \
    usr/share/metainfo/org.glowtick.Glowtick.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/glowtick.svg; do
    [ -f "$root/$file" ] || fail "the package lacks /$file"
done
for size in 16 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/glowtick.png
    file -b "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done
grep -q '^ExecStart=/usr/bin/glowtick-sync ' "$root/usr/lib/systemd/user/glowtick-sync@.service" ||
    fail "the sync service does not run /usr/bin/glowtick-sync"
for program in glowtick glowtick-sim glowtick-sync; do
    elf=$root/usr/bin/$program
    file -b "$elf" | grep -q ', stripped' || fail "/usr/bin/$program is not stripped: $(file -b "$elf")"
    if readelf -d "$elf" | grep -E -q 'RPATH|RUNPATH'; then
        fail "/usr/bin/$program has a library path: $(readelf -d "$elf" | grep -E 'RPATH|RUNPATH')"
    fi
done
grep -q '^Copyright: 2026 the Glowtick authors$' "$root/usr/share/doc/glowtick/copyright" ||
    fail "the copyright file does not name the Glowtick authors"

desktop-file-validate "$root/usr/share/applications/org.glowtick.Glowtick.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.glowtick.Glowtick.metainfo.xml" ||
    fail "appstreamcli validate"

"$root/usr/bin/glowtick-sim" --help >"$work/sim-help.txt" || fail "the packaged glowtick-sim --help"
grep -q -- '--port' "$work/sim-help.txt" || fail "glowtick-sim --help: $(cat "$work/sim-help.txt")"

# The packaged program, started as a user starts it, with a device folder of its own.
mkdir -m 0700 "$work/runtime"
start_xserver "$work"
XDG_RUNTIME_DIR=$work/runtime "$root/usr/bin/glowtick" 2>"$work/app.err" &
app_pid=$!
window=$(find_window) || true
[ -n "$window" ] || fail "no window \"$glowtick_caption\" from the packaged program: $(cat "$work/app.err")"
kill -0 "$app_pid" || fail "the packaged program ended: $(cat "$work/app.err")"
echo "PASS: $deb"
