// The JavaScript module's bad inputs, in Chromium: each gives what the C++
// engine gives (ignored drops and strengths) or one clear Error, and the
// module lives on after it.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  encodedPicture, nativeHashes, orientedPhoto, orientedPhotos, pageOfSite, photoColourOf, quadrantMiddles, watchedPage,
} from './harness.mjs';
import { nativeScript, replayScenario, scenarioCalls, scenarioPicture } from './scenario.mjs';

const kInt32Min = -(2 ** 31);
const kInt32Max = 2 ** 31 - 1;

describe('the web module', () => {
  let server;
  let browser;
  let watched;
  let scratch;
  let site;

  before(async () => {
    site = await pageOfSite('module');
    ({ server, browser, watched, scratch } = site);
  });

  after(() => site?.close());

  // Runs in the page: what createWater makes of each picture, an error's
  // message or the size of the water, then whether a small water still works.
  async function createEach(pictures) {
    return watched.page.evaluate(async (list) => {
      const { createWater } = await import('/pondrel.js');
      const results = [];
      for (const [width, height, bytes] of list) {
        // 'half': every pixel (200, 100, 50) at half opacity; a number: a
        // stand-in of that length, never read by a refusal.
        const data = bytes === 'real' ? new Uint8ClampedArray(width * height * 4)
          : bytes === 'half' ? Uint8ClampedArray.from({ length: width * height * 4 }, (_, i) => [200, 100, 50, 128][i % 4])
            : { length: bytes };
        try {
          const water = await createWater({ width, height, data });
          water.draw();
          const centre = 4 * ((water.height >> 1) * water.width + (water.width >> 1));
          results.push(`${water.width} x ${water.height}, border ${water.frame.data.slice(0, 4)}, ` +
                       `centre ${water.frame.data.slice(centre, centre + 4)}`);
          water.free();
        } catch (error) {
          results.push(error.message);
        }
      }
      const water = await createWater();
      water.draw();
      results.push(`then ${water.width} x ${water.height}`);
      water.free();
      return results;
    }, pictures);
  }

  it('refuses pictures of no pixels or of sizes it cannot hold, in one sentence, and takes the smallest', async () => {
    const cases = [
      [[0, 0, 0], 'The picture has 0 pixels (0 x 0): give one of 1 x 1 or more.'],
      [[0, 7, 0], 'The picture has 0 pixels (0 x 7): give one of 1 x 1 or more.'],
      [[7, 0, 0], 'The picture has 0 pixels (7 x 0): give one of 1 x 1 or more.'],
      [[-1, 5, 0], 'A picture of -1 x 5 pixels cannot be: give whole pixels.'],
      [[2.5, 4, 40], 'A picture of 2.5 x 4 pixels cannot be: give whole pixels.'],
      [[4, 4, 63], "The picture's data holds 63 bytes, not 4 x 4 x 4."],
      [[2 ** 31, 1, 2 ** 33], "The picture of 2147483648 x 1 pixels is too large for the module's memory."],
      // More bytes than 32-bit addresses reach, then more than the module's 2 GiB.
      [[100000, 100000, 4e10], "The 100000 x 100000 picture is too large for the module's memory."],
      [[30000, 30000, 36e8], "The 30000 x 30000 picture is too large for the module's memory."],
      // The bitmap fits, the engine's planes do not.
      [[10000, 10000, 'real'], "The 10000 x 10000 picture is too large for the module's memory."],
      [[1, 1, 'real'], '1 x 1, border 0,0,0,255, centre 0,0,0,255'],
      [[2, 3, 'real'], '2 x 3, border 0,0,0,255, centre 0,0,0,255'],
      // Seen over black, rounded to nearest.
      [[3, 3, 'half'], '3 x 3, border 0,0,0,255, centre 100,50,25,255'],
    ];
    const results = await createEach(cases.map(([picture]) => picture));
    assert.deepEqual(results, [...cases.map(([, expected]) => expected), 'then 435 x 503']);
    assert.deepEqual(watched.problems, []);
  });

  it('ignores drops off the inner pixels and strengths out of range, as the engine does', async () => {
    const seen = await watched.page.evaluate(async ([min, max]) => {
      const { createWater } = await import('/pondrel.js');
      const data = Uint8ClampedArray.from({ length: 40 * 30 * 4 }, (_, i) => (i % 4 === 3 ? 255 : i % 251));
      const water = await createWater({ width: 40, height: 30, data });
      const calm = frameHash(water.frame.data);
      // Each drop alone on still water, right before a frame of plane A.
      const frameAfter = (x, y) => {
        water.drop(x, y);
        water.draw();
        const hash = frameHash(water.frame.data);
        water.draw();
        for (let i = 0; i < 200; ++i) water.draw();  // calm again
        return hash;
      };
      water.draw();
      water.draw();
      const still = frameHash(water.frame.data);
      const drops = [[0, 10], [39, 10], [10, 0], [10, 29], [-1, 10], [40, 10], [min, min], [max, max],
                     [min, 10], [10, max], [2 ** 32 + 10, 10], [10, 2 ** 32 + 10], [NaN, 10], [10, Infinity],
                     [-0.5, 10]];
      const ignored = drops.filter(([x, y]) => frameAfter(x, y) === still).length;
      const landed = [[1, 1], [38, 28], [10.9, 10.2]].filter(([x, y]) => frameAfter(x, y) !== still).length;
      const strengths = [];
      for (const value of [201, 200, 4999, 5000, -1, 0, min, max, 2 ** 32 + 800, 800.5, NaN, 1200]) {
        water.strength = value;
        strengths.push(water.strength);
      }
      let typeError = '';
      try { water.drop('5', 5); } catch (error) { typeError = `${error.name}: ${error.message}`; }
      water.free();
      return { changed: calm !== still, ignored, of: drops.length, landed, strengths, typeError };
    }, [kInt32Min, kInt32Max]);
    assert.deepEqual(seen, {
      changed: true, ignored: 15, of: 15, landed: 3,
      strengths: [201, 201, 4999, 4999, 4999, 4999, 4999, 4999, 4999, 4999, 4999, 1200],
      typeError: 'TypeError: x must be a number, not string.',
    });
  });

  it('refuses threads, unknown kernels and a freed water with an Error, and lives on', async () => {
    const seen = await watched.page.evaluate(async () => {
      const { createWater, kernelsBuilt } = await import('/pondrel.js');
      const message = async (call) => {
        try { await call(); return 'no error'; } catch (error) { return `${error.constructor.name}: ${error.message}`; }
      };
      const water = await createWater();
      const results = {
        text: await message(() => water.setThreadCount('1')),
        half: await message(() => water.setThreadCount(1.5)),
        two: await message(() => water.setThreadCount(2)),
        zero: await message(() => water.setThreadCount(0)),
        one: await message(() => water.setThreadCount(1)),
        threads: water.threadCount,
        kernel: await message(() => createWater(undefined, { kernel: 'avx2' })),
        kernels: [],
      };
      for (const kernel of kernelsBuilt) {
        const other = await createWater(undefined, { kernel });
        results.kernels.push(other.kernel);
        other.free();
      }
      water.draw();
      water.free();
      results.freed = await message(() => water.draw());
      return results;
    });
    assert.deepEqual(seen, {
      text: 'TypeError: count must be a number, not string.',
      half: 'Error: A thread count of 1.5 cannot be: give a whole number.',
      two: 'Error: This build of the engine has no threads: keep the thread count at 1: Not supported.',
      zero: 'Error: Thread count 0 is not allowed: use 1 to 256.',
      one: 'no error',
      threads: 1,
      kernel: 'Error: There is no kernel "avx2": choose one of simd, vector, plain, webgl2.',
      kernels: ['simd', 'vector', 'plain', 'webgl2'],
      freed: 'Error: This water has been freed: create a new one.',
    });
    assert.deepEqual(watched.problems, []);
  });

  it('refuses a picture that can never fit before allocating, reuses what a failed one grew, ' +
     'and gives a large water a module instance of its own', async () => {
    const probed = await watchedPage(browser);
    // Keeps every WebAssembly memory the page makes, with its first size.
    await probed.page.addInitScript(() => {
      window.memories = [];
      const original = WebAssembly.instantiate;
      WebAssembly.instantiate = async (...args) => {
        const made = await original.apply(WebAssembly, args);
        for (const value of Object.values((made.instance ?? made).exports)) {
          if (value instanceof WebAssembly.Memory) window.memories.push({ memory: value, first: value.buffer.byteLength });
        }
        return made;
      };
    });
    await probed.page.goto(`${server.url}?rain=0`);
    const seen = await probed.page.evaluate(async () => {
      const { createWater, ownInstancePixels } = await import('/pondrel.js');
      (await createWater()).free();
      const [{ memory }] = window.memories;  // the instance that waters share
      const mib = () => memory.buffer.byteLength / 2 ** 20;
      const othersGrown = () => window.memories.slice(1).filter((other) => other.memory.buffer.byteLength > other.first);
      const attempt = async (width, height, data) => {
        try {
          (await createWater({ width, height, data })).free();
          return 'made';
        } catch (error) {
          return error.message;
        }
      };
      const sizes = { start: mib() };
      // Never fits: more than 2 GiB at 28 bytes a pixel. Refused before the
      // bytes are read, so a stand-in of the right length does. Each is
      // given an instance of its own, which must not grow either.
      const never = [];
      for (const [width, height] of [[10000, 10000], [9000, 9000], [30000, 3000]]) {
        never.push(await attempt(width, height, { length: width * height * 4 }));
      }
      sizes.afterNever = mib();
      const ownGrown = othersGrown().length;
      const ownMade = window.memories.length - 1;
      // Waters of the shared instance until its 2 GiB are taken.
      const side = 1000;
      const bytes = new Uint8ClampedArray(side * side * 4);
      const held = [];
      let failed = [];
      while (failed.length === 0 && held.length < 100) {
        try {
          held.push(await createWater({ width: side, height: side, data: bytes }));
        } catch (error) {
          failed.push(error.message);
        }
      }
      sizes.afterFailure = mib();
      failed = [...failed, await attempt(side, side, bytes), await attempt(side, side, bytes)];
      sizes.afterRetries = mib();
      // Two, since making a water takes for a moment more than it keeps.
      held.pop().free();
      held.pop().free();
      const again = await attempt(side, side, bytes);
      sizes.afterAgain = mib();
      for (const water of held) water.free();
      // One pixel over the shared instance's limit: a memory of its own.
      const made = window.memories.length;
      const own = await attempt(ownInstancePixels + 1, 1, new Uint8ClampedArray((ownInstancePixels + 1) * 4));
      sizes.afterOwn = mib();
      return { sizes, never, ownMade, ownGrown, failed, again, own, madeForOwn: window.memories.length - made,
               held: held.length };
    });
    const tooLarge = (size) => `The ${size} picture is too large for the module's memory.`;
    assert.deepEqual(seen.never, [tooLarge('10000 x 10000'), tooLarge('9000 x 9000'),
                                  tooLarge('30000 x 3000')]);
    assert.deepEqual(seen.failed, Array(3).fill(tooLarge('1000 x 1000')));
    assert.equal(seen.again, 'made');
    assert.ok(seen.held > 50, `${seen.held} waters of a megapixel fit in the shared instance`);
    const { start, afterNever, afterFailure, afterRetries, afterAgain, afterOwn } = seen.sizes;
    assert.equal(afterNever, start, 'no memory grown for pictures that can never fit');
    assert.deepEqual([seen.ownMade, seen.ownGrown], [3, 0], 'nor in the instances of their own they were given');
    assert.ok(afterFailure > 1900, `the held waters and the failed one grew the memory: ${afterFailure} MiB`);
    assert.deepEqual([afterRetries, afterAgain], [afterFailure, afterFailure],
                     'failed and freed waters leave memory that the next ones reuse');
    assert.deepEqual([seen.own, seen.madeForOwn, afterOwn], ['made', 1, afterFailure],
                     'a large water is made in an instance of its own');
    assert.deepEqual(probed.problems, []);
    await probed.close();
  });

  it('makes a water over another water\'s frame while memory grows, and frees an engine whose picture cannot be read', async () => {
    const probed = await watchedPage(browser);
    await probed.page.goto(`${server.url}?rain=0`);
    const seen = await probed.page.evaluate(async () => {
      const { createWater, ownInstancePixels } = await import('/pondrel.js');
      // The largest waters that share the module's memory, 29 MB of engine
      // each: the second one grows it.
      const [width, height] = [1024, ownInstancePixels / 1024];
      const data = Uint8ClampedArray.from({ length: width * height * 4 }, (_, i) => (i % 4 === 3 ? 255 : i % 253));
      const first = await createWater({ width, height, data });
      first.drop(500, 500);
      first.draw();
      const frame = first.frame;
      const hash = frameHash(frame.data);
      const second = await createWater(frame);
      const result = { grown: frame.data.byteLength === 0, same: frameHash(second.frame.data) === hash };
      // A picture whose bytes throw when read, once the module has allocated.
      const unreadable = { width, height, data: { length: width * height * 4, get 0() { throw new Error('unreadable'); } } };
      const memory = () => first.frame.data.buffer.byteLength;
      result.messages = [];
      const sizes = [];
      for (let i = 0; i < 4; ++i) {
        try {
          await createWater(unreadable);
        } catch (error) {
          result.messages.push(error.message);
        }
        sizes.push(memory());
      }
      result.flat = sizes.every((size) => size === sizes[0]);
      first.free();
      second.free();
      return result;
    });
    assert.deepEqual(seen, { grown: true, same: true, messages: Array(4).fill('unreadable'), flat: true });
    assert.deepEqual(probed.problems, []);
    await probed.close();
  });

  it('checks the target of draw before it advances the water, with a TypeError', async () => {
    const seen = await watched.page.evaluate(async () => {
      const { createWater } = await import('/pondrel.js');
      const data = Uint8ClampedArray.from({ length: 40 * 30 * 4 }, (_, i) => (i % 4 === 3 ? 255 : i % 199));
      const water = await createWater({ width: 40, height: 30, data });
      water.drop(20, 15);
      const picture = frameHash(water.frame.data);
      const transferred = document.createElement('canvas');
      transferred.transferControlToOffscreen();
      const bitmapOnly = document.createElement('canvas');
      bitmapOnly.getContext('bitmaprenderer');
      const refused = [];
      for (const target of [{}, 'pond', 7, transferred, bitmapOnly]) {
        try {
          water.draw(target);
          refused.push('drawn');
        } catch (error) {
          refused.push(`${error.name}: ${error.message}`);
        }
      }
      const unmoved = frameHash(water.frame.data) === picture;
      // The first frame has the drop: each target shows it.
      const canvas = Object.assign(document.createElement('canvas'), { width: 40, height: 30 });
      const offscreen = new OffscreenCanvas(40, 30);
      const painted = [];
      for (const target of [canvas, canvas.getContext('2d'), offscreen, offscreen.getContext('2d'), null]) {
        const again = await createWater({ width: 40, height: 30, data });
        again.drop(20, 15);
        again.draw(target);
        const context = target && ('getContext' in target ? target.getContext('2d') : target);
        painted.push(context ? frameHash(context.getImageData(0, 0, 40, 30).data) : frameHash(again.frame.data));
        again.free();
      }
      water.draw();
      const first = frameHash(water.frame.data);
      water.free();
      return { refused, unmoved, painted, first };
    });
    assert.deepEqual(seen.refused, [
      'TypeError: draw takes a canvas, an OffscreenCanvas or a 2D context, or nothing.',
      'TypeError: draw takes a canvas, an OffscreenCanvas or a 2D context, or nothing.',
      'TypeError: draw takes a canvas, an OffscreenCanvas or a 2D context, or nothing.',
      'TypeError: draw cannot paint on this canvas: its control was transferred offscreen.',
      'TypeError: draw cannot paint on this canvas: it has a context other than 2D.',
    ]);
    assert.equal(seen.unmoved, true, 'a refused draw leaves the water where it was');
    assert.deepEqual(seen.painted, Array(5).fill(seen.first));
  });

  it('waits for an <img> that is still loading, and names one that cannot be shown', async () => {
    const { page, problems, close } = await watchedPage(browser);
    await page.goto(`${server.url}?rain=0`);
    const picture = await encodedPicture(page, 30, 20, [[0, 0, 30, 20, 'rgb(10, 200, 90)']]);
    let requested;
    const arrived = new Promise((resolve) => { requested = resolve; });
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    await page.route('**/slow.png', async (route) => {
      requested();
      await released;
      await route.fulfill({ contentType: 'image/png', body: picture });
    });
    await page.route('**/broken.jpg', (route) => route.fulfill({ contentType: 'image/jpeg', body: 'no picture' }));
    const made = page.evaluate(async () => {
      const { createWater } = await import('/pondrel.js');
      const image = Object.assign(new Image(), { src: '/slow.png' });
      document.body.append(image);
      const water = await createWater(image);
      water.draw();
      const centre = Array.from(water.frame.data.slice(4 * (10 * 30 + 15), 4 * (10 * 30 + 15) + 4));
      return { size: `${water.width} x ${water.height}`, centre };
    });
    await arrived;
    assert.equal(await page.evaluate(() => document.querySelector('img').complete), false,
                 'createWater is called while the image is loading');
    release();
    assert.deepEqual(await made, { size: '30 x 20', centre: [10, 200, 90, 255] });
    const refusals = await page.evaluate(async () => {
      const { createWater } = await import('/pondrel.js');
      const results = [];
      for (const src of ['/broken.jpg', '/missing.png', null]) {
        const image = new Image();
        if (src) image.src = src;
        results.push(await createWater(image).then(() => 'made', (error) => error.message));
      }
      return results;
    });
    assert.deepEqual(refusals, [
      'The image /broken.jpg could not be loaded and decoded as a picture.',
      'The image /missing.png could not be loaded and decoded as a picture.',
      'The <img> has no src, so it holds no picture to put under water.',
    ]);
    // Only the 404 of the missing picture, which the browser itself reports.
    assert.deepEqual(problems.filter((problem) => !/404/.test(problem)), []);
    await close();
  });

  it('takes a photo in an <img> turned as its EXIF orientation says', async () => {
    const { page, problems, close } = await watchedPage(browser);
    await page.goto(`${server.url}?rain=0`);
    for (const [orientation, width, height, quadrants] of orientedPhotos) {
      const photo = await orientedPhoto(page, orientation);
      const seen = await page.evaluate(async ({ base64, points }) => {
        const { createWater } = await import('/pondrel.js');
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const image = Object.assign(new Image(), { src: URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' })) });
        const water = await createWater(image);
        // Before the first draw the frame is the picture itself.
        const colours = points.map(([x, y]) => {
          const at = 4 * (y * water.width + x);
          return Array.from(water.frame.data.slice(at, at + 3));
        });
        const size = `${water.width} x ${water.height}`;
        water.free();
        return { size, colours };
      }, { base64: photo.toString('base64'), points: quadrantMiddles(width, height) });
      assert.equal(seen.size, `${width} x ${height}`, `orientation ${orientation}`);
      assert.deepEqual(seen.colours.map(photoColourOf), quadrants,
                       `orientation ${orientation}: ${JSON.stringify(seen.colours)}`);
    }
    assert.deepEqual(problems, []);
    await close();
  });

  it('falls back to the build without SIMD where WebAssembly SIMD does not validate', async () => {
    const { page, problems, close } = await watchedPage(browser);
    // A browser without SIMD: no module holding the SIMD prefix validates,
    // and the SIMD build's files cannot be had.
    await page.addInitScript(() => {
      const validate = WebAssembly.validate;
      WebAssembly.validate = (bytes) => !new Uint8Array(bytes.buffer ?? bytes).includes(0xfd) &&
                                        validate.call(WebAssembly, bytes);
    });
    const fetched = [];
    page.on('request', (request) => fetched.push(new URL(request.url()).pathname));
    await page.route('**/pondrel-simd.*', (route) => route.abort());
    await page.goto(server.url);
    await page.waitForFunction(() => Number(document.getElementById('pond').dataset.frames) > 0);
    assert.equal(await page.textContent('#status'), '435 x 503 pixels, kernel: vector');

    const [width, height, frames] = [333, 241, 120];
    const calls = scenarioCalls(width, height, frames);
    const { hashes, running } = await page.evaluate(replayScenario, {
      module: '/pondrel.js', width, height, picture: Buffer.from(scenarioPicture(width, height)).toString('base64'), calls,
    });
    const seen = await page.evaluate(async () => {
      const { createWater, kernelsAvailable } = await import('/pondrel.js');
      const simd = await createWater(undefined, { kernel: 'simd' }).then(() => 'made', (error) => error.message);
      return { available: await kernelsAvailable(), simd };
    });
    assert.deepEqual(seen.available, ['vector', 'plain', 'webgl2']);
    assert.equal(running, 'vector');
    assert.equal(seen.simd, 'This browser cannot run the "simd" kernel: choose one of vector, plain.');
    const file = join(scratch, 'fallback.rgba');
    writeFileSync(file, scenarioPicture(width, height));
    const native = nativeHashes([file, String(width), String(height), 'vector'], nativeScript(calls));
    assert.equal(hashes.length, frames);
    assert.ok(hashes.every((hash, i) => hash === native[i]), 'the frames of the native engine');
    assert.deepEqual(fetched.filter((path) => path.includes('simd')), []);
    assert.deepEqual(problems, []);
    await close();
  });

  it('fetches the built-in picture only for a water made with no picture, and draws it as the engine does', async () => {
    const { page, problems, close } = await watchedPage(browser);
    // A page of the site that makes no water of its own.
    await page.route('**/blank.html', (route) => route.fulfill({
      contentType: 'text/html', body: '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">',
    }));
    const pictures = [];
    page.on('request', (request) => {
      if (request.url().endsWith('.ppm')) pictures.push(new URL(request.url()).pathname);
    });
    await page.goto(`${server.url}blank.html`);
    const seen = await page.evaluate(async () => {
      const { createWater, kernelsBuilt } = await import('/pondrel.js');
      const data = new Uint8ClampedArray(40 * 30 * 4);
      for (const kernel of kernelsBuilt) (await createWater({ width: 40, height: 30, data }, { kernel })).free();
      const water = await createWater();
      water.draw();
      const made = { size: `${water.width} x ${water.height}`, hash: frameHash(water.frame.data) };
      water.free();
      return made;
    });
    assert.deepEqual(pictures, ['/pondrel-picture.ppm']);
    const [native] = nativeHashes(['builtin', 'plain'], 'frame\n');
    assert.deepEqual(seen, { size: '435 x 503', hash: native });
    assert.deepEqual(problems, []);
    await close();
  });

  it('says so when the browser has no WebAssembly, on the page and from the module', async () => {
    const bare = await watchedPage(browser);
    await bare.page.addInitScript(() => { delete globalThis.WebAssembly; });
    await bare.page.goto(server.url);
    await bare.page.locator('#message').waitFor({ state: 'visible' });
    const expected = 'This browser has no WebAssembly, which Pondrel needs to run.';
    assert.equal(await bare.page.textContent('#message'), expected);
    assert.equal(await bare.page.evaluate(async () => {
      const { createWater } = await import('/pondrel.js');
      return createWater().then(() => 'made', (error) => error.message);
    }), expected);
    assert.deepEqual(bare.problems, []);
    await bare.close();
  });
});
