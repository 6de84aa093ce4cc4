// The npm package in Node.js, with no DOM: both exports import, the element
// is not defined, and createWater gives the native engine's frames from the
// files of the installed package; a freed large water lets its memory go.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { after, before, describe, it } from 'node:test';

import { frameHash, nativeHashes, scratchProject } from './harness.mjs';
import { nativeScript, replayScenario, scenarioCalls, scenarioPicture } from './scenario.mjs';

// A full collection on demand, to see what is still reachable.
setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc');

describe('the npm package in Node', () => {
  let folder;
  let pondrel;  // the installed package's pondrel.js

  before(async () => {
    folder = scratchProject();
    pondrel = await import(pathToFileURL(join(folder, 'node_modules', 'pondrel', 'pondrel.js')).href);
    globalThis.frameHash = frameHash;  // as the pages have it, for replayScenario
  });

  after(() => {
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it('imports both exports by name, defines no element, and draws the built-in picture', () => {
    writeFileSync(join(folder, 'exports.mjs'), `
      import { createWater } from 'pondrel';
      import { PondrelWater } from 'pondrel/element';
      const frameHash = ${frameHash};
      const water = await createWater();
      water.draw();
      const { frame } = water;
      console.log(JSON.stringify({
        element: typeof PondrelWater,
        customElements: typeof customElements,
        size: [water.width, water.height],
        frame: [Object.keys(frame), frame.data.constructor.name, frame.data.length],
        hash: frameHash(frame.data),
      }));
      water.free();
    `);
    const run = spawnSync(process.execPath, ['exports.mjs'], { cwd: folder, encoding: 'utf8' });
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    const [native] = nativeHashes(['builtin', 'plain'], 'frame\n');
    assert.deepEqual(JSON.parse(run.stdout), {
      element: 'function',
      customElements: 'undefined',
      size: [435, 503],
      frame: [['width', 'height', 'data'], 'Uint8ClampedArray', 435 * 503 * 4],
      hash: native,
    });
  });

  it("gives the native engine's frames over { width, height, data }, for every kernel", async () => {
    const [width, height, frames] = [333, 241, 200];
    const calls = scenarioCalls(width, height, frames);
    const picture = scenarioPicture(width, height);
    const file = join(folder, 'scenario.rgba');
    writeFileSync(file, picture);
    const native = nativeHashes([file, String(width), String(height), 'plain'], nativeScript(calls));
    // Node has no GPU: every WebAssembly kernel, and no webgl2.
    const available = await pondrel.kernelsAvailable();
    assert.deepEqual(available, pondrel.kernelsBuilt.filter((kernel) => kernel !== 'webgl2'));
    for (const kernel of available) {
      const { hashes, running } = await replayScenario({
        module: pathToFileURL(join(folder, 'node_modules', 'pondrel', 'pondrel.js')).href,
        width, height, picture: Buffer.from(picture).toString('base64'), calls, kernel,
      });
      assert.equal(running, kernel);
      assert.equal(hashes.length, frames);
      const first = hashes.findIndex((hash, i) => hash !== native[i]);
      assert.equal(first, -1, `kernel ${kernel}, frame ${first + 1}: ${hashes[first]}, native ${native[first]}`);
    }
  });

  it('reads its files from a wasmBase given as a file: URL, and refuses a relative one in a sentence', async () => {
    const { createWater } = pondrel;
    const elsewhere = join(folder, 'elsewhere');
    mkdirSync(elsewhere);
    for (const file of ['pondrel-simd.wasm', 'pondrel-plain.wasm', 'pondrel-picture.ppm']) {
      copyFileSync(join(folder, 'node_modules', 'pondrel', file), join(elsewhere, file));
    }
    const water = await createWater(undefined, { kernel: 'plain', wasmBase: pathToFileURL(elsewhere) });
    water.draw();
    const [native] = nativeHashes(['builtin', 'plain'], 'frame\n');
    assert.equal(frameHash(water.frame.data), native);
    water.free();
    await assert.rejects(createWater(undefined, { wasmBase: 'elsewhere' }), {
      name: 'TypeError', message: 'wasmBase "elsewhere" must be an absolute URL here, such as a file: URL.',
    });
    await assert.rejects(createWater(undefined, { wasmBase: pathToFileURL(join(folder, 'nowhere')) }),
                         /^Error: Pondrel's engine module file:.*\/nowhere\/pondrel-simd\.wasm could not be loaded \(.*ENOENT.*\)\.$/);
  });

  it('lets the memory of a freed water over ownInstancePixels go, and keeps the shared one', async () => {
    const { createWater, ownInstancePixels } = pondrel;
    // A freed water of `pixels` pixels, kept as a page may keep it, and the
    // memory it drew its frame in, held weakly.
    const freed = async (pixels) => {
      const water = await createWater({ width: pixels, height: 1, data: new Uint8ClampedArray(pixels * 4) });
      water.draw();
      const memory = new WeakRef(water.frame.data.buffer);
      water.free();
      return { water, memory };
    };
    const shared = await freed(ownInstancePixels);
    const own = await freed(ownInstancePixels + 1);
    // A weak reference holds its target to the end of the task that made it.
    await new Promise((resolve) => { setImmediate(resolve); });
    collectGarbage();
    assert.ok(shared.memory.deref(), 'the instance that waters share lives on');
    assert.equal(own.memory.deref(), undefined, "the large water's instance and its memory are gone");
    assert.throws(() => own.water.draw(), /freed/);
  });
});
