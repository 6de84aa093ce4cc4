// <pondrel-water> on screens of high density, in Chromium: the device pixels
// a cell takes and what lowers them, still water as sharp as an <img> of the
// same picture (border cells included, read from screenshots), object-fit
// bars that show the page and take no drops, the drop radius in CSS pixels
// at every scale, drops with options, the default drop on a soft photo, and
// a resize at a scale.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, serveSite, watchedPage } from './harness.mjs';
import { drawSoftPhoto } from './soft_photo.mjs';

// Frames come only when the test calls clock.frame(), 10 ms apart: one step
// each. clock.rendered() waits for the browser to render the page (which is
// when it tells a media query's change).
const kClock = `
  const browserFrame = window.requestAnimationFrame.bind(window);
  window.clock = { now: 0, callbacks: [], rendered: () => new Promise(browserFrame) };
  performance.now = () => clock.now;
  window.requestAnimationFrame = (callback) => clock.callbacks.push(callback);
  window.cancelAnimationFrame = (id) => { clock.callbacks[id - 1] = () => {}; };
  clock.frame = (frames = 1) => {
    for (let i = 0; i < frames; ++i) {
      clock.now += 10;
      for (const callback of clock.callbacks.splice(0)) callback(clock.now);
    }
  };
`;

// The page's background, which object-fit's bars must show.
const kPage = [18, 190, 240];

const kTestPage = `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">
<style>body { margin: 0; background: rgb(${kPage}); } pondrel-water, img { display: block; }</style>
<script type="module">
  import { inspectWorker } from './element.js';
  // A PNG of width x height pixels, each of its own colour.
  window.noiseUrl = async (width, height) => {
    const canvas = Object.assign(document.createElement('canvas'), { width, height });
    const context = canvas.getContext('2d');
    const image = context.createImageData(width, height);
    let seed = 88172645;
    for (let i = 0; i < image.data.length; ++i) {
      seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
      image.data[i] = i % 4 === 3 ? 255 : seed & 255;
    }
    context.putImageData(image, 0, 0);
    return URL.createObjectURL(await new Promise((resolve) => canvas.toBlob(resolve)));
  };
  window.softPhotoUrl = async (draw, width, height) => {
    const canvas = Object.assign(document.createElement('canvas'), { width, height });
    (0, eval)(\`(\${draw})\`)(canvas.getContext('2d'));
    return URL.createObjectURL(await new Promise((resolve) => canvas.toBlob(resolve)));
  };
  // Elements of the HTML given, put on the page; resolves once all have
  // loaded and ask for frames, and have taken a first step.
  window.place = async (html) => {
    const holder = document.body.appendChild(document.createElement('div'));
    holder.innerHTML = html;
    const waters = [...holder.querySelectorAll('pondrel-water')];
    await Promise.all(waters.map((water) => new Promise((resolve, reject) => {
      water.addEventListener('load', resolve, { once: true });
      water.addEventListener('error', (event) => reject(new Error(event.message)), { once: true });
    })));
    while (clock.callbacks.length < document.querySelectorAll('pondrel-water').length) {
      await new Promise((resolve) => setTimeout(resolve, 1));
    }
    clock.frame(2);
    return waters;
  };
  window.canvasOf = (water) => water.shadowRoot.querySelector('canvas:not(.picture)');
  // The frame the element's canvas shows, read back, or where the worker
  // draws it, once the worker has run the element's calls.
  window.shown = async (water) => {
    const inWorker = await water[inspectWorker]();
    if (inWorker) return inWorker.frame;
    const canvas = canvasOf(water);
    const copy = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d');
    copy.drawImage(canvas, 0, 0);
    return copy.getImageData(0, 0, canvas.width, canvas.height);
  };
  // How many pixels of frames a and b differ by LEVELS or more in a channel.
  window.differing = (a, b, levels = 1) => {
    let count = 0;
    for (let i = 0; i < a.data.length; i += 4) {
      if (Math.max(Math.abs(a.data[i] - b.data[i]), Math.abs(a.data[i + 1] - b.data[i + 1]),
                   Math.abs(a.data[i + 2] - b.data[i + 2])) >= levels) ++count;
    }
    return count;
  };
  window.ready = true;
</script>`;

describe('<pondrel-water> at a scale', { timeout: 300_000 }, () => {
  let server;
  let browser;

  before(async () => {
    server = await serveSite({ '/scale.html': kTestPage });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // A page of kTestPage at `deviceScaleFactor`, under the test's clock; a
  // GPU whose MAX_TEXTURE_SIZE is `largestTexture`, when given.
  async function open({ deviceScaleFactor = 1, largestTexture = null, viewport = { width: 800, height: 600 } } = {}) {
    const watched = await watchedPage(browser, { deviceScaleFactor, viewport });
    await watched.page.addInitScript({ content: kClock });
    if (largestTexture !== null) {
      await watched.page.addInitScript((largest) => {
        const getParameter = WebGL2RenderingContext.prototype.getParameter;
        WebGL2RenderingContext.prototype.getParameter = function (name) {
          return name === this.MAX_TEXTURE_SIZE ? largest : getParameter.call(this, name);
        };
      }, largestTexture);
    }
    await watched.page.goto(`${server.url}scale.html`);
    await watched.page.waitForFunction(() => window.ready);
    return watched;
  }

  // The screenshot's pixels of [x, y, width, height] in CSS pixels, as RGBA
  // bytes in the page (a Uint8ClampedArray's values).
  async function screenshotOf(page, [x, y, width, height]) {
    const png = await page.screenshot({ clip: { x, y, width, height } });
    return page.evaluate(async (base64) => {
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))]));
      const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, height: bitmap.height, data: [...context.getImageData(0, 0, bitmap.width, bitmap.height).data] };
    }, png.toString('base64'));
  }

  it('takes round(devicePixelRatio) device pixels a cell, at most 3, fewer where the budget or MAX_TEXTURE_SIZE says', async () => {
    // devicePixelRatio, box, kernel attribute, MAX_TEXTURE_SIZE, then the
    // canvas's device pixels and the kernel that runs.
    const rows = [
      [1, [390, 300], null, null, [390, 300], 'webgl2'],
      [1.4, [390, 300], null, null, [390, 300], 'webgl2'],
      [2, [390, 300], null, null, [780, 600], 'webgl2'],
      [2.6, [390, 300], 'simd', null, [1170, 900], 'simd'],
      [4, [390, 300], null, null, [1170, 900], 'webgl2'],
      // 3840 x 2160 device pixels: the budget.
      [3, [1280, 720], null, null, [3840, 2160], 'webgl2'],
      // Cells over the budget of cells, at the most device pixels they may take.
      [3, [2000, 1000], null, null, [4071, 2034], 'webgl2'],
      // A quarter of those on WebAssembly.
      [3, [1280, 720], 'simd', null, [1280, 720], 'simd'],
      [3, [390, 844], 'plain', null, [780, 1688], 'plain'],
      [2, [960, 540], 'simd', null, [1920, 1080], 'simd'],
      // Sides within the GPU's textures.
      [3, [1280, 720], null, 2048, [1280, 720], 'webgl2'],
      [3, [1400, 500], null, 4096, [2800, 1000], 'webgl2'],
    ];
    for (const [ratio, [width, height], kernel, largestTexture, frame, running] of rows) {
      const watched = await open({ deviceScaleFactor: ratio, largestTexture });
      const seen = await watched.page.evaluate(async ({ width, height, kernel }) => {
        const url = await noiseUrl(60, 40);
        const [water] = await place(`<pondrel-water rain="0" src="${url}" ${kernel ? `kernel="${kernel}"` : ''}
                                       style="width: ${width}px; height: ${height}px"></pondrel-water>`);
        const [canvas, { width: frameWidth, height: frameHeight }] = [canvasOf(water), await shown(water)];
        return { frame: [frameWidth, frameHeight], shown: [canvas.clientWidth, canvas.clientHeight],
                 running: water.runningKernel };
      }, { width, height, kernel });
      assert.deepEqual(seen, { frame, shown: [width, height], running },
                       `devicePixelRatio ${ratio}, ${width} x ${height}, ${kernel}, MAX_TEXTURE_SIZE ${largestTexture}`);
      assert.deepEqual(watched.problems, []);
      await watched.close();
    }
  });

  it('shows still water as the browser draws the picture at device size, border cells too, as sharp as an <img>', async () => {
    for (const scale of [2, 3]) {
      for (const kernel of ['webgl2', 'simd']) {
        const watched = await open({ deviceScaleFactor: scale });
        // An <img> of a picture of a colour a device pixel, then the element
        // over it, both 120 x 80 CSS pixels, on whole device pixels; another
        // element half a CSS pixel lower, and one of 100 x 66.67 CSS pixels
        // (the picture's proportions).
        const seen = await watched.page.evaluate(async ({ scale, kernel }) => {
          const url = await noiseUrl(120 * scale, 80 * scale);
          document.body.insertAdjacentHTML('beforeend', `<img src="${url}" style="width: 120px">`);
          await document.images[0].decode();
          const style = 'width: 120px; height: 80px; margin-top: 20px';
          const waters = await place(`<pondrel-water rain="0" kernel="${kernel}" src="${url}" style="${style}"></pondrel-water>
                                      <pondrel-water rain="0" kernel="${kernel}" src="${url}" style="${style}; position: relative; top: 0.5px"></pondrel-water>
                                      <pondrel-water rain="0" kernel="${kernel}" src="${url}" style="width: 100px; margin-top: 20px"></pondrel-water>`);
          const reference = new OffscreenCanvas(120 * scale, 80 * scale).getContext('2d');
          reference.drawImage(document.images[0], 0, 0, 120 * scale, 80 * scale);
          const expected = reference.getImageData(0, 0, 120 * scale, 80 * scale);
          const frame = await shown(waters[0]);
          // The frame's inner cells, read back, against the picture.
          let inner = 0;
          for (let y = scale; y < frame.height - scale; ++y) {
            for (let x = scale; x < frame.width - scale; ++x) {
              const i = 4 * (y * frame.width + x);
              if (frame.data.slice(i, i + 4).some((value, c) => value !== expected.data[i + c])) ++inner;
            }
          }
          window.expected = expected;
          return { running: waters.map((water) => water.runningKernel), size: [frame.width, frame.height], inner,
                   tops: waters.map((water) => water.getBoundingClientRect().top) };
        }, { scale, kernel });
        const name = `scale ${scale}, ${kernel}`;
        assert.deepEqual(seen.running, [kernel, kernel, kernel], name);
        assert.deepEqual(seen.size, [120 * scale, 80 * scale], name);
        assert.equal(seen.inner, 0, `${name}: the frame read back differs from the picture`);
        // Screenshots: the first element, border and all, is the picture; so
        // is the <img>; the others have no black at their edges.
        const [image, water, ...others] = await Promise.all([[0, 0], [0, seen.tops[0]], [0, Math.floor(seen.tops[1])],
                                                             [0, Math.floor(seen.tops[2])]]
          .map(([x, y], i) => screenshotOf(watched.page, [x, y, 120, i < 2 ? 80 : 81])));
        const expected = await watched.page.evaluate(() => [...expected.data]);
        const differing = (a, b) => a.data.filter((value, i) => value !== b[i]).length;
        assert.equal(differing(image, expected), 0, `${name}: the <img> is the picture`);
        assert.equal(differing(water, expected), 0, `${name}: the element, border cells too, is the picture`);
        for (const [shot, where] of [[others[0], 'half a pixel down'], [others[1], 'of a fraction of a pixel high']]) {
          let black = 0;
          for (let i = 0; i < shot.data.length; i += 4) {
            if (Math.max(shot.data[i], shot.data[i + 1], shot.data[i + 2]) < 8) ++black;
          }
          assert.ok(black < 20, `${name}: ${black} black pixels on an element ${where}`);
        }
        assert.deepEqual(watched.problems, []);
        await watched.close();
      }
    }
  });

  it('leaves the bars of object-fit showing the page, and takes no drops or rain there', async () => {
    for (const kernel of ['webgl2', 'simd']) {
      const watched = await open({ deviceScaleFactor: 2 });
      const frames = await watched.page.evaluate(async (kernel) => {
        const url = await noiseUrl(120, 80);
        // 300 x 100 CSS pixels, the picture 150 x 100 of it, centred.
        const [water] = await place(`<pondrel-water rain="0" kernel="${kernel}" src="${url}"
                                       style="width: 300px; height: 100px; object-fit: contain"></pondrel-water>`);
        window.water = water;
        window.still = await shown(water);
        return [still.width, still.height];
      }, kernel);
      assert.deepEqual(frames, [300, 200], `${kernel}: the water covers the picture only`);
      // Taps and drop() in the bars change nothing; one on the picture does.
      const moved = async (drop) => {
        await drop();
        return watched.page.evaluate(async () => {
          clock.frame(3);
          const changed = differing(await shown(water), still) > 0;
          water.calm();
          clock.frame(3);
          return changed;
        });
      };
      const outcomes = [];
      for (const [x, y] of [[10, 50], [74, 50], [226, 50], [290, 5]]) {
        outcomes.push(await moved(() => watched.page.mouse.click(x, y)));
        outcomes.push(await moved(() => watched.page.evaluate(([x, y]) => water.drop(x, y), [x, y])));
      }
      assert.deepEqual(outcomes, Array(8).fill(false), `${kernel}: drops in the bars`);
      assert.equal(await moved(() => watched.page.mouse.click(150, 50)), true, `${kernel}: a click on the picture`);
      assert.equal(await moved(() => watched.page.evaluate(() => water.drop(80, 50))), true, `${kernel}: drop() on it`);
      // Heavy rain, and the bars still show the page.
      await watched.page.evaluate(() => {
        water.rain = 10000;
        clock.frame(20);
      });
      const shot = await screenshotOf(watched.page, [0, 0, 300, 100]);
      let page = 0;
      let bars = 0;
      for (let y = 0; y < shot.height; ++y) {
        for (const x of [...Array(150).keys()].map((x) => (x < 75 ? 2 * x : 2 * x + 300))) {
          const i = 4 * (y * shot.width + x);
          ++bars;
          if (shot.data[i] === kPage[0] && shot.data[i + 1] === kPage[1] && shot.data[i + 2] === kPage[2]) ++page;
        }
      }
      assert.equal(page, bars, `${kernel}: pixels of the bars that show the page`);
      assert.deepEqual(watched.problems, []);
      await watched.close();
    }
  });

  it('reads drop-radius as an <img> attribute, in CSS pixels: rings of a size in CSS pixels at every scale and over the budget', async () => {
    const watched = await open();
    const warnings = [];
    watched.page.on('console', (message) => {
      if (message.type() === 'warning') warnings.push(message.text());
    });
    const read = await watched.page.evaluate(() => {
      const water = document.body.appendChild(document.createElement('pondrel-water'));
      const values = [water.dropRadius];
      for (const value of ['12', ' 20px', '+3', 'abc', '65', '-1', '', '64', '0', '2.5', null]) {
        if (value === null) water.removeAttribute('drop-radius');
        else water.setAttribute('drop-radius', value);
        values.push(water.dropRadius);
      }
      water.dropRadius = 30;
      values.push(water.getAttribute('drop-radius'));
      water.remove();
      return values;
    });
    assert.deepEqual(read, [8, 12, 20, 3, 3, 3, 3, 3, 64, 0, 2, 8, '30']);
    assert.deepEqual(warnings, ['abc', '65', '-1', ''].map((value) =>
      `<pondrel-water> drop-radius="${value}" is not a whole number of CSS pixels from 0 to 64: it keeps 3.`));
    await watched.close();
    // devicePixelRatio and box, then the furthest CSS pixel a drop of
    // radius 20 CSS pixels changes one step later, from its centre.
    for (const [ratio, [width, height]] of [[1, [390, 260]], [3, [390, 260]], [1, [2000, 1000]], [2, [2000, 1000]]]) {
      const dense = await open({ deviceScaleFactor: ratio });
      const reach = await dense.page.evaluate(async ({ width, height }) => {
        const url = await noiseUrl(width / 4, height / 4);
        const [water] = await place(`<pondrel-water rain="0" drop-radius="20" src="${url}"
                                       style="width: ${width}px; height: ${height}px"></pondrel-water>`);
        const still = await shown(water);
        // In CSS pixels from (x, y), the furthest pixel that changed.
        const furthest = async (x, y) => {
          clock.frame();
          const now = await shown(water);
          const perPixel = now.width / width;
          let most = 0;
          for (let py = 0; py < now.height; ++py) {
            for (let px = 0; px < now.width; ++px) {
              const i = 4 * (py * now.width + px);
              if (now.data[i] !== still.data[i] || now.data[i + 1] !== still.data[i + 1] || now.data[i + 2] !== still.data[i + 2]) {
                most = Math.max(most, Math.hypot((px + 0.5) / perPixel - x, (py + 0.5) / perPixel - y));
              }
            }
          }
          water.calm();
          clock.frame(2);
          return Math.round(most);
        };
        const [x, y] = [width / 2, height / 2];
        water.drop(x, y);
        const byAttribute = await furthest(x, y);
        water.drop(x, y, { radius: 40 });
        const byOption = await furthest(x, y);
        water.drop(x, y);
        return [byAttribute, byOption, await furthest(x, y)];
      }, { width, height });
      // Some cells beyond the drop's radius bend the picture after a step.
      const [attribute, option, again] = reach;
      const name = `devicePixelRatio ${ratio}, ${width} x ${height}: ${reach}`;
      assert.ok(attribute >= 20 && attribute <= 24, name);
      assert.ok(option >= 40 && option <= 45, name);
      assert.equal(again, attribute, `${name}: the option is not kept`);
      assert.deepEqual(dense.problems, []);
      await dense.close();
    }
  });

  it('takes drop options as the water does: out of range ignored, a non-number a TypeError, before it loads too', async () => {
    const watched = await open();
    const seen = await watched.page.evaluate(async () => {
      const message = (call) => {
        try { call(); return 'none'; } catch (error) { return `${error.name}: ${error.message}`; }
      };
      const bad = [5, 'big', { radius: '5' }, { strength: null }, { radius: 10n }];
      const early = document.createElement('pondrel-water');
      const before = bad.map((options) => message(() => early.drop(10, 10, options)));
      const [water] = await place(`<pondrel-water rain="0" src="${await noiseUrl(80, 60)}"></pondrel-water>`);
      const after = bad.map((options) => message(() => water.drop(10, 10, options)));
      const still = await shown(water);
      const changes = async (options) => {
        water.drop(40, 30, options);
        clock.frame(3);
        const changed = differing(await shown(water), still) > 0;
        water.calm();
        clock.frame(3);
        return changed;
      };
      // How many of `cases` change the water, tried one after another.
      const changing = async (cases) => {
        let count = 0;
        for (const options of cases) count += await changes(options);
        return count;
      };
      const ignored = 7 - await changing([{ radius: 65 }, { radius: -1 }, { radius: 2.5 }, { radius: NaN },
                                          { strength: 200 }, { strength: 5000 }, { strength: 900.5 }]);
      const taken = await changing([undefined, null, {}, { radius: 0 }, { radius: 64 }, { strength: 201 }, { strength: 4999 }]);
      return { before, after, ignored, taken };
    });
    const errors = ['TypeError: drop takes its options as { radius, strength }, not as a number.',
                    'TypeError: drop takes its options as { radius, strength }, not as a string.',
                    'TypeError: radius must be a number, not string.', 'TypeError: strength must be a number, not object.',
                    'TypeError: radius must be a number, not bigint.'];
    assert.deepEqual(seen, { before: errors, after: errors, ignored: 7, taken: 7 });
    assert.deepEqual(watched.problems, []);
    await watched.close();
  });

  it('makes a tap on a soft photo read for about a second with its default drop, where the plus of five cells is gone', async () => {
    for (const ratio of [1, 3]) {
      const watched = await open({ deviceScaleFactor: ratio });
      // Pixels (CSS pixels' worth) 24 levels or more off still water, 1 s and
      // 4 s after one tap at the centre of a 390 x 260 photo.
      const counts = await watched.page.evaluate(async ({ draw, ratio }) => {
        const url = await softPhotoUrl(draw, 390 * ratio, 260 * ratio);
        const style = 'width: 390px; height: 260px';
        const waters = await place(`<pondrel-water rain="0" src="${url}" style="${style}"></pondrel-water>
          <pondrel-water rain="0" src="${url}" style="${style}"></pondrel-water>
          <pondrel-water rain="0" drop-radius="0" strength="800" src="${url}" style="${style}"></pondrel-water>`);
        const [still, tapped, plus] = waters;
        tapped.drop(195, 130);
        plus.drop(195, 130);
        const count = async () => {
          const calm = await shown(still);
          return Promise.all([tapped, plus].map(async (water) => Math.round(differing(await shown(water), calm, 24) / ratio ** 2)));
        };
        clock.frame(100);
        const second = await count();
        clock.frame(300);
        return { second, fourth: await count() };
      }, { draw: drawSoftPhoto.toString(), ratio });
      const name = `devicePixelRatio ${ratio}: ${JSON.stringify(counts)}`;
      assert.ok(counts.second[0] >= 3000, `${name}: the default drop after 1 s`);
      assert.ok(counts.second[1] < 100, `${name}: the plus after 1 s`);
      assert.ok(counts.fourth[0] < 100, `${name}: the default drop after 4 s`);
      assert.deepEqual(watched.problems, []);
      await watched.close();
    }
  });

  it('keeps its rings through a resize at a scale, the water moving with the picture in whole cells, and takes a new density', async () => {
    const watched = await open({ deviceScaleFactor: 2 });
    for (const [from, to, [dx, dy]] of [
      ['width: 200px; height: 150px', 'width: 200px; height: 144px', [0, 0]],
      ['width: 200px; height: 150px; object-fit: none', 'width: 190px; height: 144px; object-fit: none', [-5, -3]],
    ]) {
      const seen = await watched.page.evaluate(async ({ from, to, dx, dy }) => {
        const url = await noiseUrl(200, 150);
        const [resized, made] = await place(`<pondrel-water rain="0" src="${url}" style="${from}"></pondrel-water>
                                             <pondrel-water rain="0" src="${url}" style="${to}"></pondrel-water>`);
        const calm = await shown(made);
        resized.drop(100, 60);
        made.drop(100 + dx, 60 + dy);
        clock.frame(20);
        const told = new Promise((resolve) => {
          const observer = new ResizeObserver(() => { observer.disconnect(); resolve(); });
          observer.observe(resized);
        });
        resized.setAttribute('style', to);
        await told;
        clock.frame(20);
        const [a, b] = [await shown(resized), await shown(made)];
        const result = { size: [a.width, a.height], differing: differing(a, b), rings: differing(b, calm) > 0 };
        resized.parentNode.remove();
        return result;
      }, { from, to, dx, dy });
      const [width, height] = /width: (\d+)px; height: (\d+)px/.exec(to).slice(1).map(Number);
      assert.deepEqual(seen, { size: [2 * width, 2 * height], differing: 0, rings: true }, `${from} to ${to}`);
    }
    // Another devicePixelRatio: new water at its scale.
    const cdp = await watched.page.context().newCDPSession(watched.page);
    const sizes = [await watched.page.evaluate(async () => {
      const [water] = await place(`<pondrel-water rain="0" src="${await noiseUrl(200, 150)}" style="width: 200px"></pondrel-water>`);
      window.water = water;
      return (await shown(water)).width;
    })];
    // (Chromium's emulation tells media queries of a new density only with a
    // new viewport size.)
    for (const [deviceScaleFactor, width] of [[3, 810], [1, 820]]) {
      await cdp.send('Emulation.setDeviceMetricsOverride', { width, height: 600, deviceScaleFactor, mobile: false });
      sizes.push(await watched.page.evaluate(async (ratio) => {
        for (let i = 0; i < 1000 && (await shown(water)).width !== 200 * ratio; ++i) await clock.rendered();
        return (await shown(water)).width;
      }, deviceScaleFactor));
    }
    assert.deepEqual(sizes, [400, 600, 200]);
    assert.deepEqual(watched.problems, []);
    await watched.close();
  });
});
