#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/deps.sh on a machine that lacks packages, with apt-get, sudo, id and dpkg-query played by
# stubs: as a user with no sudo, or with a sudo that will not let them, it prints the one apt-get
# line to ask an administrator for and exits 1, installing nothing; as root it installs exactly
# the missing packages; "run" never asks for what only the tests need.
#   deps.sh SOURCE_DIR
set -euo pipefail
deps=$1/scripts/deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# stubs FOLDER UID [with-sudo|failing-sudo|no-sudo]: a PATH of its own with only what deps.sh
# calls; dpkg-query knows qt6-base-dev and cmake as installed and nothing else.
stubs() {
    local dir=$1 uid=$2 sudo=$3 tool
    mkdir -p "$dir"
    for tool in bash grep; do ln -s "$(command -v $tool)" "$dir/$tool"; done
    printf '#!/bin/bash\necho %s\n' "$uid" >"$dir/id"
    cat >"$dir/dpkg-query" <<'STUB'
#!/bin/bash
case "${@: -1}" in qt6-base-dev|cmake) echo -n 'install ok installed' ;; *) exit 1 ;; esac
STUB
    printf '#!/bin/bash\necho "apt-get $*" >>"%s/apt.log"\n' "$dir" >"$dir/apt-get"
    case "$sudo" in
        with-sudo) printf '#!/bin/bash\n[ "$1" = -n ] && shift\n[ "$1" = true ] && exit 0\nexec "$@"\n' >"$dir/sudo" ;;
        failing-sudo) printf '#!/bin/bash\necho "Sorry, user may not run sudo." >&2\nexit 1\n' >"$dir/sudo" ;;
    esac
    # Only the stubs themselves: chmod follows the links to bash and grep, which an ordinary user
    # may not change (and need not: they are executable already).
    local stub
    for stub in "$dir"/*; do [ -L "$stub" ] || chmod +x "$stub"; done
}

run_deps() { # FOLDER PURPOSE: runs deps.sh with the stubs alone; sets rc and out
    set +e
    out=$(PATH=$1 bash "$deps" "$2" </dev/null 2>&1)
    rc=$?
    set -e
}

for case in no-sudo failing-sudo; do
    stubs "$work/$case" 1000 "$case"
    run_deps "$work/$case" run
    [ "$rc" -eq 1 ] || fail "$case: exit code $rc, not 1: $out"
    line=$(printf '%s\n' "$out" | tail -n 1)
    [[ $line == "apt-get update && apt-get install --no-install-recommends g++ make qt6-base-dev-tools qt6-serialport-dev libgl-dev fonts-freefont-ttf pkg-config libxcb1-dev qt6-wayland" ]] ||
        fail "$case: the last line is not the apt-get line to ask for: $line"
    printf '%s\n' "$out" | grep -q "Ask an administrator" || fail "$case: no word of whom to ask: $out"
    [ ! -e "$work/$case/apt.log" ] || fail "$case: apt-get was called: $(cat "$work/$case/apt.log")"
done

stubs "$work/user" 1000 with-sudo
run_deps "$work/user" run
[ "$rc" -eq 0 ] || fail "with sudo: exit code $rc: $out"
grep -q "^apt-get install -y -qq --no-install-recommends g++ make .*fonts-freefont-ttf pkg-config libxcb1-dev qt6-wayland$" "$work/user/apt.log" ||
    fail "with sudo: $(cat "$work/user/apt.log")"
if grep -E -q 'clang|lintian|xvfb|xdotool|weston|debhelper' "$work/user/apt.log"; then
    fail "run asks for what only the tests need: $(cat "$work/user/apt.log")"
fi

stubs "$work/root" 0 no-sudo
run_deps "$work/root" test
[ "$rc" -eq 0 ] || fail "as root: exit code $rc: $out"
for pkg in dpkg-dev debhelper clang clang-format libclang-rt-14-dev xvfb xdotool lintian devscripts \
    weston at-spi2-core python3-pyatspi desktop-file-utils appstream; do
    grep -q "^apt-get install .* $pkg\( \|$\)" "$work/root/apt.log" || fail "test does not install $pkg"
done
if grep -q ' cmake\( \|$\)\| qt6-base-dev\( \|$\)' "$work/root/apt.log"; then
    fail "installed packages asked for again: $(cat "$work/root/apt.log")"
fi

# Installing gpsd for the tests leaves no gpsd of the system listening or taking adapters.
printf '#!/bin/bash\necho "systemctl $*" >>"%s/systemctl.log"\n' "$work/root" >"$work/root/systemctl"
chmod +x "$work/root/systemctl"
run_deps "$work/root" test
[ "$rc" -eq 0 ] || fail "as root with systemctl: exit code $rc: $out"
grep -qx "systemctl disable --now gpsd.socket gpsd.service" "$work/root/systemctl.log" &&
    grep -qx "systemctl mask gpsd.socket gpsd.service gpsdctl@.service" "$work/root/systemctl.log" ||
    fail "gpsd's socket and hot-plug helper not masked: $(cat "$work/root/systemctl.log" 2>/dev/null)"

run_deps "$work/root" nonsense
[ "$rc" -eq 2 ] || fail "an unknown purpose gives exit code $rc, not 2"
echo "PASS"
