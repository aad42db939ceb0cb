# SPDX-License-Identifier: MIT
# The guest machines' verdict, shared by tests/drivers/guest.sh and tests/timer/guest.sh: sourced
# with `fail` and `run` set, it defines guest_verdict, which shows what the guest and the bridge
# said and ends the test with the guest's own last word, or with why there was none.

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# guest_verdict LIMIT ERRORS STARTED [WHAT]: after QEMU has ended with `qemu_status`, with the
# moments `started`, `booted` and `ended` set. LIMIT is QEMU's bound in seconds, ERRORS the file
# with QEMU's own complaints, STARTED the console's word for the checks starting ("running",
# "systemd"), WHAT the one that starts them, when a guest that booted may fail to (e.g. systemd).
guest_verdict() {
    local limit=$1 errors=$2 started_word=$3 starter=${4:-} result
    cat "$run/console.log"
    echo "== the bridge"; cat "$run/bridge.log"
    result=$(sed -n 's/^glowtick-guest: exit \([0-9]*\).*/\1/p' "$run/console.log" | tail -n 1)
    echo "== figures"
    grep "^glowtick-guest: booted\|^glowtick-guest: $started_word\|^figure:" "$run/console.log" || true
    echo "whole run $(seconds "$started" "$ended") s, of which the guest $(seconds "$booted" "$ended") s"
    if [ -z "$result" ]; then
        [ "$qemu_status" -eq 124 ] && fail "the guest did not finish within $limit s (console above)"
        grep -q '^glowtick-guest: booted' "$run/console.log" ||
            fail "the guest did not boot (QEMU exit status $qemu_status): $(tail -n 5 "$errors")"
        [ -z "$starter" ] || grep -q "^glowtick-guest: $started_word" "$run/console.log" ||
            fail "$starter did not start the checks (QEMU exit status $qemu_status; console above)"
        fail "the guest ended without a verdict (QEMU exit status $qemu_status; console above)"
    fi
    [ "$result" -eq 0 ] || fail "the checks in the guest failed (exit status $result; console above)"
    echo "PASS"
}
