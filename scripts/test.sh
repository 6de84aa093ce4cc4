#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: in the normal build,
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, with libpondrel as a shared library), the threaded engine
# tests in a ThreadSanitizer build (build-tsan/), the engine's tests built for
# Windows with mingw-w64 and run under Wine, with the Windows demo in real
# windows under Wine and Xvfb (build-windows/), the engine's tests built for
# arm64 Linux and run under qemu (build-arm64/), bounded fuzzing runs of the
# engine (differential) and of the picture loader, side by side (build-fuzz/,
# PONDREL_FUZZ_SECONDS long, 60 by default), and then the web module and its
# page in headless Chromium (build-web/). Each tree is one of
# CMakePresets.json's, built once, with warnings as errors.
#
# The trees are built one after another, and each tree's tests run while the
# next one builds; their output is kept and shown stage by stage at the end.
# Every stage runs even when an earlier one fails; the last line counts the
# tests of all of them, and the exit status is 0 only when every build and
# every test passed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

fuzz_seconds=${PONDREL_FUZZ_SECONDS:-60}
if [[ ! $fuzz_seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "PONDREL_FUZZ_SECONDS must be a whole number of seconds, not '$fuzz_seconds'" >&2
  exit 2
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
stages=()  # in the order they started
builds_failed=0

# Runs one stage's tests in the background: the output goes to its log, and
# its counts, from the runners' summaries, to a file of their own: ctest's
# lines ("95% tests passed, 3 tests failed out of 57", one a run) and those
# of gtest_binary below ("== counted: 169 passed, 2 failed", one a binary),
# or node's ("# pass 12" and "# fail 2"). A stage whose runner fails with no
# test failed counts one.
run_tests() {
  local stage=$1
  shift
  stages+=("$stage")
  echo "== $stage: tests started"
  (
    "$@" >"$logs/$stage.log" 2>&1
    status=$?
    summaries=$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$logs/$stage.log")
    counted=$(sed -n 's/^== counted: \([0-9]*\) passed, \([0-9]*\) failed.*/\1 \2/p' "$logs/$stage.log")
    if [[ -n $summaries || -n $counted ]]; then
      stage_passed=0 stage_failed=0
      while read -r run_failed _ _ _ _ run_total; do
        [[ -n $run_total ]] || continue
        stage_passed=$((stage_passed + run_total - run_failed))
        stage_failed=$((stage_failed + run_failed))
      done <<<"$summaries"
      while read -r run_passed run_failed; do
        [[ -n $run_failed ]] || continue
        stage_passed=$((stage_passed + run_passed))
        stage_failed=$((stage_failed + run_failed))
      done <<<"$counted"
    elif grep -Eq '^# pass [0-9]+$' "$logs/$stage.log"; then
      stage_passed=$(grep -E '^# pass [0-9]+$' "$logs/$stage.log" | tail -n 1 | cut -d' ' -f3)
      stage_failed=$(grep -E '^# fail [0-9]+$' "$logs/$stage.log" | tail -n 1 | cut -d' ' -f3)
    else
      echo "$stage: no test ran" >>"$logs/$stage.log"
      stage_passed=0 stage_failed=1
    fi
    stage_failed=${stage_failed:-0}
    if ((status != 0 && stage_failed == 0)); then stage_failed=1; fi
    echo "$stage_passed $stage_failed" >"$logs/$stage.counts"
    echo "== $stage: tests done, $stage_passed passed, $stage_failed failed"
  ) &
}

# A build that fails counts as one failure, and its tests are not run.
build() {
  local stage=$1
  shift
  echo "== $stage: building"
  if ! "$@"; then
    echo "$stage: the build failed" >&2
    builds_failed=$((builds_failed + 1))
    return 1
  fi
}

# configure and build one preset's tree.
preset_build() {
  local preset=$1
  shift
  cmake --preset "$preset" -DPONDREL_WERROR=ON "$@" >/dev/null && cmake --build --preset "$preset"
}

if build build bash scripts/setup.sh -DPONDREL_WERROR=ON; then
  # The whole suite, then once more as on a baseline x86-64 CPU (no AVX):
  # the engine then picks and refuses kernels as it would there. One after
  # the other, as they share the tree's test folders.
  # shellcheck disable=SC2016  # expanded by the stage's own shell
  run_tests build bash -c 'ctest --preset normal -j "$(nproc)"
    first=$?
    echo "== the same tests as on a baseline x86-64 CPU (PONDREL_CPU_MASK=baseline)"
    PONDREL_CPU_MASK=baseline ctest --preset normal -j "$(nproc)" && exit "$first"'
fi

if build build-asan preset_build asan; then
  run_tests build-asan ctest --preset asan -j "$(nproc)"
fi

# The engine tests that run frames on several threads, under ThreadSanitizer:
# a race it sees makes the test binary fail.
if build build-tsan preset_build tsan; then
  run_tests build-tsan ctest --preset tsan -j "$(nproc)"
fi

# One GoogleTest binary of a cross build, through its emulator, within one
# generous time limit (four times what the engine's tests took on two busy
# cores), so that a hang fails the stage. Its counts as run_tests reads them: the
# tests that ran less those failed passed (the skipped among them, as ctest
# counts them); a binary that ends without its summary, or fails with no test
# failed, counts one failure.
# Usage: gtest_binary EMULATOR... BINARY
gtest_binary() {
  local limit=600 output status ran failed
  echo "== ${*: -1}"
  output=$(timeout --kill-after=10 "$limit" "$@" 2>&1)
  status=$?
  echo "$output"
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' <<<"$output" | tail -n 1)
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' <<<"$output" | tail -n 1)
  failed=${failed:-0}
  if ((status == 124 || status == 137)); then
    echo "${*: -1}: still running after $limit seconds: stopped (a hang)"
  fi
  if [[ -z $ran ]]; then
    echo "== counted: 0 passed, 1 failed (${*: -1} ended without its summary, status $status)"
    return
  fi
  if ((status != 0 && failed == 0)); then failed=1; fi
  echo "== counted: $((ran - failed)) passed, $failed failed (${*: -1})"
}

# The engine's tests for Windows under Wine, with a Windows installation of
# their own in the tree, made afresh. One wineserver serves the whole stage:
# started first, apart from the tests' output (a wineserver that a test
# started would hold that test's output open for as long as it lives), and
# stopped last. Then the checks that run on this machine: the kernels' code,
# and the DLL's exports.
windows_tests() {
  export WINEPREFIX=$PWD/build-windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  timeout 300 wine wineboot --init </dev/null >/dev/null 2>&1
  local binary
  for binary in engine_tests no_allocation_test; do
    gtest_binary wine "build-windows/tests/$binary.exe"
  done
  ctest --preset windows -E '^(engine_tests|no_allocation_test)$'
  local status=$?
  # The demo for Windows in real windows: the native window tests' Windows
  # instances, each on an Xvfb of its own.
  PONDREL_WINDOWS_DEMO=$PWD/build-windows/demo/pondrel-demo.exe \
    gtest_binary build/tests/demo_window_e2e_test --gtest_filter='DemoBuildTest.*/windows'
  wineserver -k
  return "$status"
}

# The engine's tests for arm64 Linux under qemu.
arm64_tests() {
  local binary
  for binary in engine_tests no_allocation_test; do
    gtest_binary qemu-aarch64-static -L /usr/aarch64-linux-gnu "build-arm64/tests/$binary"
  done
}

# The Windows tree holds the demo too, over the decoders that
# scripts/windows_deps.sh builds once from Debian's sources.
windows_build() {
  local deps
  deps=$(bash scripts/windows_deps.sh | tail -n 1) &&
    preset_build windows -DPONDREL_WINDOWS_DEPS="$deps"
}

if build build-windows windows_build; then
  run_tests build-windows windows_tests
fi
if build build-arm64 preset_build arm64; then
  run_tests build-arm64 arm64_tests
fi

# The engine's differential fuzzer and the picture loader's, side by side for
# a bounded time (clang and libFuzzer).
if build build-fuzz preset_build fuzz -DPONDREL_FUZZ_SECONDS="$fuzz_seconds"; then
  run_tests build-fuzz ctest --preset fuzz -j 2
fi

# The web module and the demo page in headless Chromium, against the native
# engine built above.
if PONDREL_SETUP_DONE=1 build build-web bash scripts/web_build.sh -DPONDREL_WERROR=ON; then
  run_tests build-web bash -c 'cd web && node --test tests/*.test.mjs'
fi

wait
passed=0 failed=$builds_failed
for stage in "${stages[@]}"; do
  echo
  echo "==================== $stage ===================="
  cat "$logs/$stage.log"
  read -r stage_passed stage_failed <"$logs/$stage.counts"
  passed=$((passed + stage_passed))
  failed=$((failed + stage_failed))
done
echo "$passed passed, $failed failed"
((failed == 0))
