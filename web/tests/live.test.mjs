// Live pictures, calm water and drops that always show, through the web
// module in Chromium, hash for hash against the native engine doing the same
// (web/scenario_hashes.cpp): a new picture under running water gives the
// frames of a fresh engine over that picture with the same heights loaded.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { nativeHashes, pageOfSite } from './harness.mjs';
import { nativeScript, replayScenario, scenarioCalls, scenarioPicture } from './scenario.mjs';

// Drops only after an odd number of frames (`odd`) or only after an even one,
// at strength 700, none of their arms on the border (whose cells no step
// rewrites).
function dropsAfter(odd, width, height, frames) {
  const calls = [['strength', 700]];
  for (let frame = 0; frame < frames; ++frame) {
    if (frame % 2 === (odd ? 1 : 0)) calls.push(['drop', 2 + (frame * 7) % (width - 4), 2 + (frame * 3) % (height - 4)]);
    calls.push(['frame']);
  }
  return calls;
}

describe('live pictures, calm water and drops that always show', () => {
  let site;
  let kernels;

  before(async () => {
    site = await pageOfSite('live');
    kernels = await site.watched.page.evaluate(async () => (await import('/pondrel.js')).kernelsBuilt);
  });

  after(() => site?.close());

  // Two pictures of one size: as files for the native tool, base64 for the page.
  function pictures(width, height) {
    const first = scenarioPicture(width, height);
    const second = scenarioPicture(width, height).map((byte, i) => (i % 4 === 3 ? byte : 255 - byte));
    const files = {};
    const encoded = {};
    for (const [name, bytes] of Object.entries({ first, second })) {
      files[name] = join(site.scratch, `${name}-${width}x${height}.rgba`);
      writeFileSync(files[name], bytes);
      encoded[name] = Buffer.from(bytes).toString('base64');
    }
    return { files, encoded };
  }

  function native(files, width, height, calls) {
    const script = nativeScript(calls.map(([name, a, b, ...more]) =>
      (name === 'picture' || name === 'fresh' ? [name, files[a]]
        : [name, a, b, ...more].filter((v) => v !== undefined))));
    return nativeHashes([files.first, String(width), String(height), 'plain'], script);
  }

  // The web module's frame hashes for `calls` over the picture `first`, with
  // `pictures` for the calls that change it.
  async function webHashes(width, height, pictures, calls, kernel) {
    const { hashes } = await site.watched.page.evaluate(replayScenario, {
      module: '/pondrel.js', width, height, picture: pictures.first, pictures, calls, kernel,
    });
    return hashes;
  }

  for (const [width, height] of [[333, 241], [5, 40]]) {
    it(`puts a new picture under the same water at ${width} x ${height}, on every kernel`, async () => {
      const { files, encoded } = pictures(width, height);
      const before = scenarioCalls(width, height, 60);
      const middle = scenarioCalls(width, height, 61);
      const last = scenarioCalls(width, height, 40);
      // Frame 60: an even count, where a fresh engine with the heights loaded
      // is the reference; frame 121: an odd count, plane B current.
      const calls = [...before, ['picture', 'second'], ...middle, ['picture', 'first'], ...last];
      const viaPicture = native(files, width, height, calls);
      const viaFresh = native(files, width, height, [...before, ['fresh', 'second'], ...middle]);
      const unchanged = native(files, width, height, [...before, ...middle]);
      assert.deepEqual(viaPicture.slice(0, 121), viaFresh, 'native: SetPicture gives a fresh engine\'s frames');
      assert.notDeepEqual(viaPicture.slice(60, 121), unchanged.slice(60), 'the new picture shows');
      for (const kernel of kernels) {
        const web = await webHashes(width, height, encoded, calls, kernel);
        assert.deepEqual(web, viaPicture, `kernel ${kernel}`);
      }
      assert.deepEqual(site.watched.problems, []);
    });
  }

  it('makes drops after odd frames show only with dropsAlwaysShow, and changes nothing after even ones', async () => {
    const [width, height] = [64, 48];
    const { files, encoded } = pictures(width, height);
    const still = native(files, width, height, dropsAfter(true, width, height, 1).slice(-1));
    for (const odd of [false, true]) {
      const calls = dropsAfter(odd, width, height, 80);
      const byDefault = native(files, width, height, calls);
      const always = native(files, width, height, [['always-show', 1], ...calls]);
      for (const [option, expected] of [[0, byDefault], [1, always]]) {
        for (const kernel of kernels) {
          const web = await webHashes(width, height, encoded, [['always-show', option], ...calls], kernel);
          assert.deepEqual(web, expected, `drops after ${odd ? 'odd' : 'even'} frames, option ${option}, kernel ${kernel}`);
        }
      }
      if (odd) {
        assert.ok(byDefault.every((hash) => hash === still[0]), 'by default every such drop is cancelled');
        assert.ok(always.some((hash) => hash !== still[0]), 'with the option they show');
      } else {
        assert.deepEqual(always, byDefault, 'the same frames while the first plane is current');
      }
    }
    assert.deepEqual(site.watched.problems, []);
  });

  it('calms the water to what a new water over the same picture draws, and keeps the drop rule', async () => {
    const [width, height] = [333, 241];
    const { files, encoded } = pictures(width, height);
    const rest = scenarioCalls(width, height, 50);
    const fresh = native(files, width, height, rest);
    const oddAlways = dropsAfter(true, width, height, 30);
    const freshAlways = native(files, width, height, [['always-show', 1], ...oddAlways]);
    for (const kernel of kernels) {
      // 37 frames first: plane B current when calm() comes.
      const web = await webHashes(width, height, encoded, [...scenarioCalls(width, height, 37), ['calm'], ...rest], kernel);
      assert.deepEqual(web.slice(37), fresh, `kernel ${kernel}`);
      const webAlways = await webHashes(width, height, encoded,
                                        [['always-show', 1], ...scenarioCalls(width, height, 37), ['calm'], ...oddAlways], kernel);
      assert.deepEqual(webAlways.slice(37), freshAlways, `kernel ${kernel}, drops that always show`);
    }
    assert.deepEqual(site.watched.problems, []);
  });

  it('keeps the water across a resize, each cell where the offsets move it, on every kernel', async () => {
    // From, to, the offsets, frames before the resize (odd: plane B current),
    // and whether drops always show.
    const rows = [
      [[333, 241], [320, 250], -6, 4, 61, false],
      [[333, 241], [340, 230], 3, -5, 60, false],
      [[64, 48], [70, 52], 3, 2, 31, true],
      [[64, 48], [5, 40], -20, 0, 20, false],
      [[64, 48], [64, 48], 64, 0, 22, false],  // nothing overlaps
    ];
    for (const [[width, height], [toWidth, toHeight], dx, dy, frames, always] of rows) {
      const { files, encoded } = pictures(width, height);
      const inverted = scenarioPicture(toWidth, toHeight).map((byte, i) => (i % 4 === 3 ? byte : 255 - byte));
      const file = join(site.scratch, `resized-${toWidth}x${toHeight}.rgba`);
      writeFileSync(file, inverted);
      const start = [['always-show', always ? 1 : 0], ...scenarioCalls(width, height, frames)];
      // Without its first call, a strength: the strength comes from before.
      const rest = scenarioCalls(toWidth, toHeight, 40).slice(1);
      const expected = native(files, width, height,
                              [...start, ['resize', file, toWidth, toHeight, dx, dy], ...rest]);
      const strength = start.filter(([name, value]) => name === 'strength' && value > 200 && value < 5000).at(-1)[1];
      const calm = nativeHashes([file, String(toWidth), String(toHeight), 'plain'],
                                nativeScript([['always-show', always ? 1 : 0], ['strength', strength], ...rest]));
      const row = `${width} x ${height} to ${toWidth} x ${toHeight} by (${dx}, ${dy}) after ${frames} frames`;
      assert.equal(expected.slice(frames).every((hash, i) => hash === calm[i]), dx === 64,
                   `${row}: only water moved out of the picture is lost`);
      for (const kernel of kernels) {
        const web = await webHashes(width, height, { ...encoded, resized: Buffer.from(inverted).toString('base64') },
                                    [...start, ['resize', 'resized', toWidth, toHeight, dx, dy], ...rest], kernel);
        assert.deepEqual(web, expected, `${row}, kernel ${kernel}`);
      }
    }
    assert.deepEqual(site.watched.problems, []);
  });

  it('refuses a picture it cannot take in one sentence and changes nothing', async () => {
    const results = await site.watched.page.evaluate(async () => {
      const { createWater } = await import('/pondrel.js');
      const water = await createWater({ width: 8, height: 6, data: new Uint8ClampedArray(8 * 6 * 4).fill(200) });
      const twin = await createWater({ width: 8, height: 6, data: new Uint8ClampedArray(8 * 6 * 4).fill(200) });
      const messages = [];
      const video = document.createElement('video');  // no frame yet
      for (const picture of [{ width: 6, height: 8, data: new Uint8ClampedArray(8 * 6 * 4) },
        { width: 8, height: 6, data: new Uint8ClampedArray(10) }, new ImageData(9, 6), video,
        new Image(), 'picture.png', null]) {
        try {
          water.setPicture(picture);
          messages.push('taken');
        } catch (error) {
          messages.push(`${error.name}: ${error.message}`);
        }
      }
      water.drop(3, 3);
      twin.drop(3, 3);
      water.draw();
      twin.draw();
      const same = frameHash(water.frame.data) === frameHash(twin.frame.data);
      water.free();
      twin.free();
      return { messages, same };
    });
    assert.deepEqual(results.messages, [
      "Error: The new picture is 6 x 8 pixels, not the water's 8 x 6.",
      "Error: The picture's data holds 10 bytes, not 8 x 6 x 4.",
      "Error: The new picture is 9 x 6 pixels, not the water's 8 x 6.",
      'Error: The new picture has no pixels yet (0 x 0): give it once it has loaded.',
      'Error: The new picture has no pixels yet (0 x 0): give it once it has loaded.',
      'TypeError: setPicture takes an image, a video, a canvas, an ImageData or { width, height, data }.',
      'TypeError: setPicture takes an image, a video, a canvas, an ImageData or { width, height, data }.',
    ]);
    assert.ok(results.same, 'the refused pictures left the water as it was');
    assert.deepEqual(site.watched.problems, []);
  });

  it('refuses a resize it cannot make in one sentence and leaves the water as it was', async () => {
    const results = await site.watched.page.evaluate(async () => {
      const { createWater } = await import('/pondrel.js');
      const picture = { width: 8, height: 6, data: new Uint8ClampedArray(8 * 6 * 4).fill(200) };
      const water = await createWater(picture);
      const twin = await createWater(picture);
      const larger = new ImageData(10, 8);
      const messages = [];
      for (const [next, dx, dy] of [[larger, '1', 0], [larger, 0, null], [larger, 0.5, 0], [larger, 0, NaN],
        [larger, Infinity, 0], [new ImageData(1, 1), 2 ** 40, 0], [{ width: 0, height: 4, data: [] }, 0, 0],
        [{ width: 4, height: 4, data: new Uint8ClampedArray(3) }, 0, 0], [undefined, 0, 0], ['picture.png', 0, 0]]) {
        try {
          water.resize(next, dx, dy);
          messages.push(`taken: ${water.width} x ${water.height}`);
          water.resize(picture);
        } catch (error) {
          messages.push(`${error.name}: ${error.message}`);
        }
      }
      water.drop(3, 3);
      twin.drop(3, 3);
      water.draw();
      twin.draw();
      const same = water.width === 8 && frameHash(water.frame.data) === frameHash(twin.frame.data);
      water.free();
      twin.free();
      return { messages, same };
    });
    assert.deepEqual(results.messages, [
      'TypeError: offsetX must be a number, not string.',
      'TypeError: offsetY must be a number, not object.',
      'Error: An offsetX of 0.5 cannot be: give whole cells.',
      'Error: An offsetY of NaN cannot be: give whole cells.',
      'Error: An offsetX of Infinity cannot be: give whole cells.',
      'taken: 1 x 1',
      'Error: The picture has 0 pixels (0 x 4): give one of 1 x 1 or more.',
      "Error: The picture's data holds 3 bytes, not 4 x 4 x 4.",
      'TypeError: resize takes an image, a canvas, an ImageData or { width, height, data }.',
      'TypeError: resize takes an image, a canvas, an ImageData or { width, height, data }.',
    ]);
    assert.ok(results.same, 'the refused resizes left the water as it was');
    assert.deepEqual(site.watched.problems, []);
  });

  it('takes the current frame of a playing video, on every kernel', async () => {
    for (const kernel of kernels) {
      const colours = await site.watched.page.evaluate(async (kernel) => {
        const { createWater } = await import('/pondrel.js');
        const canvas = Object.assign(document.createElement('canvas'), { width: 64, height: 48 });
        const context = canvas.getContext('2d');
        const video = Object.assign(document.createElement('video'), { muted: true, srcObject: canvas.captureStream() });
        const water = await createWater({ width: 64, height: 48, data: new Uint8ClampedArray(64 * 48 * 4) }, { kernel });
        const seen = [];
        video.play();
        for (const colour of ['rgb(250, 0, 0)', 'rgb(0, 0, 250)']) {
          context.fillStyle = colour;
          // Each fill is a new frame of the stream: wait for one that shows it.
          for (let frames = 0; frames < 200; ++frames) {
            context.fillRect(0, 0, 64, 48);
            await new Promise((resolve) => video.requestVideoFrameCallback(resolve));
            water.setPicture(video);
            water.draw();
            const centre = 4 * (24 * 64 + 32);
            const [r, , b] = water.frame.data.slice(centre, centre + 3);
            if (colour.startsWith('rgb(250') ? r > 200 && b < 60 : b > 200 && r < 60) {
              seen.push(colour);
              break;
            }
          }
        }
        water.free();
        return seen;
      }, kernel);
      assert.deepEqual(colours, ['rgb(250, 0, 0)', 'rgb(0, 0, 250)'], `kernel ${kernel}`);
    }
    assert.deepEqual(site.watched.problems, []);
  });
});
