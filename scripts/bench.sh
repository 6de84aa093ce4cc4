#!/usr/bin/env bash
# Installs what is missing, builds, and runs the frame benchmarks: five
# repetitions, interleaved, then one table of the medians (each run is named
# on the standard error as it is measured). Extra arguments go to
# the benchmark binary (e.g. --benchmark_filter=1920x1080). To see how the
# engine does on two cores, run it as: taskset -c 0,1 bash scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo 'A "Library was built as DEBUG" warning below is about Debian'"'"'s Google Benchmark library, not Pondrel (built Release).' >&2
exec build/bench/frame_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"
