#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The nightly sync as systemd runs it: the guest machine of the drivers test (tests/drivers/: the
# same kernel cache, the same bridge with the simulated clock's answers on the 16550's socket)
# boots systemd as PID 1 on the host's root, shared read-only over 9p under a writable overlay
# on tmpfs, with the package's files installed over it as `cmake --install` puts them. A user
# manager runs for an ordinary user with lingering on, and tests/timer/checks.sh, a service of
# the guest's system manager, drives the timer through its triggers and judges each run from the
# bridge's record and the user's journal. The guest's clock is kept by Debian's chronyd, as a
# machine's would be, its one reference the host's time: the bridge answers asks for it on a
# virtio serial port of its own, and glowtick-guest-timefeed (tests/timer/timefeed.cpp) hands
# chronyd the samples as a SOCK reference clock; nothing goes through a network. chronyd is not
# installed on the host for it (a host's time service is its own: chrony's package would replace
# systemd-timesyncd and start a daemon that steps the host's clock): its package is fetched
# with apt-get download once, kept unpacked in BUILD_DIR/timer-guest/chrony, and laid over the
# guest's root with the package's files. Ends 0 when the guest said the checks passed, 1 with
# the reason otherwise, never a silent skip.
#   guest.sh BUILD_DIR BRIDGE TIMEFEED
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ $# -eq 3 ] || { echo "usage: guest.sh BUILD_DIR BRIDGE TIMEFEED" >&2; exit 2; }
build=$(cd "$1" && pwd)
bridge=$2 timefeed=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

. "$source_dir/scripts/deps.sh"
glowtick_install_deps test

started=$(date +%s.%N)
. "$source_dir/tests/drivers/kernel.sh"
. "$source_dir/tests/drivers/verdict.sh"

root=$build/timer-guest
run=$root/run
rm -rf "$run"
mkdir -p "$run/initramfs"/{bin,dev,proc,sys,etc}

# The package's files where the package puts them (/usr/bin/glowtick-sync, the units in
# /usr/lib/systemd/user), a lower layer of the guest's root above the host's, shared on its own
# (overlayfs refuses a layer inside another).
stage=$run/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$run/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 3 "$run/install.log")"
for file in usr/bin/glowtick-sync usr/lib/systemd/user/glowtick-sync@.service \
    usr/lib/systemd/user/glowtick-sync@.timer usr/bin/glowtick-gps \
    usr/lib/systemd/user/glowtick-gps@.service; do
    [ -f "$stage/$file" ] || fail "cmake --install put no /$file"
done
# The region the checks switch to, made once from the host's locale sources into the build
# folder (the host's own locales stay as they are).
locale=$root/locale/de_DE.utf8
if [ ! -f "$locale/LC_TIME" ]; then
    rm -rf "$locale" && mkdir -p "$(dirname "$locale")"
    localedef -i de_DE -f UTF-8 "$locale" >"$root/locale.log" 2>&1 ||
        fail "localedef de_DE.UTF-8 failed: $(tail -n 3 "$root/locale.log")"
fi
mkdir -p "$stage/usr/lib/locale"
cp -r "$locale" "$stage/usr/lib/locale/"

# Debian's chronyd for the guest, unpacked from its package (the one apt offers now, or the one
# kept when apt has no lists), never installed on the host.
chrony_cache=$root/chrony
mkdir -p "$chrony_cache"
chrony_version=$(apt-cache policy chrony 2>/dev/null | sed -n 's/^ *Candidate: *\([^ ]*\)$/\1/p')
[ "$chrony_version" != "(none)" ] || chrony_version=
[ -n "$chrony_version" ] || chrony_version=$(ls "$chrony_cache" | grep -v '^download$' | head -n 1 || true)
[ -n "$chrony_version" ] || fail "apt knows no package chrony and none is kept in $chrony_cache (apt-get update?)"
chrony_tree=$chrony_cache/$chrony_version
if [ ! -x "$chrony_tree/usr/sbin/chronyd" ]; then
    echo "fetching chrony $chrony_version (once; kept in $chrony_cache)"
    rm -rf "$chrony_cache"/* && mkdir -p "$chrony_cache/download"
    (cd "$chrony_cache/download" && apt-get download -q "chrony=$chrony_version") \
        >"$chrony_cache/download.log" 2>&1 ||
        fail "apt-get download chrony=$chrony_version failed: $(tail -n 3 "$chrony_cache/download.log")"
    dpkg-deb -x "$chrony_cache"/download/chrony_*.deb "$chrony_cache/tree.new"
    mv "$chrony_cache/tree.new" "$chrony_tree"
    rm -rf "$chrony_cache/download" "$chrony_cache/download.log"
fi
mkdir -p "$stage/usr/sbin" "$stage/usr/bin" "$stage/usr/lib/systemd/system" "$stage/etc/default" \
    "$stage/usr/libexec/glowtick-guest"
cp "$chrony_tree/usr/sbin/chronyd" "$stage/usr/sbin/"
cp "$chrony_tree/usr/bin/chronyc" "$stage/usr/bin/"
cp "$chrony_tree/lib/systemd/system/chrony.service" "$stage/usr/lib/systemd/system/"
cp "$chrony_tree/etc/default/chrony" "$stage/etc/default/"
cp "$timefeed" "$stage/usr/libexec/glowtick-guest/timefeed"

# The initramfs: busybox, the modules, /init (tests/timer/init), which builds the root and
# hands over to systemd.
cp "$(command -v busybox)" "$run/initramfs/bin/busybox"
for applet in sh mount umount modprobe mkdir chmod chown sleep poweroff cat echo ls cut sed awk \
    ln rm tr grep touch switch_root; do
    ln -s busybox "$run/initramfs/bin/$applet"
done
cp -r "$kernel_dir/lib" "$run/initramfs/lib"
cp "$here/init" "$run/initramfs/init"
chmod +x "$run/initramfs/init"
cp "$here/checks.sh" "$run/initramfs/checks.sh"
(cd "$run/initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$run/initrd.gz"

# The socket's paths are short: a socket's path has room for 107 bytes only.
sockets=$(mktemp -d /tmp/glowtick-timer-XXXXXX)
"$bridge" --uart "$sockets/uart" --control "$sockets/control" --trace "$run/trace.log" \
    --time "$sockets/time" 2>"$run/bridge.log" &
bridge_pid=$!
trap 'kill $bridge_pid 2>/dev/null || true; rm -rf "$sockets"' EXIT

# A guard against a guest that hangs, not a judgement of its speed (the checks size their own
# bounds from the guest's pace): 240-260 s under emulation on a machine busy with builds, with
# the guest's pace 18-25 s; over 760 s beside stress-ng with two hogs a core, its pace 87 s.
limit=1500
booted=$(date +%s.%N)
set +e
timeout $limit qemu-system-x86_64 -M q35 -accel tcg -smp 2 -m 1024 -nodefaults -no-user-config \
    -display none -no-reboot \
    -kernel "$kernel_dir/vmlinuz" -initrd "$run/initrd.gz" \
    -append "console=hvc0 quiet panic=-1 8250.nr_uarts=2 systemd.unit=glowtick-checks.target systemd.show_status=0" \
    -device virtio-serial-pci \
    -chardev file,id=console,path="$run/console.log" -device virtconsole,chardev=console \
    -chardev socket,id=control,path="$sockets/control",server=on,wait=off \
    -device virtconsole,chardev=control \
    -chardev socket,id=time,path="$sockets/time",server=on,wait=off \
    -device virtconsole,chardev=time \
    -chardev socket,id=uart,path="$sockets/uart",server=on,wait=off \
    -device isa-serial,chardev=uart,index=1 \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$stage",mount_tag=stage,security_model=none,readonly=on \
    -msg timestamp=on -D "$run/qemu.log" 2>"$run/qemu.err"
qemu_status=$?
set -e
ended=$(date +%s.%N)
guest_verdict "$limit" "$run/qemu.err" systemd systemd
