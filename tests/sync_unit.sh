#!/bin/sh
# SPDX-License-Identifier: MIT
# The timer's service, as it installs, against systemd's sandboxing analysis: an overall exposure
# of at most 5 (50 on the scale of --threshold). Offline (the unit file alone), with a runtime folder of its own, as any user.
#   tests/sync_unit.sh <systemd-analyze> <glowtick-sync@.service>
set -eu
analyze=$1
unit=$2
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
cd "$(dirname "$unit")"
status=0
out=$(XDG_RUNTIME_DIR=$runtime "$analyze" security --offline=yes --user --threshold=50 \
  "./$(basename "$unit")" 2>&1) || status=$?
printf '%s\n' "$out" | tail -n 1
exit "$status"
