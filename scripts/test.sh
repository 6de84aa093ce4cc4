#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: in the normal build,
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), and then a bounded differential fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The engine's tests once more as on a baseline x86-64 CPU (no AVX).
for t in engine_tests no_allocation_test; do PONDREL_CPU_MASK=baseline "build/tests/$t" --gtest_brief=1; done

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDREL_SANITIZE=ON >/dev/null
cmake --build build-asan
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

# Differential fuzzing for a bounded time (clang and libFuzzer).
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPONDREL_FUZZ=ON -DPONDREL_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure
