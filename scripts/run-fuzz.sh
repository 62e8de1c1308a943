#!/usr/bin/env bash
# Runs each libFuzzer program of a fuzz build for a given time:
#   scripts/run-fuzz.sh <build dir> <seconds per target> [target...]
# Each target starts from its committed corpus (read only) and keeps what it finds
# in <build dir>/fuzz-corpus/<target>. It runs its whole time even after a crash or
# a broken property (each is saved in <build dir>/fuzz-artifacts/<target>/). Fails
# when any target saved one.
set -uo pipefail
build=${1:?build dir}
seconds=${2:?seconds per target}
shift 2
list="$build/fuzz_targets.txt"
[ -f "$list" ] || { echo "no $list: configure with -DQV_FUZZ=ON" >&2; exit 2; }
export QV_DEBUG_OUTPUT=off
failed=()
while read -r name corpus; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  work="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name/"
  mkdir -p "$work" "$artifacts"
  echo "== $name: ${seconds}s"
  before=$(ls "$artifacts" | wc -l)
  "$build/bin/fuzz_$name" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$seconds" -max_len=32768 -timeout=30 -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -artifact_prefix="$artifacts" "$work" "$corpus" \
      2>"$build/fuzz-$name.log"
  found=$(( $(ls "$artifacts" | wc -l) - before ))
  # The fork driver's last status line: executions, coverage, crashes so far.
  grep -E "^#[0-9]+: cov:" "$build/fuzz-$name.log" | tail -n 1
  [ "$found" -eq 0 ] || { echo "$name: $found new inputs in $artifacts"; failed+=("$name"); }
done <"$list"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]} (see $build/fuzz-<target>.log and $build/fuzz-artifacts/)" >&2
  exit 1
fi
