// The drop radius, drops with options of their own and scaled water, on every
// kernel, in Chromium: what is stored, ignored and refused, and what the
// sizes mean. Their frames are held to the native engine's in exact.test.mjs.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { pageOfSite } from './harness.mjs';

describe('round drops and scaled water', () => {
  let site;

  before(async () => { site = await pageOfSite('radius-scale'); });
  after(() => site?.close());

  it('store a radius of 0 to 64, ignore other numbers and drops with options out of range, on every kernel', async () => {
    const seen = await site.watched.page.evaluate(async () => {
      const { createWater, kernelsBuilt } = await import('/pondrel.js');
      const message = (call) => {
        try { call(); return 'no error'; } catch (error) { return `${error.constructor.name}: ${error.message}`; }
      };
      const data = Uint8ClampedArray.from({ length: 40 * 30 * 4 }, (_, i) => (i % 4 === 3 ? 255 : i % 251));
      const results = {};
      for (const kernel of kernelsBuilt) {
        const water = await createWater({ width: 40, height: 30, data }, { kernel });
        const radii = [water.dropRadius];
        for (const value of [20, 65, -1, 2.5, NaN, Infinity, 2 ** 32 + 3, 64, 0, 1, 9]) {
          water.dropRadius = value;
          radii.push(water.dropRadius);
        }
        water.strength = 700;
        // Each drop alone on still water, right before a frame of plane A.
        const frameAfter = (drop) => {
          drop();
          water.draw();
          const hash = frameHash(water.frame.data);
          for (let i = 0; i < 301; ++i) water.draw();  // calm again, plane A current
          return hash;
        };
        water.draw();
        water.draw();
        const still = frameHash(water.frame.data);
        const ignored = [{ radius: 65 }, { radius: -1 }, { radius: 2.5 }, { radius: NaN }, { strength: 200 },
                         { strength: 5000 }, { strength: 800.5 }, { radius: 3, strength: -1 }]
          .filter((options) => frameAfter(() => water.drop(20, 15, options)) === still).length;
        // Options not given are the water's own: these pairs give one frame.
        const same = [
          [() => water.drop(20, 15, {}), () => water.drop(20, 15)],
          [() => water.drop(20, 15, null), () => water.drop(20, 15)],
          [() => water.drop(20, 15, { strength: 700 }), () => water.drop(20, 15, { radius: 9 })],
        ].map(([one, other]) => frameAfter(one) === frameAfter(other));
        const plus = frameAfter(() => water.drop(20, 15, { radius: 1 }));
        const round = frameAfter(() => water.drop(20, 15, { radius: 2 }));
        const stronger = frameAfter(() => water.drop(20, 15, { strength: 4999 }));
        water.calm();
        results[kernel] = {
          radii,
          ignored,
          same,
          differ: new Set([still, plus, round, stronger]).size,
          // Not stored by drop, kept by calm.
          kept: [water.dropRadius, water.strength],
          errors: [
            message(() => { water.dropRadius = '5'; }),
            message(() => water.drop(5, 5, { radius: '3' })),
            message(() => water.drop(5, 5, { strength: null })),
            message(() => water.drop(5, 5, 7)),
            message(() => water.drop('5', 5, { radius: 3 })),
          ],
        };
        water.free();
      }
      return results;
    });
    for (const kernel of Object.keys(seen)) {
      assert.deepEqual(seen[kernel], {
        radii: [0, 20, 20, 20, 20, 20, 20, 20, 64, 0, 1, 9],
        ignored: 8,
        same: [true, true, true],
        differ: 4,
        kept: [9, 700],
        errors: [
          'TypeError: dropRadius must be a number, not string.',
          'TypeError: radius must be a number, not string.',
          'TypeError: strength must be a number, not object.',
          'TypeError: drop takes its options as { radius, strength }, not as a number.',
          'TypeError: x must be a number, not string.',
        ],
      }, kernel);
    }
    assert.deepEqual(Object.keys(seen), ['simd', 'vector', 'plain', 'webgl2']);
    assert.deepEqual(site.watched.problems, []);
  });

  it('make cells of scale x scale pixels: sizes, drops in cells, the picture still water shows, new pictures', async () => {
    const seen = await site.watched.page.evaluate(async () => {
      const { createWater, kernelsBuilt } = await import('/pondrel.js');
      const failure = (making) => making.then(() => 'made', (error) => `${error.constructor.name}: ${error.message}`);
      const picture = (width, height, seed) => ({
        width, height, data: Uint8ClampedArray.from({ length: width * height * 4 }, (_, i) => (i % 4 === 3 ? 255 : (i * seed) % 253)),
      });
      // Whether `frame` is still water over `shown`, at `scale` pixels a cell:
      // the pixels of the outermost cells black, all others the picture's.
      const isStill = (frame, shown, scale) => {
        const [columns, rows] = [frame.width / scale, frame.height / scale];
        for (let y = 0; y < frame.height; ++y) {
          for (let x = 0; x < frame.width; ++x) {
            const [cx, cy] = [Math.floor(x / scale), Math.floor(y / scale)];
            const border = cx === 0 || cy === 0 || cx === columns - 1 || cy === rows - 1;
            for (let c = 0; c < 4; ++c) {
              const i = 4 * (y * frame.width + x) + c;
              const expected = border ? (c === 3 ? 255 : 0) : shown.data[i];
              if (frame.data[i] !== expected) return false;
            }
          }
        }
        return true;
      };
      const results = {};
      for (const kernel of kernelsBuilt) {
        const first = picture(30, 24, 7);
        const second = picture(30, 24, 11);
        const water = await createWater(first, { kernel, scale: 3 });
        const sizes = [water.width, water.height, water.scale, water.frameWidth, water.frameHeight,
                       water.frame.width, water.frame.height];
        // Until the first draw, the frame is the picture.
        const before = water.frame.data.every((value, i) => value === first.data[i]);
        water.draw();
        const still = isStill(water.frame, first, 3);
        const stillHash = frameHash(water.frame.data);
        // (8, 6) is the last inner cell; (9, 5) a border cell, though within
        // the picture's pixels, and so is (5, 7).
        const landed = [[8, 6], [9, 5], [5, 7], [27, 20]].map(([x, y]) => {
          water.calm();
          water.drop(x, y, { radius: 2 });
          water.draw();
          return frameHash(water.frame.data) !== stillHash;
        });
        water.calm();
        const wrongSize = failure((async () => water.setPicture(picture(10, 8, 3)))());
        water.setPicture(second);
        water.draw();
        const newPicture = isStill(water.frame, second, 3);
        results[kernel] = { sizes, before, still, landed, wrongSize: await wrongSize, newPicture, kernel: water.kernel };
        water.free();
      }
      const bad = {};
      for (const [name, scale, width] of [['five', 5, 20], ['zero', 0, 20], ['half', 2.5, 20], ['text', '2', 20],
                                          ['uneven', 3, 20], ['one', 1, 7]]) {
        bad[name] = await failure(createWater(picture(width, 9, 1), { scale }));
      }
      bad.uneven2 = await failure(createWater(picture(20, 9, 1), { kernel: 'webgl2', scale: 2 }));
      return { results, bad };
    });
    for (const kernel of ['simd', 'vector', 'plain', 'webgl2']) {
      assert.deepEqual(seen.results[kernel], {
        sizes: [10, 8, 3, 30, 24, 30, 24],
        before: true,
        still: true,
        landed: [true, false, false, false],
        wrongSize: "Error: The new picture is 10 x 8 pixels, not the water's 30 x 24.",
        newPicture: true,
        kernel,
      }, kernel);
    }
    assert.deepEqual(seen.bad, {
      five: 'Error: A scale of 5 cannot be: give a whole number from 1 to 4.',
      zero: 'Error: A scale of 0 cannot be: give a whole number from 1 to 4.',
      half: 'Error: A scale of 2.5 cannot be: give a whole number from 1 to 4.',
      text: 'TypeError: scale must be a number, not string.',
      uneven: 'Error: The 20 x 9 picture does not split into cells of 3 x 3 pixels at scale 3: ' +
              'give one whose sides are multiples of 3.',
      one: 'made',
      uneven2: 'Error: The 20 x 9 picture does not split into cells of 2 x 2 pixels at scale 2: ' +
               'give one whose sides are multiples of 2.',
    });
    assert.deepEqual(site.watched.problems, []);
  });
});
