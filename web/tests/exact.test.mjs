// Bit-exact across native and web: the seeded scenarios give, in Chromium and
// for every kernel built, the very frame hashes the native engine gives: with
// the plus drops of the default, with round drops of chosen radii, and scaled
// frames against the engine's DrawScaledImage.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { nativeHashes, pageOfSite } from './harness.mjs';
import {
  kRadiusSizes, kScaledSizes, kScenarioSizes, nativeScript, replayScenario, scenarioCalls, scenarioPicture,
} from './scenario.mjs';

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

  // [what, picture width, picture height, scale, calls]: the plus drops of
  // the default, then round drops, then scaled frames (with round drops).
  const scenarios = [
    ...kScenarioSizes.map(([width, height]) => [
      `${width} x ${height}`, width, height, 1, scenarioCalls(width, height, kFrames)]),
    ...kRadiusSizes.map(([width, height]) => [
      `${width} x ${height} with round drops`, width, height, 1, scenarioCalls(width, height, kFrames, { radii: true })]),
    ...kScaledSizes.map(([scale, width, height]) => [
      `${width} x ${height} cells at scale ${scale}`, scale * width, scale * height, scale,
      scenarioCalls(width, height, kFrames, { radii: true })]),
  ];

  for (const [what, width, height, scale, calls] of scenarios) {
    it(`are the same at ${what} for every kernel`, async () => {
      const picture = scenarioPicture(width, height);
      const file = join(site.scratch, `${width}x${height}.rgba`);
      writeFileSync(file, picture);
      const native = nativeHashes([file, String(width), String(height), 'plain', String(scale)],
                                  nativeScript(calls));
      assert.equal(native.length, kFrames);
      if (width * height > 9 * scale * scale) {
        assert.ok(new Set(native).size > kFrames / 2, 'the water moves from frame to frame');
      }
      for (const kernel of kernels) {
        const { hashes, running } = await site.watched.page.evaluate(replayScenario, {
          module: '/pondrel.js', width, height, picture: Buffer.from(picture).toString('base64'), calls, kernel, scale,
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
