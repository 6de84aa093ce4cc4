// What the web benchmarks share: the native engine's frame_bench, from the
// native build in build/, run in the same sitting as the browser.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { repository } from './tests/harness.mjs';

// Runs frame_bench on the benchmarks matching `filter` (a regular
// expression), 5 repetitions each, and returns their median
// milliseconds per frame by run name (such as '435x503/plain/threads:1').
export function frameBenchMedians(filter) {
  const scratch = mkdtempSync(join(tmpdir(), 'pondrel-bench-'));
  const out = join(scratch, 'native.json');
  const run = spawnSync(join(repository, 'build', 'bench', 'frame_bench'), [
    `--benchmark_filter=${filter}`,
    '--benchmark_repetitions=5', '--benchmark_report_aggregates_only=true',
    `--benchmark_out=${out}`, '--benchmark_out_format=json',
  ], { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (run.status !== 0) throw new Error(`frame_bench failed: ${run.stderr}`);
  const json = JSON.parse(readFileSync(out, 'utf8'));
  rmSync(scratch, { recursive: true });
  const medians = {};
  for (const b of json.benchmarks) {
    if (b.aggregate_name === 'median') {
      medians[b.run_name] = b.real_time / { ns: 1e6, us: 1e3, ms: 1 }[b.time_unit];
    }
  }
  return medians;
}
