#!/usr/bin/env bash
# `make test`: the three builds and their test runs, one phase after another, with the wall
# time of each phase printed at the end (also when a phase fails), so a slow phase shows.
set -uo pipefail
jobs=${JOBS:-$(nproc)}
build=${BUILD:-build}
asan=${ASAN_BUILD:-build-asan}
tsan=${TSAN_BUILD:-build-tsan}

names=()
secs=()
status=0

phase() {
  local name=$1
  shift
  local start=$SECONDS
  "$@"
  local rc=$?
  names+=("$name")
  secs+=($((SECONDS - start)))
  if [ $rc -ne 0 ]; then
    echo "phase '$name' failed (exit $rc)"
    status=$rc
  fi
  return $rc
}

configure() {
  cmake -S . -B "$1" -G Ninja "${@:2}" >/dev/null
}

summary() {
  echo
  echo "phase                wall"
  local total=0 i
  for i in "${!names[@]}"; do
    printf '%-20s %4d:%02d\n' "${names[$i]}" $((secs[i] / 60)) $((secs[i] % 60))
    total=$((total + secs[i]))
  done
  printf '%-20s %4d:%02d\n' "total" $((total / 60)) $((total % 60))
}
trap summary EXIT

# The optimised build: the station's program folder, its tools and benchmarks. Every
# test program is built and run in the sanitised builds; here only the benchmarks'
# smoke runs.
build_plain() {
  configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS_IN_ALL=OFF && cmake --build "$build" -j "$jobs"
}
build_asan() {
  configure "$asan" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined &&
    cmake --build "$asan" -j "$jobs"
}
# ThreadSanitizer: only the test programs labelled "threaded" are built and run.
build_tsan() {
  configure "$tsan" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread &&
    cmake --build "$tsan" -j "$jobs" --target qv_tests_threaded
}

phase "build plain" build_plain || exit $status
phase "build asan" build_asan || exit $status
phase "build tsan" build_tsan || exit $status
phase "test plain" ctest --test-dir "$build" --output-on-failure -j "$jobs" -L bench || exit $status
phase "test asan" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j "$jobs" || exit $status
phase "test tsan" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/scripts/tsan.supp" \
  ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L threaded || exit $status
exit $status
