# SPDX-License-Identifier: MIT
# The guest machines' kernel, shared by tests/drivers/guest.sh and tests/timer/guest.sh: sourced
# with `build`, `fail` and `here` set, it leaves in `kernel_dir` the folder with the kernel
# (vmlinuz) and the modules either guest loads, and in `version` their version. The kernel
# package that linux-image-amd64 depends on is fetched once with apt-get download and kept,
# unpacked down to those modules, in BUILD_DIR/drivers-guest/cache; a cache made for fewer
# modules is made anew.
cache=$build/drivers-guest/cache
mkdir -p "$cache"
# The two guests' tests may run at once: one of them fills the cache while the other waits.
exec 9>"$cache/lock"
flock 9

# The modules the guests load, by their paths in the package; what they need comes along.
wanted=(drivers/virtio/virtio_pci drivers/char/virtio_console net/9p/9pnet_virtio fs/9p/9p
        drivers/usb/host/xhci-pci drivers/usb/serial/ftdi_sio fs/overlayfs/overlay)

# The kernel package the archive offers for linux-image-amd64 now (apt's own lists, no
# download); the cached one when apt knows of none, as on a machine without package lists.
offered() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1
}
# Lists that are missing, or so old that the archive no longer has their kernel, are fetched
# anew where that is allowed (as root).
refresh_lists() { [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1; }
package=$(offered)
if [ -z "$package" ] && ! ls "$cache" | grep -q '^linux-image-' && refresh_lists; then
    package=$(offered)
fi
if [ -z "$package" ]; then
    package=$(ls "$cache" | grep '^linux-image-' | head -n 1 || true)
    [ -n "$package" ] || fail "apt knows no package for linux-image-amd64 and none is cached (apt-get update?)"
fi
kernel_dir=$cache/$package
# The ready mark holds the list of modules the cache was made for.
if [ "$(cat "$kernel_dir/ready" 2>/dev/null)" != "${wanted[*]}" ]; then
    echo "fetching $package (once; kept in $cache)"
    rm -rf "$kernel_dir" "$cache/download"
    mkdir -p "$cache/download"
    fetch() { (cd "$cache/download" && apt-get download -q "$package" >"$cache/download.log" 2>&1); }
    fetch || { refresh_lists && package=$(offered) && fetch; } ||
        fail "apt-get download $package failed: $(tail -n 3 "$cache/download.log")"
    kernel_dir=$cache/$package
    # Kernels the archive no longer offers go.
    find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' ! -name "$package" -exec rm -rf {} +
    deb=$(ls "$cache"/download/*.deb)
    unpacked=$cache/download/tree
    mkdir -p "$unpacked"
    dpkg-deb -x "$deb" "$unpacked"
    version=$(ls "$unpacked/lib/modules")
    modules=$unpacked/lib/modules/$version/kernel
    mkdir -p "$kernel_dir/lib/modules/$version/kernel"
    cp "$unpacked"/boot/vmlinuz-* "$kernel_dir/vmlinuz"
    # Each module with what it depends on (the names in its "depends=" field).
    todo=("${wanted[@]}") done_list=" "
    while [ ${#todo[@]} -gt 0 ]; do
        module=${todo[0]} todo=("${todo[@]:1}")
        case "$done_list" in *" $module "*) continue ;; esac
        done_list+="$module "
        file=$modules/$module.ko
        [ -f "$file" ] || fail "$package has no $module.ko"
        mkdir -p "$kernel_dir/lib/modules/$version/kernel/$(dirname "$module")"
        cp "$file" "$kernel_dir/lib/modules/$version/kernel/$module.ko"
        for dep in $(busybox strings "$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
            path=$(cd "$modules" && find . \( -name "$dep.ko" -o -name "${dep//_/-}.ko" \) | head -n 1)
            [ -n "$path" ] || fail "$package: $dep.ko, needed by $module, is missing"
            path=${path#./}
            todo+=("${path%.ko}")
        done
    done
    busybox depmod -b "$kernel_dir" "$version"
    rm -rf "$cache/download" "$cache/download.log"
    echo "${wanted[*]}" >"$kernel_dir/ready"
fi
version=$(ls "$kernel_dir/lib/modules")
flock -u 9

