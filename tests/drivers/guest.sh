#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The guest machine for the tests on the kernel's real serial drivers: a Debian kernel under QEMU
# (software emulation, no KVM), with a 16550A UART as ttyS1 and an FTDI FT232 adapter behind an
# xHCI controller as ttyUSB0, each with its host side on a unix socket served by the simulated
# clock's bridge (tests/drivers/bridge.cpp). The host's root is shared read-only over 9p and the
# checks (tst_drivers) run there in a chroot, offscreen. The guest's console is virtio's hvc0;
# hvc1 carries the checks' requests to the bridge (pull the adapter, the bytes received, the
# trace). Ends 0 when the checks passed, 1 with the reason otherwise, never a silent skip.
#   guest.sh BUILD_DIR TST_DRIVERS BRIDGE GLOWTICK_SYNC
# The kernel package is fetched once with apt-get download and kept, unpacked down to the kernel
# and the few modules the guests load, in BUILD_DIR/drivers-guest/cache (tests/drivers/kernel.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ $# -eq 4 ] || { echo "usage: guest.sh BUILD_DIR TST_DRIVERS BRIDGE GLOWTICK_SYNC" >&2; exit 2; }
build=$(cd "$1" && pwd)
checks=$2 bridge=$3 sync=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

. "$source_dir/scripts/deps.sh"
glowtick_install_deps test

started=$(date +%s.%N)
root=$build/drivers-guest

# The kernel and its modules, fetched once into the shared cache (tests/drivers/kernel.sh).
. "$here/kernel.sh"
. "$here/verdict.sh"

# The initramfs: busybox, the modules, /init (tests/drivers/init) and what it runs.
run=$root/run
rm -rf "$run"
mkdir -p "$run/initramfs"/{bin,dev,proc,sys,host,etc}
cp "$(command -v busybox)" "$run/initramfs/bin/busybox"
for applet in sh mount umount modprobe mkdir chmod chroot sleep poweroff cat echo ls cut dmesg grep; do
    ln -s busybox "$run/initramfs/bin/$applet"
done
cp -r "$kernel_dir/lib" "$run/initramfs/lib"
cp "$here/init" "$run/initramfs/init"
chmod +x "$run/initramfs/init"
cat >"$run/initramfs/etc/checks" <<CONF
checks=$checks
sync=$sync
CONF
(cd "$run/initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$run/initrd.gz"

# The sockets live in a short folder of their own: a socket's path has room for 107 bytes only.
sockets=$(mktemp -d /tmp/glowtick-guest-XXXXXX)
# The bridge connects to QEMU's sockets as they appear.
"$bridge" --uart "$sockets/uart" --ftdi "$sockets/ftdi" --control "$sockets/control" \
    --trace "$run/trace.log" 2>"$run/bridge.log" &
bridge_pid=$!
trap 'kill $bridge_pid 2>/dev/null || true; rm -rf "$sockets"' EXIT

# The guest's whole run takes 30-65 s; software emulation on a busy machine (a build beside it)
# has taken 110 s, so the bound leaves room for that and still fails a guest that hangs.
guest_limit=240
booted=$(date +%s.%N)
set +e
timeout "$guest_limit" qemu-system-x86_64 -M q35 -accel tcg -smp 2 -m 512 -nodefaults -no-user-config \
    -display none -no-reboot \
    -kernel "$kernel_dir/vmlinuz" -initrd "$run/initrd.gz" \
    -append "console=hvc0 quiet panic=-1 8250.nr_uarts=2" \
    -device virtio-serial-pci \
    -chardev file,id=console,path="$run/console.log" -device virtconsole,chardev=console \
    -chardev socket,id=control,path="$sockets/control",server=on,wait=off \
    -device virtconsole,chardev=control \
    -chardev socket,id=uart,path="$sockets/uart",server=on,wait=off \
    -device isa-serial,chardev=uart,index=1 \
    -device qemu-xhci \
    -chardev socket,id=ftdi,path="$sockets/ftdi",server=on,wait=off \
    -device usb-serial,chardev=ftdi \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -msg timestamp=on -trace 'serial_*' -trace 'usb_serial_*' -D "$run/trace.log" 2>"$run/qemu.log"
qemu_status=$?
set -e
ended=$(date +%s.%N)
guest_verdict "$guest_limit" "$run/qemu.log" running
