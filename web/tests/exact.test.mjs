// Bit-exact across native and web: the seeded scenario gives, in Chromium and
// for every kernel built, the very frame hashes the native engine gives.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { nativeHashes, pageOfSite } from './harness.mjs';
import { kScenarioSizes, nativeScript, replayScenario, scenarioCalls, scenarioPicture } from './scenario.mjs';

const kFrames = 300;

function firstDifference(web, native) {
  const frame = web.findIndex((hash, i) => hash !== native[i]);
  return frame < 0 ? 'none' : `frame ${frame + 1}: web ${web[frame]}, native ${native[frame]}`;
}

describe('frames of the web module and the native engine', () => {
  let site;
  let kernels;

  before(async () => {
    site = await pageOfSite('exact');
    kernels = await site.watched.page.evaluate(async () => (await import('/pondrel.js')).kernelsBuilt);
    assert.deepEqual(await site.watched.page.evaluate(
      async () => (await import('/pondrel.js')).kernelsAvailable()), kernels,
      'headless Chromium runs every kernel built');
  });

  after(() => site?.close());

  for (const [width, height] of kScenarioSizes) {
    it(`are the same at ${width} x ${height} for every kernel`, async () => {
      const picture = scenarioPicture(width, height);
      const calls = scenarioCalls(width, height, kFrames);
      const file = join(site.scratch, `${width}x${height}.rgba`);
      writeFileSync(file, picture);
      const native = nativeHashes([file, String(width), String(height), 'plain'],
                                  nativeScript(calls));
      assert.equal(native.length, kFrames);
      if (width * height > 9) {
        assert.ok(new Set(native).size > kFrames / 2, 'the water moves from frame to frame');
      }
      for (const kernel of kernels) {
        const { hashes, running } = await site.watched.page.evaluate(replayScenario, {
          module: '/pondrel.js', width, height, picture: Buffer.from(picture).toString('base64'), calls, kernel,
        });
        assert.equal(running, kernel);
        assert.equal(hashes.length, kFrames);
        assert.ok(hashes.every((hash, i) => hash === native[i]),
                  `kernel ${kernel}: first difference: ${firstDifference(hashes, native)}`);
      }
      assert.deepEqual(site.watched.problems, []);
    });
  }
});
