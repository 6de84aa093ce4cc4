#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: in the normal build,
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), then a bounded differential fuzzing run, then the web module
# and its page in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDREL_SANITIZE=ON >/dev/null
cmake --build build-asan
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

# Differential fuzzing for a bounded time (clang and libFuzzer).
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPONDREL_FUZZ=ON -DPONDREL_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure

# The web module and the demo page in headless Chromium (build-web/), against
# the native engine built above.
bash scripts/web_build.sh
(cd web && node --test tests/*.test.mjs)
