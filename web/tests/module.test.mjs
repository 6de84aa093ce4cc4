// The JavaScript module's bad inputs, in Chromium: each gives what the C++
// engine gives (ignored drops and strengths) or one clear Error, and the
// module lives on after it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, serveSite, watchedPage } from './harness.mjs';

const kInt32Min = -(2 ** 31);
const kInt32Max = 2 ** 31 - 1;

describe('the web module', () => {
  let server;
  let browser;
  let watched;

  before(async () => {
    server = await serveSite();
    browser = await launchBrowser();
    watched = await watchedPage(browser);
    await watched.page.goto(`${server.url}?rain=0`);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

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
      two: 'Error: This build of the engine has no threads: keep the thread count at 1: Not supported.',
      zero: 'Error: Thread count 0 is not allowed: use 1 to 256.',
      one: 'no error',
      threads: 1,
      kernel: 'Error: There is no kernel "avx2": choose one of simd, vector, plain.',
      kernels: ['simd', 'vector', 'plain'],
      freed: 'Error: This water has been freed: create a new one.',
    });
    assert.deepEqual(watched.problems, []);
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
