#!/usr/bin/env bash
# `make test`: the sanitised builds and their test runs, one phase after another, with the
# wall time of each phase printed at the end (also when a phase fails), so a slow phase shows.
# Every test runs under ASan/UBSan (the benchmarks' smoke runs among them), the threaded ones
# again under TSan; the optimised build is `make build` / `make run`.
set -uo pipefail
jobs=${JOBS:-$(nproc)}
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

# The sanitised builds use clang (its sanitised debug builds compile in about 60 % of
# GCC's time); `make build` stays on the default compiler, so both compile the code.
# SAN_CC / SAN_CXX pick other compilers.
san_cc=${SAN_CC:-clang}
san_cxx=${SAN_CXX:-clang++}

# A build folder configured with another compiler is made anew (CMake keeps the
# compiler of an existing cache).
configure() {
  local want
  want=$(command -v "$san_cxx")
  if [ -f "$1/CMakeCache.txt" ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$want" "$1/CMakeCache.txt"; then
    rm -rf "$1"
  fi
  CC=$san_cc CXX=$san_cxx cmake -S . -B "$1" -G Ninja "${@:2}" >/dev/null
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

build_asan() {
  configure "$asan" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined &&
    cmake --build "$asan" -j "$jobs"
}
# ThreadSanitizer: only the test programs labelled "threaded" are built and run.
build_tsan() {
  configure "$tsan" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread &&
    cmake --build "$tsan" -j "$jobs" --target qv_tests_threaded
}

# A cold run writes about 3.5 GB (the two build folders and the compiler cache). A disk that
# cannot hold it fails here, with the figures, rather than minutes later in a linker.
check_space() {
  local need_kb=$((4 * 1024 * 1024)) have_kb used_kb=0 d
  for d in "$asan" "$tsan"; do
    [ -d "$d" ] && used_kb=$((used_kb + $(du -sk "$d" | cut -f1)))
  done
  need_kb=$((need_kb - used_kb))
  [ $need_kb -lt $((512 * 1024)) ] && need_kb=$((512 * 1024))
  have_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
  if [ "$have_kb" -lt "$need_kb" ]; then
    echo "make test: $((have_kb / 1024)) MB free on $(df -P . | awk 'NR == 2 { print $6 }'), about $((need_kb / 1024)) MB needed"
    return 1
  fi
}

phase "disk space" check_space || exit $status
phase "build asan" build_asan || exit $status
phase "build tsan" build_tsan || exit $status
phase "test asan" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j "$jobs" || exit $status
phase "test tsan" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/scripts/tsan.supp" \
  ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L threaded || exit $status
exit $status
