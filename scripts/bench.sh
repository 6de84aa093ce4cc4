#!/usr/bin/env bash
# Installs what is missing, builds, and runs the frame benchmarks: five
# repetitions, medians, then a table per picture size. Extra arguments go to
# the benchmark binary (e.g. --benchmark_filter=1920x1080). To see how the
# engine does on two cores, run it as: taskset -c 0,1 bash scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec build/bench/frame_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"
