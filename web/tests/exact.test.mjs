// Bit-exact across native and web: the seeded scenario gives, in Chromium and
// for every kernel built, the very frame hashes the native engine gives.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, nativeHashes, serveSite, watchedPage } from './harness.mjs';
import { kScenarioSizes, nativeScript, scenarioCalls, scenarioPicture } from './scenario.mjs';

const kFrames = 300;

// In the page: the scenario through the web module, one hash per frame.
async function webHashes({ width, height, picture, calls, kernel }) {
  const { createWater } = await import('/pondrel.js');
  const data = Uint8ClampedArray.from(atob(picture), (c) => c.charCodeAt(0));
  const water = await createWater({ width, height, data }, { kernel });
  const hashes = [];
  for (const [name, a, b] of calls) {
    if (name === 'drop') water.drop(a, b);
    else if (name === 'strength') water.strength = a;
    else {
      water.draw();
      hashes.push(frameHash(water.frame.data));
    }
  }
  const running = water.kernel;
  water.free();
  return { hashes, running };
}

function firstDifference(web, native) {
  const frame = web.findIndex((hash, i) => hash !== native[i]);
  return frame < 0 ? 'none' : `frame ${frame + 1}: web ${web[frame]}, native ${native[frame]}`;
}

describe('frames of the web module and the native engine', () => {
  let server;
  let browser;
  let watched;
  let kernels;
  const scratch = mkdtempSync(join(tmpdir(), 'pondrel-exact-'));

  before(async () => {
    server = await serveSite();
    browser = await launchBrowser();
    watched = await watchedPage(browser);
    await watched.page.goto(`${server.url}?rain=0`);
    kernels = await watched.page.evaluate(async () => (await import('/pondrel.js')).kernelsBuilt);
    assert.deepEqual(await watched.page.evaluate(
      async () => (await import('/pondrel.js')).kernelsAvailable()), kernels,
      'headless Chromium runs every kernel built');
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  for (const [width, height] of kScenarioSizes) {
    it(`are the same at ${width} x ${height} for every kernel`, async () => {
      const picture = scenarioPicture(width, height);
      const calls = scenarioCalls(width, height, kFrames);
      const file = join(scratch, `${width}x${height}.rgba`);
      writeFileSync(file, picture);
      const native = nativeHashes([file, String(width), String(height), 'plain'],
                                  nativeScript(calls));
      assert.equal(native.length, kFrames);
      if (width * height > 9) {
        assert.ok(new Set(native).size > kFrames / 2, 'the water moves from frame to frame');
      }
      for (const kernel of kernels) {
        const { hashes, running } = await watched.page.evaluate(webHashes, {
          width, height, picture: Buffer.from(picture).toString('base64'), calls, kernel,
        });
        assert.equal(running, kernel);
        assert.equal(hashes.length, kFrames);
        assert.ok(hashes.every((hash, i) => hash === native[i]),
                  `kernel ${kernel}: first difference: ${firstDifference(hashes, native)}`);
      }
      assert.deepEqual(watched.problems, []);
    });
  }
});
