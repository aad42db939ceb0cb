#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs each one for a
# bounded time. Usage: scripts/fuzz.sh [seconds per target, default 10]
# Exits non-zero if any target crashes, leaks, hits undefined behaviour or fails a check; the
# input that did it is left in build-fuzz/artifacts/<target>/.
# The committed seeds in fuzz/corpus/<target>/ are only read; new inputs go to build-fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi

cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2

failed=()
while read -r target; do
  [ -n "$target" ] || continue
  work=build-fuzz/corpus/$target
  artifacts=build-fuzz/artifacts/$target
  log=build-fuzz/$target.log
  mkdir -p "$work" "$artifacts"
  corpora=("$work")
  [ -d "fuzz/corpus/$target" ] && corpora+=("fuzz/corpus/$target")
  echo "fuzz_$target: ${seconds} s"
  if build-fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 \
      -artifact_prefix="$artifacts/" "${corpora[@]}" >"$log" 2>&1; then
    grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1 || true
  else
    failed+=("$target")
    tail -n 40 "$log"
  fi
done <build-fuzz/fuzz-targets.txt

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
  exit 1
fi
echo "fuzzing passed"
