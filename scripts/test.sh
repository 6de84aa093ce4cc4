#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: in the normal build,
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), the threaded engine tests in a ThreadSanitizer build
# (build-tsan/), bounded fuzzing runs of the engine (differential) and of the
# picture loader, side by side (build-fuzz/, PONDREL_FUZZ_SECONDS long, 60 by
# default), and then the web module and its page in headless Chromium
# (build-web/). Every stage runs even when an earlier one fails; the last
# line counts the tests of all of them, and the exit status is 0 only when
# every build and every test passed.
set -uo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${PONDREL_FUZZ_SECONDS:-60}
if [[ ! $fuzz_seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "PONDREL_FUZZ_SECONDS must be a whole number of seconds, not '$fuzz_seconds'" >&2
  exit 2
fi

passed=0 failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs one stage's tests and adds its counts from the runner's summary:
# ctest's line ("95% tests passed, 3 tests failed out of 57") or node's
# ("# pass 12" and "# fail 2").
run_tests() {
  local stage=$1
  shift
  "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local summary stage_failed stage_passed
  summary=$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -n $summary ]]; then
    read -r stage_failed _ _ _ _ stage_total <<<"$summary"
    stage_passed=$((stage_total - stage_failed))
  elif grep -Eq '^# pass [0-9]+$' "$log"; then
    stage_passed=$(grep -E '^# pass [0-9]+$' "$log" | tail -n 1 | cut -d' ' -f3)
    stage_failed=$(grep -E '^# fail [0-9]+$' "$log" | tail -n 1 | cut -d' ' -f3)
  else
    echo "$stage: no test ran" >&2
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + stage_passed))
  failed=$((failed + ${stage_failed:-0}))
  if ((status != 0 && ${stage_failed:-0} == 0)); then failed=$((failed + 1)); fi
}

# A build that fails counts as one failure, and its tests are not run.
build() {
  local stage=$1
  shift
  if ! "$@"; then
    echo "$stage: the build failed" >&2
    failed=$((failed + 1))
    return 1
  fi
}

if build build bash scripts/setup.sh; then
  run_tests build ctest --test-dir build --output-on-failure -j "$(nproc)"
  # The whole suite once more as on a baseline x86-64 CPU (no AVX): the
  # engine then picks and refuses kernels as it would there.
  PONDREL_CPU_MASK=baseline run_tests baseline ctest --test-dir build --output-on-failure -j "$(nproc)"
fi

if build build-asan cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPONDREL_SANITIZE=ON >/dev/null && build build-asan cmake --build build-asan; then
  UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan \
    ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
fi

# The engine tests that run frames on several threads, under ThreadSanitizer:
# a race it sees makes the test binary fail.
if build build-tsan cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPONDREL_TSAN=ON -DPONDREL_BUILD_BENCH=OFF >/dev/null &&
  build build-tsan cmake --build build-tsan --target engine_tests; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests build-tsan \
    ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R '^(FastKernelTest|ThreadCountTest)\.'
fi

# The engine's differential fuzzer and the picture loader's, side by side for
# a bounded time (clang and libFuzzer).
if build build-fuzz cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DPONDREL_FUZZ=ON -DPONDREL_BUILD_TESTS=OFF \
  -DPONDREL_FUZZ_SECONDS="$fuzz_seconds" >/dev/null &&
  build build-fuzz cmake --build build-fuzz; then
  run_tests build-fuzz ctest --test-dir build-fuzz --output-on-failure -j 2
fi

# The web module and the demo page in headless Chromium, against the native
# engine built above.
if build build-web bash scripts/web_build.sh; then
  run_tests build-web bash -c 'cd web && node --test tests/*.test.mjs'
fi

echo "$passed passed, $failed failed"
((failed == 0))
