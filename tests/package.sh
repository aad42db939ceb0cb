#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as the archive and a user get it. scripts/package.sh builds it twice, from
# one copy of the source, in two folders of different names, and the .deb files must be
# bit-identical (every time stamp is debian/changelog's date, every build path mapped away).
# lintian --pedantic on the .changes and on the source package finds nothing we could fix;
# hardening-check passes on every program, and the compiler's record in the debug symbols shows
# -O2 and every protection; the unpacked files are all there (programs stripped, without
# RUNPATH, Depends from the libraries they link and what a Wayland desktop needs, manual pages,
# icons at every size, units, copyright); desktop-file-validate and appstreamcli pass on the
# desktop entry and the metainfo, also with a homepage and a maintainer set; and the package's
# own tests (debian/tests) pass against the unpacked programs. autopkgtest itself would install
# the package on this machine (there is no virtual machine for it here), so those tests run with
# the unpacked usr/bin first on PATH instead. Nothing is installed on this machine. Skipped (77)
# where the tools are missing: scripts/deps.sh test installs them, as ./test does.
#   package.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in dpkg-buildpackage dh lintian hardening-check desktop-file-validate appstreamcli \
    Xvfb dbus-run-session python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/deps.sh test)"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(cd "$source_dir" && dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)

# Two builds, one after the other (each takes every core), in folders of different names, from
# one copy of the source, so that an edit meanwhile does not make them differ.
copy=$work/glowtick-${version%-*}
"$source_dir/scripts/copy-source.sh" "$copy"
for build in one second-build; do
    start=$SECONDS
    "$copy/scripts/package.sh" "$work/$build" >"$work/$build.log" 2>&1 ||
        fail "scripts/package.sh $work/$build: $(tail -n 30 "$work/$build.log")"
    echo "built in $work/$build in $((SECONDS - start)) s"
done
changes=$(tail -n 1 "$work/one.log")
[ "$changes" = "$work/one/glowtick_${version}_$arch.changes" ] ||
    fail "the last line of scripts/package.sh is not the .changes: $changes"
deb=$work/one/glowtick_${version}_$arch.deb
[ -f "$deb" ] || fail "no $deb: $(ls "$work/one")"

# Bit-identical .deb files, debug symbols included.
for file in "$work"/one/*.deb; do
    name=$(basename "$file")
    other=$work/second-build/$name
    [ -f "$other" ] || fail "the second build made no $name"
    if ! cmp -s "$file" "$other"; then
        diff <(dpkg-deb -c "$file") <(dpkg-deb -c "$other") >&2 || true
        mkdir "$work/x1" "$work/x2"
        dpkg-deb -R "$file" "$work/x1"
        dpkg-deb -R "$other" "$work/x2"
        diff -r "$work/x1" "$work/x2" >&2 || true
        fail "$name differs between the two builds"
    fi
done
echo "ok: the two builds' .deb files are bit-identical: $(cd "$work/one" && ls ./*.deb | tr '\n' ' ')"
# No file in it is newer than debian/changelog's entry (dpkg-buildpackage's SOURCE_DATE_EPOCH).
epoch=$(TZ=UTC date -d "@$(cd "$source_dir" && dpkg-parsechangelog -S Timestamp)" '+%Y-%m-%d %H:%M:%S')
newest=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{print $4 " " $5}' | sort | tail -n 1)
[[ ! $newest > $epoch ]] || fail "a file in the package is from $newest, after debian/changelog's $epoch"

# lintian --pedantic on the .changes (the binary packages), and on the source package made from
# the same copy (its upstream tarball without debian/): every error, warning and pedantic tag is
# one we cannot fix, each for its reason:
#   initial-upload-closes-no-bugs  the package is not (yet) in Debian, so there is no ITP bug
#                                  for its first changelog entry to close;
#   no-homepage-field              the project has no homepage to name (GLOWTICK_HOMEPAGE gives
#                                  the binary package one when there is).
# The spelling of the clock's acknowledgement text is overridden in debian/, with its reason.
unfixable='initial-upload-closes-no-bugs|no-homepage-field'
tar -C "$work" --exclude="./${copy##*/}/debian" --sort=name --owner=0 --group=0 --numeric-owner \
    -cJf "$work/glowtick_${version%-*}.orig.tar.xz" "./${copy##*/}"
(cd "$work" && dpkg-source -b "${copy##*/}") >"$work/source.log" 2>&1 ||
    fail "dpkg-source -b: $(cat "$work/source.log")"
for target in "$changes" "$work/glowtick_$version.dsc"; do
    rc=0
    lintian --pedantic --display-info "$target" >"$work/lintian.log" 2>&1 || rc=$?
    grep -v 'running with root privileges' "$work/lintian.log" || true
    [ "$rc" -le 1 ] || fail "lintian could not check $target (exit code $rc)"
    fixable=$(grep -E '^[EWP]: ' "$work/lintian.log" | grep -v -E ": ($unfixable)( |$)" || true)
    [ -z "$fixable" ] || fail "lintian $target: $fixable"
done

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for pkg in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 qt6-wayland \
    fonts-freefont-ttf; do
    [[ ", $depends," == *", $pkg "* || ", $depends," == *", $pkg,"* ]] || fail "Depends lacks $pkg: $depends"
done
for field in Section Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/glowtick usr/bin/glowtick-sim usr/bin/glowtick-sync usr/bin/glowtick-gps \
    usr/share/man/man1/glowtick.1.gz usr/share/man/man1/glowtick-sim.1.gz \
    usr/share/man/man1/glowtick-sync.1.gz usr/share/man/man1/glowtick-gps.1.gz \
    usr/lib/systemd/user/glowtick-sync@.service usr/lib/systemd/user/glowtick-sync@.timer \
    usr/lib/systemd/user/glowtick-gps@.service \
    usr/share/doc/glowtick/copyright usr/share/doc/glowtick/changelog.Debian.gz \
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
grep -q '^ExecStart=/usr/bin/glowtick-gps ' "$root/usr/lib/systemd/user/glowtick-gps@.service" ||
    fail "the GPS service does not run /usr/bin/glowtick-gps"
cmp -s "$root/usr/share/doc/glowtick/copyright" "$source_dir/debian/copyright" ||
    fail "the package's copyright file is not debian/copyright"

# Every program: stripped, no library path of its own, and every hardening feature.
programs=$(find "$root" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF "' _ {} \; -print | sort)
[ "$(printf '%s\n' "$programs" | wc -l)" -eq 4 ] || fail "the programs in the package: $programs"
for elf in $programs; do
    file -b "$elf" | grep -q ', stripped' || fail "$elf is not stripped: $(file -b "$elf")"
    if readelf -d "$elf" | grep -E -q 'RPATH|RUNPATH'; then
        fail "$elf has a library path: $(readelf -d "$elf" | grep -E 'RPATH|RUNPATH')"
    fi
    # Control-flow protection is compiled in (below), but Debian 12's C library start files
    # (Scrt1.o, crti.o, crtn.o) carry no IBT/SHSTK property, and the linker marks a program only
    # when every object it links does: hardening-check cannot find the mark on any program linked
    # here, so that one check is left to the compiler's record.
    hardening-check --nocfprotection "$elf" >"$work/hardening.log" 2>&1 ||
        fail "hardening-check: $(cat "$work/hardening.log")"
    cat "$work/hardening.log"
done
# What the compiler recorded in the debug symbols of every compile unit: -O2 and every
# protection hardening=+all asks for (dwz gathers the record into the package's common file).
dbgsym=$work/dbgsym
dpkg-deb -x "$work/one/glowtick-dbgsym_${version}_$arch.deb" "$dbgsym"
producers=$(find "$dbgsym" -name '*.debug' -exec readelf -z -p .debug_str {} \; 2>/dev/null |
    sed -n 's/^ *\[ *[0-9a-f]*\]  \(GNU C.*\)$/\1/p' | sort -u)
[ -n "$producers" ] || fail "no compiler record in the debug symbols"
while IFS= read -r producer; do
    for flag in -O2 -fstack-protector-strong -fstack-clash-protection -fcf-protection; do
        [[ " $producer " == *" $flag"[=\ ]* ]] || fail "compiled without $flag: $producer"
    done
    [[ $producer != *" -O3"* ]] || fail "compiled with -O3: $producer"
done <<<"$producers"
echo "ok: compiled as $producers"

desktop-file-validate "$root/usr/share/applications/org.glowtick.Glowtick.desktop" ||
    fail "desktop-file-validate"
# appstreamcli: the one remark left is the id's upper-case part, kept on purpose (CMakeLists.txt).
metainfo_ok() { # FILE
    appstreamcli validate --pedantic --no-net "$1" >"$work/appstream.log" 2>&1 ||
        fail "appstreamcli validate $1: $(cat "$work/appstream.log")"
    local remarks
    remarks=$(grep -E '^[EWIP]: ' "$work/appstream.log" | grep -v ' cid-contains-uppercase-letter ' || true)
    [ -z "$remarks" ] || fail "appstreamcli validate --pedantic $1: $remarks"
}
metainfo_ok "$root/usr/share/metainfo/org.glowtick.Glowtick.metainfo.xml"
if grep -q '<url\|<update_contact' "$root/usr/share/metainfo/org.glowtick.Glowtick.metainfo.xml"; then
    fail "the metainfo names a homepage or a contact though none was set"
fi
# With a homepage and a maintainer set, the metainfo names both (configuring is enough).
cmake -S "$source_dir" -B "$work/settings" -DBUILD_TESTING=OFF \
    -DGLOWTICK_HOMEPAGE='https://example.net/glowtick?a=1&b=2' \
    -DGLOWTICK_MAINTAINER='Jo Packager <jo@example.net>' >"$work/settings.log" 2>&1 ||
    fail "cmake with the settings: $(tail -n 20 "$work/settings.log")"
set_metainfo=$work/settings/app/org.glowtick.Glowtick.metainfo.xml
metainfo_ok "$set_metainfo"
grep -q '<url type="homepage">https://example.net/glowtick?a=1&amp;b=2</url>' "$set_metainfo" ||
    fail "no homepage in the metainfo: $(cat "$set_metainfo")"
grep -q '<update_contact>jo@example.net</update_contact>' "$set_metainfo" ||
    fail "no contact in the metainfo: $(cat "$set_metainfo")"

# The package's own tests on the unpacked programs, each in the order debian/tests/control lists.
mkdir "$work/locks"
tests=$(sed -n 's/^Tests: *//p' "$source_dir/debian/tests/control" | tr ',' ' ')
[ -n "$tests" ] || fail "debian/tests/control lists no tests"
for name in $tests; do
    PATH=$root/usr/bin:$PATH GLOWTICK_LOCK_DIR=$work/locks "$source_dir/debian/tests/$name" \
        >"$work/test-$name.log" 2>&1 || fail "debian/tests/$name: $(cat "$work/test-$name.log")"
    echo "ok: debian/tests/$name: $(tail -n 1 "$work/test-$name.log")"
done
echo "PASS: $deb"
