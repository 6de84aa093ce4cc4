// The webgl2 kernel beyond the frames the exactness tests compare: its shader
// sources, its self-check, the frame shown on a canvas, pictures larger than
// the GPU's textures and a lost context, in headless Chromium's WebGL2
// (SwiftShader).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { shaderSources } from '../webgl2_water.js';
import { kRecordContexts, launchBrowser, repository, serveSite, watchedPage } from './harness.mjs';

describe('the webgl2 kernel', () => {
  it('declares highp ints and integer samplers in every shader', () => {
    // Without them a fragment shader's ints are mediump, 16 bits on many phone
    // GPUs, too few for sums of heights; SwiftShader computes 32 bits whatever
    // is declared, so no frame test here would see it.
    for (const [name, source] of Object.entries(shaderSources)) {
      for (const declaration of ['precision highp int;', 'precision highp isampler2D;', 'precision highp usampler2D;']) {
        assert.ok(source.includes(declaration), `the ${name} shader lacks "${declaration}": its integers would be mediump, ` +
                                                '16 bits on many phones');
      }
    }
  });

  describe('in Chromium', () => {
    let server;
    let browser;
    const source = readFileSync(join(repository, 'web', 'webgl2_water.js'), 'utf8');
    // Shaders with an arithmetic fault each: the self-check must see them.
    const kFaults = {
      'rounding the quarter toward minus infinity': ['(d + ((d >> 31) & 3)) >> 2', 'd >> 2'],
      'rounding the quarter up': ['(d + ((d >> 31) & 3)) >> 2', '(d + 3) >> 2'],
      'no clamp at zero': ['max(int(s >> 2u) - old, 0)', 'int(s >> 2u) - old'],
      'rounding a round drop\'s share up': ['uint(strength) * (rr - d2) / rr', '(uint(strength) * (rr - d2) + rr - 1u) / rr'],
      'no scale in the scaled shift': ['int sx = clamp(p.x + scale * quarter(', 'int sx = clamp(p.x + quarter('],
      'dx and dy swapped': ['c + ivec2(0, 1), 0).r), 0, end.x)', 'c + ivec2(1, 0), 0).r), 0, end.x)'],
    };

    before(async () => {
      server = await serveSite();
      browser = await launchBrowser();
    });

    after(async () => {
      await browser?.close();
      await server?.close();
    });

    // A watched page whose warnings are kept in `warnings`, and whose WebGL2
    // contexts are kept in window.contexts; `gpuModule`, when given, is served
    // as its webgl2_water.js.
    async function open(gpuModule, on = browser) {
      const watched = await watchedPage(on);
      if (gpuModule) {
        await watched.page.route('**/webgl2_water.js', (route) => route.fulfill({ contentType: 'text/javascript', body: gpuModule }));
      }
      watched.warnings = [];
      watched.page.on('console', (message) => {
        if (message.type() === 'warning') watched.warnings.push(message.text());
      });
      await watched.page.addInitScript({ content: kRecordContexts });
      await watched.page.goto(`${server.url}?rain=0`);
      return watched;
    }

    it('is available where its self-check passes, and left out with one warning where a shader rounds otherwise', async () => {
      const rows = [['the shaders shipped', null], ...Object.keys(kFaults).map((name) => [name, name])];
      for (const [name, fault] of rows) {
        if (fault) assert.ok(source.includes(kFaults[fault][0]), `the shaders hold ${kFaults[fault][0]}`);
        const watched = await open(fault && source.replace(...kFaults[fault]));
        const seen = await watched.page.evaluate(async () => {
          const module = await import('/pondrel.js');
          const first = await module.kernelsAvailable();
          const again = await module.kernelsAvailable();
          const made = await module.createWater({ width: 4, height: 4, data: new Uint8Array(64) }, { kernel: 'webgl2' })
            .then((water) => water.kernel, (error) => error.message);
          return { first, again, made };
        });
        if (fault === null) {
          assert.deepEqual(seen, { first: ['simd', 'vector', 'plain', 'webgl2'], again: seen.first, made: 'webgl2' });
          assert.deepEqual(watched.warnings, []);
        } else {
          assert.deepEqual(seen.first, ['simd', 'vector', 'plain'], name);
          assert.deepEqual(seen.again, seen.first);
          assert.equal(seen.made, 'This browser cannot run the "webgl2" kernel: choose one of simd, vector, plain.');
          assert.equal(watched.warnings.length, 1, `${name}: one warning`);
          assert.match(watched.warnings[0],
                       /^Pondrel leaves out its webgl2 kernel: frame \d+ of its self-check( at scale 3)? hashes to [0-9a-f]{8}, not to the engine's [0-9a-f]{8}\.$/);
        }
        assert.deepEqual(watched.problems, [], name);
        await watched.close();
      }
    });

    it('shows on a canvas the very frame it reads back, through a 2D and a bitmaprenderer context, ' +
       'composited in software and on the GPU', async (t) => {
      // A software compositor takes the frames as pixels read back, a GPU one
      // as GPU resources, as on a device with a GPU: each path its own.
      const compositing = await launchBrowser({ gpuCompositing: true });
      t.after(() => compositing.close());
      for (const on of [browser, compositing]) {
        const watched = await open(null, on);
        const seen = await watched.page.evaluate(async () => {
          const { createWater } = await import('/pondrel.js');
          // Every channel value in every channel, under rippling water.
          const [width, height] = [64, 48];
          const data = Uint8Array.from({ length: width * height * 4 }, (_, i) => (i % 4 === 3 ? 255 : (i * 7 + (i >> 2)) % 256));
          const water = await createWater({ width, height, data }, { kernel: 'webgl2' });
          water.strength = 3000;
          const read = (canvas) => {
            const copy = new OffscreenCanvas(width, height).getContext('2d');
            copy.drawImage(canvas, 0, 0);
            return frameHash(copy.getImageData(0, 0, width, height).data);
          };
          const results = [];
          for (const kind of ['2d', 'bitmaprenderer', '2d']) {
            const canvas = Object.assign(document.createElement('canvas'), { width, height });
            const context = canvas.getContext(kind);
            water.drop(20, 20);
            water.drop(40, 30);
            for (let i = 0; i < 6; ++i) water.draw();
            water.draw(kind === '2d' && results.length === 0 ? canvas : context);
            results.push([kind, read(canvas) === frameHash(water.frame.data)]);
          }
          water.free();
          return results;
        });
        assert.deepEqual(seen, [['2d', true], ['bitmaprenderer', true], ['2d', true]], `GPU compositing: ${on === compositing}`);
        assert.deepEqual(watched.problems, []);
        await watched.close();
      }
    });

    it('leaves a picture larger than the GPU\'s textures to WebAssembly', async () => {
      const watched = await open();
      const seen = await watched.page.evaluate(async () => {
        const { createWater } = await import('/pondrel.js');
        const side = new OffscreenCanvas(1, 1).getContext('webgl2').getParameter(WebGL2RenderingContext.MAX_TEXTURE_SIZE);
        const kernels = [];
        for (const width of [side, side + 1]) {
          const water = await createWater({ width, height: 3, data: new Uint8Array(width * 12) }, { kernel: 'webgl2' });
          kernels.push(water.kernel);
          water.free();
        }
        return kernels;
      });
      assert.deepEqual(seen, ['webgl2', 'simd']);
      assert.deepEqual(watched.problems, []);
      await watched.close();
    });

    it('marks its waters lost with the context, refuses to draw them, and makes new ones once it is restored', async () => {
      const watched = await open();
      const seen = await watched.page.evaluate(async () => {
        const { createWater, kernelsAvailable } = await import('/pondrel.js');
        const picture = { width: 40, height: 30, data: new Uint8Array(40 * 30 * 4).fill(90) };
        const water = await createWater(picture, { kernel: 'webgl2' });
        water.drop(10, 10);
        water.draw();
        const before = water.lost;
        const [context] = contexts;
        const lose = context.getExtension('WEBGL_lose_context');
        const lost = new Promise((resolve) => context.canvas.addEventListener('webglcontextlost', resolve, { once: true }));
        lose.loseContext();
        await lost;
        const message = (call) => { try { call(); return 'no error'; } catch (error) { return error.message; } };
        const whileLost = {
          lost: water.lost,
          draw: message(() => water.draw()),
          available: await kernelsAvailable(),
          made: await createWater(picture, { kernel: 'webgl2' }).then(() => 'made', (error) => error.message),
        };
        const restored = new Promise((resolve) => context.canvas.addEventListener('webglcontextrestored', resolve, { once: true }));
        // Refused from the task that saw the loss: asked in a later one.
        setTimeout(() => lose.restoreContext(), 0);
        await restored;
        const fresh = await createWater(picture, { kernel: 'webgl2' });
        fresh.drop(10, 10);
        fresh.draw();
        const twin = await createWater(picture, { kernel: 'plain' });
        twin.drop(10, 10);
        twin.draw();
        const afterRestore = {
          oldLost: water.lost,
          newLost: fresh.lost,
          available: await kernelsAvailable(),
          same: frameHash(fresh.frame.data) === frameHash(twin.frame.data),
        };
        water.free();
        fresh.free();
        twin.free();
        return { before, whileLost, afterRestore };
      });
      assert.deepEqual(seen, {
        before: false,
        whileLost: {
          lost: true,
          draw: 'The GPU context of this water was lost: create a new water.',
          available: ['simd', 'vector', 'plain'],
          made: 'This browser cannot run the "webgl2" kernel: choose one of simd, vector, plain.',
        },
        afterRestore: { oldLost: true, newLost: false, available: ['simd', 'vector', 'plain', 'webgl2'], same: true },
      });
      assert.deepEqual(watched.problems, []);
      await watched.close();
    });
  });
});
