// <pondrel-water> in Chromium: time under a clock the test drives (a faked
// requestAnimationFrame and performance.now, and a faked
// document.visibilityState), attributes as an <img> user writes them, sizes,
// errors, assistive technology, memory over many add/remove cycles, video
// frames, and touch on an interactive and a noninteractive element. Each on
// the three paths the water may take: the GPU, a worker (a page without
// WebGL2) and the page's main thread (without WebGL2 and workers), with the
// same frames on each.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import {
  encodedPicture, kNoWebgl2, kNoWorker, kRecordContexts, launchBrowser, serveFolder, serveSite, site, watchedPage,
} from './harness.mjs';

const kPaths = [['gpu', ''], ['worker', kNoWebgl2], ['main', kNoWebgl2 + kNoWorker]];
// The frame hashes of one scenario, by path: the same on all.
const scenarioHashes = {};

// Frames come only when the test calls clock.frame(ms); visibility is the
// test's to set with clock.setVisibility.
const kFakeClock = `
  window.clock = { now: 0, next: 1, callbacks: new Map() };
  performance.now = () => clock.now;
  window.requestAnimationFrame = (callback) => { clock.callbacks.set(clock.next, callback); return clock.next++; };
  window.cancelAnimationFrame = (id) => { clock.callbacks.delete(id); };
  clock.frame = (ms) => {
    clock.now += ms;
    const due = [...clock.callbacks.values()];
    clock.callbacks.clear();
    for (const callback of due) callback(clock.now);
  };
  let visibility = 'visible';
  Object.defineProperty(Document.prototype, 'visibilityState', { get: () => visibility, configurable: true });
  clock.setVisibility = (state) => { visibility = state; document.dispatchEvent(new Event('visibilitychange')); };
`;

// Keeps every WebAssembly memory the page's modules export, in `memories`.
const kRecordMemory = `
  window.memories = [];
  const record = (result) => {
    for (const value of Object.values((result.instance ?? result).exports)) {
      if (value instanceof WebAssembly.Memory) memories.push(value);
    }
    return result;
  };
  for (const name of ['instantiate', 'instantiateStreaming']) {
    const original = WebAssembly[name];
    WebAssembly[name] = (...args) => original.apply(WebAssembly, args).then(record);
  }
`;

// The page of these tests: helpers for a picture, the element's frame and
// waiting on its observers.
const kPage = `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">
<style>body { margin: 0 } .spacer { height: 300vh }</style>
<script type="module">
  import { inspectWorker } from './element.js';
  window.inspectWorker = inspectWorker;
  // A width x height PNG of one colour, or of a colour a column (stripes).
  window.pictureUrl = async (width, height, colour = 'rgb(230, 120, 40)', stripes = false) => {
    const canvas = Object.assign(document.createElement('canvas'), { width, height });
    const context = canvas.getContext('2d');
    for (let x = 0; x < width; ++x) {
      context.fillStyle = stripes && x % 2 ? 'rgb(20, 60, 200)' : colour;
      context.fillRect(x, 0, 1, height);
    }
    const blob = await new Promise((resolve) => canvas.toBlob(resolve));
    return URL.createObjectURL(blob);
  };
  // What the element's canvas shows, whichever context it has, or where the
  // worker draws it, once the worker has run the element's calls.
  window.shown = async (element) => {
    const inWorker = await element[inspectWorker]();
    if (inWorker) return inWorker.frame;
    const canvas = element.shadowRoot.querySelector('canvas:not(.picture)');
    const copy = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d');
    copy.drawImage(canvas, 0, 0);
    return copy.getImageData(0, 0, canvas.width, canvas.height);
  };
  window.shownHash = async (element) => frameHash((await shown(element)).data);
  // Resolves once the worker has run the calls the elements made: the
  // frames then counted are all taken (a worker running late holds the
  // clock back).
  window.settled = (...elements) => Promise.all(elements.map((element) => element[inspectWorker]()));
  // Resolves once the element fires load (or error, rejecting).
  window.loaded = (element) => new Promise((resolve, reject) => {
    element.addEventListener('load', resolve, { once: true });
    element.addEventListener('error', (event) => reject(new Error(event.message)), { once: true });
  });
  // Resolves once test() holds (or resolves to true), checked every
  // millisecond or so.
  window.until = async (test) => {
    for (let i = 0; !(await test()); ++i) {
      if (i === 10000) throw new Error(\`never came: \${test}\`);
      await new Promise((resolve) => setTimeout(resolve, 1));
    }
  };
  window.ready = true;
</script>`;

// A test that waits for a state that never comes fails after this long.
for (const [path, pathScript] of kPaths) describe(`<pondrel-water> on the ${path} path`, { timeout: 120_000 }, () => {
  let server;
  let browser;

  before(async () => {
    server = await serveSite({ '/test.html': kPage });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // A new page of the path.
  async function watchedOnPath(options) {
    const watched = await watchedPage(browser, options);
    await watched.page.addInitScript({ content: pathScript });
    return watched;
  }

  // A new page of kPage; `fake` puts it under the test's clock.
  async function open({ fake = false, ...options } = {}) {
    const watched = await watchedOnPath(options);
    await watched.page.addInitScript({ content: kRecordMemory });
    await watched.page.addInitScript({ content: kRecordContexts });
    if (fake) await watched.page.addInitScript({ content: kFakeClock });
    await watched.page.goto(`${server.url}test.html`);
    await watched.page.waitForFunction(() => window.ready);
    return watched;
  }

  describe('under a clock the test drives', () => {
    let watched;
    before(async () => {
      watched = await open({ fake: true });
      await watched.page.evaluate(async () => {
        const water = document.createElement('pondrel-water');
        water.setAttribute('rain', '0');
        water.src = await pictureUrl(40, 30, undefined, true);
        const loading = loaded(water);
        window.holder = document.body.appendChild(document.createElement('div'));
        holder.append(water);
        await loading;
        await until(() => clock.callbacks.size === 1);  // on screen, it asks for frames
        clock.frame(0);  // the first frame only sets the clock
        window.water = water;
      });
    });
    after(() => watched.close());

    // Steps after `frames` frames `ms` apart.
    const stepsOver = (ms, frames) => watched.page.evaluate(async ({ ms, frames }) => {
      await settled(water);
      const start = water.steps;
      for (let i = 0; i < frames; ++i) clock.frame(ms);
      return water.steps - start;
    }, { ms, frames });

    it('steps 100 times a second at any frame rate, and catches up 4 steps at most', async () => {
      for (const [ms, frames, steps] of [
        [10, 100, 100],  // 100 Hz
        [1000 / 64, 64, 100],  // 64 Hz
        [1000 / 128, 128, 100],  // 128 Hz
        [1000 / 256, 256, 100],  // 256 Hz: some frames take no step
        [31.25, 32, 100],  // 32 Hz: three steps or four a frame
        [50, 20, 80],  // 20 Hz: five due a frame, four taken
        [1000, 1, 4],  // a stall of a second
        [10, 50, 50],  // then steady again: the rest of the stall is dropped
      ]) {
        assert.equal(await stepsOver(ms, frames), steps, `${frames} frames ${ms} ms apart`);
      }
      assert.deepEqual(watched.problems, []);
    });

    it('computes nothing where it does not show, and resumes without a burst', async () => {
      // Each state: how it comes and goes (page code), and whether frames are
      // still asked for to see it go (a style that no event reports).
      const stopsLoop = (change) => `${change}; await until(() => clock.callbacks.size === 0);`;
      const startsLoop = (change) => `${change}; await until(() => clock.callbacks.size === 1);`;
      const states = {
        'a hidden tab': ['clock.setVisibility("hidden")', 'clock.setVisibility("visible")', false],
        paused: ['water.pause()', 'water.play()', false],
        'off-screen': [stopsLoop('document.body.prepend(Object.assign(document.createElement("div"), { className: "spacer" }))'),
                       startsLoop('document.querySelector(".spacer").remove()'), false],
        'a 0 x 0 box': [stopsLoop('water.style.width = "0"'), startsLoop('water.style.width = ""'), false],
        'a parent of height 0': [stopsLoop('holder.style.cssText = "height: 0; overflow: hidden"'),
                                 startsLoop('holder.style.cssText = ""'), false],
        'visibility: hidden': ['water.style.visibility = "hidden"', 'water.style.visibility = ""', true],
        "a parent's opacity: 0": ['holder.style.opacity = "0"', 'holder.style.opacity = ""', true],
      };
      for (const [name, [stop, start, asking]] of Object.entries(states)) {
        await watched.page.evaluate(`(async () => { ${stop}; })()`);
        assert.equal(await stepsOver(10, 200), 0, `${name}: no steps`);
        assert.equal(await watched.page.evaluate(() => clock.callbacks.size), asking ? 1 : 0,
                     `${name}: frames asked for`);
        await watched.page.evaluate(`(async () => { ${start}; })()`);
        assert.equal(await stepsOver(1000, 1), 0, `${name}: the first frame back takes no step`);
        assert.equal(await stepsOver(10, 50), 50, `${name}: then steps again`);
      }
      assert.deepEqual(watched.problems, []);
    });

    it('drops where drop() says, ignores numbers outside the box, and throws a TypeError for the rest', async () => {
      const seen = await watched.page.evaluate(async () => {
        const hashAfter = async (drops) => {
          water.calm();
          for (const [x, y] of drops) water.drop(x, y);
          for (let i = 0; i < 3; ++i) clock.frame(10);
          return shownHash(water);
        };
        const still = await hashAfter([]);
        const outside = [[-1, 10], [40, 10], [10, 30], [10, -0.5], [NaN, 10], [10, NaN], [Infinity, 10],
                         [10, -Infinity], [1e300, 10]];
        let ignored = 0;
        for (const drop of outside) ignored += await hashAfter([drop]) === still;
        let landed = 0;
        for (const drop of [[20, 15], [1.5, 1.5], [38.9, 28.9]]) landed += await hashAfter([drop]) !== still;
        const errors = [];
        for (const [x, y] of [['10', '10'], [10, null], [undefined, 10], [10n, 10]]) {
          try {
            water.drop(x, y);
            errors.push('none');
          } catch (error) {
            errors.push(`${error.name}: ${error.message}`);
          }
        }
        return { ignored, landed, errors };
      });
      assert.deepEqual(seen, {
        ignored: 9, landed: 3,
        errors: ['TypeError: x must be a number, not string.', 'TypeError: y must be a number, not object.',
                 'TypeError: x must be a number, not undefined.', 'TypeError: x must be a number, not bigint.'],
      });
      assert.deepEqual(watched.problems, []);
    });
  });

  it('rains only when asked to under prefers-reduced-motion', async () => {
    for (const [reducedMotion, rain, rings] of [
      ['no-preference', null, true], ['reduce', null, false], ['reduce', '20', true], ['no-preference', '0', false],
    ]) {
      const watched = await open({ fake: true, reducedMotion });
      const [still, after] = await watched.page.evaluate(async (rain) => {
        const water = document.createElement('pondrel-water');
        if (rain !== null) water.setAttribute('rain', rain);
        water.src = await pictureUrl(60, 40, undefined, true);
        const loading = loaded(water);
        document.body.append(water);
        await loading;
        await until(() => clock.callbacks.size === 1);
        await settled(water);
        clock.frame(0);
        clock.frame(10);
        const first = await shownHash(water);
        for (let i = 0; i < 100; ++i) clock.frame(10);
        return [first, await shownHash(water)];
      }, rain);
      assert.equal(after !== still, rings, `${reducedMotion}, rain ${rain}`);
      assert.deepEqual(watched.problems, []);
      await watched.close();
    }
  });

  it('reads attributes as an <img> user writes them, keeping the old value with one warning', async () => {
    const watched = await open({ fake: true });
    const warnings = [];
    watched.page.on('console', (message) => {
      if (message.type() === 'warning') warnings.push(message.text());
    });
    const rows = [
      ['strength', '1200', 1200], ['strength', ' 900px', 900], ['strength', '+700', 700],
      ['strength', 'abc', 700], ['strength', '200', 700], ['strength', '5000', 700],
      ['strength', '201', 201], ['strength', '4999', 4999], ['strength', '', 4999],
      ['strength', '2.5e3', 4999], ['strength', null, 1200],
      ['rain', '0', 0], ['rain', '2.5', 2.5], ['rain', ' 7 drops', 7], ['rain', '.5', 0.5],
      ['rain', '-1', 0.5], ['rain', 'abc', 0.5], ['rain', '10001', 0.5], ['rain', '10000', 10000],
      ['rain', null, 5],
      ['paused', '', true], ['paused', 'false', true], ['paused', null, false],
      ['noninteractive', 'noninteractive', true], ['noninteractive', null, false],
    ];
    for (const [name, value, expected] of rows) {
      const before = warnings.length;
      const got = await watched.page.evaluate(({ name, value }) => {
        window.water ??= document.body.appendChild(document.createElement('pondrel-water'));
        if (value === null) water.removeAttribute(name);
        else water.setAttribute(name, value);
        return water[name];
      }, { name, value });
      assert.equal(got, expected, `${name}=${JSON.stringify(value)}`);
      const bad = (name === 'strength' || name === 'rain') && ['abc', '200', '5000', '', '2.5e3', '-1', '10001'].includes(value);
      assert.equal(warnings.length - before, bad ? 1 : 0, `${name}=${JSON.stringify(value)}: warnings`);
    }
    // Properties write the attribute; the water takes the strength kept.
    const shown = await watched.page.evaluate(async () => {
      const url = await pictureUrl(80, 60, undefined, true);
      const waters = [];
      for (const strength of [4000, 4000, 800]) {
        const water = document.createElement('pondrel-water');
        Object.assign(water, { rain: 0, strength, src: url });
        const loading = loaded(water);
        document.body.append(water);
        await loading;
        waters.push(water);
        await until(() => clock.callbacks.size === waters.length);
      }
      waters[1].strength = 'abc';
      await settled(...waters);
      clock.frame(0);
      for (const water of waters) water.drop(40, 30);
      for (let i = 0; i < 30; ++i) clock.frame(10);
      return Promise.all(waters.map(async (water) => [water.getAttribute('strength'), water.steps, await shownHash(water)]));
    });
    assert.deepEqual(shown.map(([strength, steps]) => [strength, steps]), [['4000', 30], ['abc', 30], ['800', 30]]);
    assert.equal(shown[0][2], shown[1][2], 'the strength kept is the water\'s');
    assert.notEqual(shown[0][2], shown[2][2]);
    assert.equal(warnings.length, 9, 'one more for strength = "abc"');
    assert.equal(warnings[8], '<pondrel-water> strength="abc" is not a whole number from 201 to 4999: it keeps 4000.');
    assert.deepEqual(watched.problems, []);
    await watched.close();
  });

  it('sizes itself like an <img>, one cell per CSS pixel within the budget, its water over the part object-fit covers', async () => {
    const watched = await open();
    const url = await watched.page.evaluate(() => pictureUrl(120, 80));
    const orange = [230, 120, 40, 255];
    // Style, box, water cells (the part of the box the picture covers), then
    // pixels of the first frame: [x, y, colour].
    const rows = [
      ['', [120, 80], [120, 80], [[60, 40, orange]]],
      ['width: 240px', [240, 160], [240, 160], [[0, 0, orange]]],
      ['height: 40px', [60, 40], [60, 40], []],
      ['max-width: 50px', [50, 33], [50, 33], []],
      ['width: 300px; height: 100px', [300, 100], [300, 100], [[30, 50, orange], [150, 50, orange]]],
      ['width: 300px; height: 100px; object-fit: contain', [300, 100], [150, 100], [[0, 50, orange], [149, 50, orange]]],
      ['width: 300px; height: 100px; object-fit: cover', [300, 100], [300, 100], [[30, 50, orange], [299, 99, orange]]],
      ['width: 300px; height: 100px; object-fit: none', [300, 100], [120, 80], [[60, 40, orange]]],
      // Never larger than its natural size, and smaller as contain makes it.
      ['width: 300px; height: 100px; object-fit: scale-down', [300, 100], [120, 80], [[60, 40, orange]]],
      ['width: 60px; height: 60px; object-fit: scale-down', [60, 60], [60, 40], [[30, 20, orange]]],
      ['width: 100px; height: 60px; object-fit: none', [100, 60], [100, 60], [[0, 0, orange], [99, 59, orange]]],
      ['width: 2000px; height: 1000px', [2000, 1000], [1357, 678], [[1000, 500, orange]]],
    ];
    for (const [style, box, cells, pixels] of rows) {
      const got = await watched.page.evaluate(async ({ style, url, pixels }) => {
        const water = document.createElement('pondrel-water');
        water.setAttribute('style', style);
        water.src = url;
        const loading = loaded(water);
        document.body.append(water);
        await loading;
        const { width, height } = water.getBoundingClientRect();
        const frame = await shown(water);
        const colours = pixels.map(([x, y]) => [...frame.data.slice(4 * (y * frame.width + x), 4 * (y * frame.width + x) + 4)]);
        water.remove();
        return { box: [Math.round(width), Math.round(height)], cells: [frame.width, frame.height], colours };
      }, { style, url, pixels });
      assert.deepEqual(got, { box, cells, colours: pixels.map(([, , colour]) => colour) }, `style "${style}"`);
    }
    assert.ok(1357 * 678 <= 1280 * 720, 'within the budget');
    const resized = await watched.page.evaluate(async (url) => {
      const water = Object.assign(document.createElement('pondrel-water'), { src: url });
      water.style.width = '240px';
      const loading = loaded(water);
      document.body.append(water);
      await loading;
      water.style.width = '180px';
      await until(async () => (await shown(water)).width === 180);
      const frame = await shown(water);
      return [frame.width, frame.height];
    }, url);
    assert.deepEqual(resized, [180, 120]);
    assert.deepEqual(watched.problems, []);
    await watched.close();
  });

  it('keeps the rings under way when its box changes size by a few percent', async () => {
    const watched = await open({ fake: true });
    // Style of the box before and after, the drop before, and the offset
    // that takes the water along with the picture: none under fill, half the
    // change under a centred object-fit.
    const rows = [
      ['width: 200px; height: 150px', 'width: 200px; height: 144px', [100, 60], [0, 0]],
      ['width: 200px; height: 150px; object-fit: none', 'width: 190px; height: 144px; object-fit: none', [100, 60], [-5, -3]],
    ];
    for (const [from, to, [x, y], [dx, dy]] of rows) {
      const seen = await watched.page.evaluate(async ({ from, to, x, y, dx, dy }) => {
        // A striped picture of the first box's size; `resized` changes size,
        // `made` is made at the second size.
        const url = await pictureUrl(200, 150, undefined, true);
        const [resized, made] = [from, to].map((style) => {
          const water = Object.assign(document.createElement('pondrel-water'), { rain: 0, src: url });
          water.setAttribute('style', style);
          return water;
        });
        const loading = Promise.all([loaded(resized), loaded(made)]);
        document.body.append(resized, made);
        await loading;
        await until(() => clock.callbacks.size === 2);
        await settled(resized, made);
        clock.frame(0);
        clock.frame(10);
        const calm = await shownHash(made);
        resized.drop(x, y);
        made.drop(x + dx, y + dy);
        for (let i = 0; i < 20; ++i) clock.frame(10);
        // Observers are told in the order they were made, this one last; its
        // first report is of the size the box has at the next rendering.
        const told = new Promise((resolve) => {
          const observer = new ResizeObserver(() => { observer.disconnect(); resolve(); });
          observer.observe(resized);
        });
        resized.setAttribute('style', to);
        await told;
        await settled(resized, made);
        for (let i = 0; i < 20; ++i) clock.frame(10);
        const frame = await shown(resized);
        const result = { shown: [frame.width, frame.height], same: await shownHash(resized) === await shownHash(made),
                         rings: await shownHash(made) !== calm };
        resized.remove();
        made.remove();
        return result;
      }, { from, to, x, y, dx, dy });
      const [width, height] = /width: (\d+)px; height: (\d+)px/.exec(to).slice(1).map(Number);
      assert.deepEqual(seen, { shown: [width, height], same: true, rings: true }, `${from} to ${to}`);
    }
    // A box of no width keeps its water for when it has one again: the
    // rings of an element paused meanwhile.
    const kept = await watched.page.evaluate(async () => {
      const url = await pictureUrl(200, 150, undefined, true);
      const [emptied, paused] = [0, 1].map(() => Object.assign(document.createElement('pondrel-water'), { rain: 0, src: url }));
      const loading = Promise.all([loaded(emptied), loaded(paused)]);
      document.body.append(emptied, paused);
      await loading;
      await until(() => clock.callbacks.size === 2);
      await settled(emptied, paused);
      clock.frame(0);
      clock.frame(10);
      const calm = await shownHash(paused);
      emptied.drop(100, 60);
      paused.drop(100, 60);
      for (let i = 0; i < 20; ++i) clock.frame(10);
      emptied.style.width = '0';
      paused.pause();
      await until(() => clock.callbacks.size === 0);
      emptied.style.width = '';
      paused.play();
      await until(() => clock.callbacks.size === 2);
      await settled(emptied, paused);
      for (let i = 0; i < 20; ++i) clock.frame(10);
      return { same: await shownHash(emptied) === await shownHash(paused), rings: await shownHash(paused) !== calm };
    });
    assert.deepEqual(kept, { same: true, rings: true }, 'a box of no width and back');
    assert.deepEqual(watched.problems, []);
    await watched.close();
  });

  it('fires an ErrorEvent of one sentence and shows the alt text for a picture that fails, and reads as an image', async (t) => {
    const watched = await open();
    const png = Buffer.from(await watched.page.evaluate(async () => {
      const response = await fetch(await pictureUrl(30, 20));
      return btoa(String.fromCharCode(...new Uint8Array(await response.arrayBuffer())));
    }), 'base64');
    // Another origin: one picture with CORS, one without.
    const other = createServer((request, response) => {
      if (request.url === '/gone.png') return response.writeHead(404).end();
      const cors = request.url === '/open.png' ? { 'access-control-allow-origin': '*' } : {};
      response.writeHead(200, { 'content-type': 'image/png', ...cors }).end(png);
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.2', resolve));
    t.after(() => new Promise((resolve) => other.close(resolve)));
    const origin = `http://127.0.0.2:${other.address().port}`;
    const closed = (url, advice) => `The picture ${url} comes from another site that does not let this page ` +
      `read its pixels: its server must send CORS headers (Access-Control-Allow-Origin)${advice}.`;
    // The element's attributes and content, the outcome, and whether a
    // wrapped video has failed before the element is put on the page.
    const rows = [
      ['src="missing.png" alt="A harbour"', 'The picture missing.png could not be loaded.'],
      [`src="${origin}/closed.png" alt="Closed"`, closed(`${origin}/closed.png`, '')],
      [`src="${origin}/gone.png" alt="Gone"`, `The picture ${origin}/gone.png could not be loaded.`],
      ['alt="Wrapped"><img src="nothing.png"', 'The picture nothing.png could not be loaded.'],
      [`src="${origin}/open.png" alt="Open"`, 'load'],
      [`src="${origin}/open.png" alt=""`, 'load'],
      // Without crossorigin: loaded again with CORS.
      [`alt="Wrapped open"><img src="${origin}/open.png"`, 'load'],
      [`alt="Wrapped closed"><img src="${origin}/closed.png"`,
        closed(`${origin}/closed.png`, ', and the <img> needs a crossorigin attribute')],
      ['alt="Video"><video src="missing.webm"></video', 'The video missing.webm could not be loaded.'],
      ['alt="Video failed"><video src="missing.webm"></video', 'The video missing.webm could not be loaded.', true],
      ['alt="Sources"><video><source src="a.webm"><source src="b.webm"></video',
        'The video a.webm, b.webm could not be loaded.'],
      ['src="" alt="Empty"', 'The src attribute is empty: give it the URL of a picture.'],
      ['alt="Nothing"', 'There is no picture to show: give the element a src, or put an <img>, <picture>, ' +
                        '<video> or <canvas> inside it.'],
    ];
    const results = await watched.page.evaluate(async (rows) => {
      const results = [];
      for (const [attributes, , failedFirst] of rows) {
        const holder = document.createElement('div');
        holder.innerHTML = `<pondrel-water ${attributes}></pondrel-water>`;
        const water = holder.firstChild;
        if (failedFirst) {
          await new Promise((resolve) => water.querySelector('video').addEventListener('error', resolve, true));
        }
        const outcome = new Promise((resolve) => {
          water.addEventListener('load', () => resolve('load'));
          water.addEventListener('error', (event) => resolve(event instanceof ErrorEvent ? event.message : 'not an ErrorEvent'));
        });
        document.body.append(holder);
        const message = await outcome;
        const alt = water.shadowRoot.querySelector('.alt');
        const { width, height } = water.getBoundingClientRect();
        results.push({ message, altShown: alt.checkVisibility() ? alt.textContent : null, sized: width > 0 && height > 0 });
      }
      return results;
    }, rows);
    const alts = rows.map(([attributes]) => /alt="([^"]*)"/.exec(attributes)[1]);
    assert.deepEqual(results, rows.map(([, message], i) => (
      { message, altShown: message === 'load' ? null : alts[i], sized: true })));
    const cdp = await watched.page.context().newCDPSession(watched.page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const images = nodes.filter((node) => node.role?.value === 'image').map((node) => node.name?.value);
    assert.deepEqual(images, alts.filter((alt) => alt !== ''), 'alt="" is decoration');
    // The failed loads are the page's console errors; nothing else is.
    assert.ok(watched.problems.every((problem) => /Failed to load resource|ERR_FAILED|CORS/.test(problem)), watched.problems.join('\n'));
    await watched.close();
  });

  it('wraps the <img> a <picture> chose, a picture put in later, and children the parser has yet to give it', async (t) => {
    const watched = await open();
    const colours = await watched.page.evaluate(async () => {
      const [red, blue] = await Promise.all([pictureUrl(40, 30, 'rgb(250, 0, 0)'), pictureUrl(40, 30, 'rgb(0, 0, 250)')]);
      const centre = async (water) => [...(await shown(water)).data.slice(4 * (15 * 40 + 20), 4 * (15 * 40 + 20) + 3)].join();
      const chosen = document.createElement('pondrel-water');
      chosen.innerHTML = `<picture><source srcset="${blue}" media="(min-width: 1px)"><img src="${red}" alt="Blue"></picture>`;
      const loading = loaded(chosen);
      document.body.append(chosen);
      await loading;
      const later = document.createElement('pondrel-water');
      const failed = new Promise((resolve) => later.addEventListener('error', resolve, { once: true }));
      document.body.append(later);
      await failed;
      const reloading = loaded(later);
      later.append(Object.assign(new Image(), { src: red }));
      await reloading;
      return [await centre(chosen), chosen.alt, await centre(later)];
    });
    assert.deepEqual(colours, ['0,0,250', 'Blue', '250,0,0']);
    assert.deepEqual(watched.problems, []);
    const picture = await encodedPicture(watched.page, 40, 30, [[0, 0, 40, 30, 'rgb(0, 0, 0)']]);
    await watched.close();

    // A page whose element is defined while the parser is held inside it, at
    // a script the server sends once the page says the element is defined.
    let defined;
    const definedNow = new Promise((resolve) => { defined = resolve; });
    const held = await serveFolder(site, {
      hold: (path) => {
        if (path === '/defined') defined();
        return path === '/held.js' ? definedNow : null;
      },
      pages: {
        '/defined': '', '/held.js': '', '/black.png': picture,
        '/page.html': `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">
          <script type="module" async>
            import './element.js';
            window.events = [];
            for (const type of ['load', 'error']) {
              // A load event never reaches the window.
              document.addEventListener(type, (event) => {
                if (event.target.localName === 'pondrel-water') events.push(event.message ?? type);
              }, true);
            }
            fetch('/defined');
          </script>
          <pondrel-water><script src="held.js"></script><img src="black.png" alt="Black"></pondrel-water>`,
      },
    });
    t.after(() => held.close());
    const parsed = await watchedOnPath();
    await parsed.page.goto(`${held.url}page.html`);
    await parsed.page.waitForFunction(() => window.events?.length > 0);
    assert.deepEqual(await parsed.page.evaluate(() => events), ['load']);
    assert.deepEqual(parsed.problems, []);
    await parsed.close();
  });

  it('fires an error for a wrapped video that failed before the element was defined', async (t) => {
    // The page defines the element once both videos have failed.
    const late = await serveFolder(site, {
      pages: {
        '/late.html': `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">
          <pondrel-water alt="Gone"><video src="gone.webm"></video></pondrel-water>
          <pondrel-water alt="Sources"><video><source src="a.webm"><source src="b.webm"></video></pondrel-water>
          <script type="module">
            const failed = (video, from) => new Promise((resolve) => video.addEventListener('error', (event) => {
              if (event.target === from) resolve();
            }, true));
            const [gone, sources] = document.querySelectorAll('video');
            await Promise.all([failed(gone, gone), failed(sources, sources.lastElementChild)]);
            window.events = [];
            for (const water of document.querySelectorAll('pondrel-water')) {
              water.addEventListener('error', (event) => events.push(event.message));
            }
            await import('./element.js');
          </script>`,
      },
    });
    t.after(() => late.close());
    const watched = await watchedOnPath();
    await watched.page.goto(`${late.url}late.html`);
    await watched.page.waitForFunction(() => window.events?.length === 2);
    assert.deepEqual(await watched.page.evaluate(() => events.sort()),
                     ['The video a.webm, b.webm could not be loaded.', 'The video gone.webm could not be loaded.']);
    assert.ok(watched.problems.every((problem) => /Failed to load resource/.test(problem)), watched.problems.join('\n'));
    await watched.close();
  });

  it('frees its engine when removed and builds one when put back: 1,000 cycles keep WebAssembly memory flat', async () => {
    const watched = await open({ fake: true });
    const memory = await watched.page.evaluate(async () => {
      const water = document.createElement('pondrel-water');
      Object.assign(water, { rain: 0, src: await pictureUrl(64, 48) });
      const loading = loaded(water);
      document.body.append(water);
      await loading;
      const running = async () => {
        await until(() => clock.callbacks.size === 1);
        await settled(water);
        const before = water.steps;
        clock.frame(10);
        clock.frame(10);
        if (water.steps === before) throw new Error('no steps');
      };
      const bytes = () => memories.reduce((sum, memory) => sum + memory.buffer.byteLength, 0);
      // Where the water runs in the worker: the waters it holds.
      const inWorker = async () => (await water[inspectWorker]())?.waters ?? null;
      let early = 0;
      let earlyInWorker = null;
      for (let cycle = 1; cycle <= 1000; ++cycle) {
        if (cycle > 1) document.body.append(water);
        await running();
        if (cycle === 10) earlyInWorker = await inWorker();
        water.remove();
        if (clock.callbacks.size !== 0) throw new Error('a removed element asks for frames');
        if (cycle === 10) early = bytes();
      }
      // Moved in the document, it runs on.
      const other = document.body.appendChild(document.createElement('section'));
      document.body.append(water);
      await running();
      other.append(water);
      await running();
      // A new src given while off the page is what it shows when put back.
      water.remove();
      water.src = await pictureUrl(64, 48, 'rgb(20, 60, 200)');
      const reloading = loaded(water);
      document.body.append(water);
      await reloading;
      const blue = [...(await shown(water)).data.slice(4 * (24 * 64 + 32), 4 * (24 * 64 + 32) + 3)].join();
      return { early, late: bytes(), modules: memories.length, blue, earlyInWorker, lateInWorker: await inWorker() };
    });
    assert.equal(memory.blue, '20,60,200');
    if (path === 'main') {
      assert.equal(memory.modules, 1);
      assert.ok(memory.early > 0);
      assert.equal(memory.late, memory.early, 'memory after 10 cycles and after 1,000');
    } else {
      // The page's thread has no engine (on the GPU path, the one kept for a
      // lost context is the worker's), and the worker frees each water.
      const inWorker = path === 'worker' ? 1 : null;
      assert.deepEqual([memory.modules, memory.earlyInWorker, memory.lateInWorker], [0, inWorker, inWorker]);
    }
    assert.deepEqual(watched.problems, []);
    await watched.close();
  });

  it('puts a playing video\'s frames under the water, with and without requestVideoFrameCallback', async () => {
    for (const withCallback of [true, false]) {
      const watched = await open();
      if (!withCallback) {
        await watched.page.evaluate(() => { delete HTMLVideoElement.prototype.requestVideoFrameCallback; });
      }
      await watched.page.evaluate(() => {
        const canvas = Object.assign(document.createElement('canvas'), { width: 64, height: 48 });
        const context = canvas.getContext('2d');
        window.colour = 'rgb(250, 0, 0)';
        setInterval(() => { context.fillStyle = colour; context.fillRect(0, 0, canvas.width, canvas.height); }, 20);
        window.source = canvas;
        const water = document.createElement('pondrel-water');
        Object.assign(water, { rain: 0, noninteractive: true, id: 'water' });
        const video = Object.assign(document.createElement('video'), { muted: true, srcObject: canvas.captureStream() });
        water.append(video);
        document.body.append(water);
        video.play();
      });
      const centre = (red, width) => watched.page.waitForFunction(async ({ red, width }) => {
        const frame = await shown(document.getElementById('water'));
        const [r, , b] = frame.data.slice(4 * (24 * frame.width + (frame.width >> 1)));
        return frame.width === width && (red ? r > 200 && b < 60 : b > 200 && r < 60);
      }, { red, width }, { polling: 'raf' });
      await centre(true, 64);
      await watched.page.evaluate(() => { window.colour = 'rgb(0, 0, 250)'; });
      await centre(false, 64);
      // A new resolution: the element takes the video's new natural size.
      await watched.page.evaluate(() => { source.width = 96; window.colour = 'rgb(250, 0, 0)'; });
      await centre(true, 96);
      assert.deepEqual(watched.problems, [], `with callback: ${withCallback}`);
      await watched.close();
    }
  });

  it('scrolls the page under a vertical swipe and drops water under a tap or a sideways drag, as touch-action says', async () => {
    // The element's attributes, where a finger goes ([x, y] by [dx, dy] in
    // 10 moves), then whether the page scrolled, whether the water moved, and
    // whether it moved where the finger left the element (its own moves
    // dropped water there; the browser took a swipe it scrolls for).
    const rows = [
      ['', [150, 160], [0, -120], { scrolled: true, rings: true, trail: false }],  // a drop where it started
      ['', [60, 100], [180, 0], { scrolled: false, rings: true, trail: true }],
      ['', [150, 100], [0, 0], { scrolled: false, rings: true, trail: true }],  // a tap
      ['style="touch-action: none"', [150, 160], [0, -120], { scrolled: false, rings: true, trail: true }],
      ['noninteractive', [150, 160], [0, -120], { scrolled: true, rings: false, trail: false }],
      ['noninteractive', [60, 100], [180, 0], { scrolled: false, rings: false, trail: false }],
    ];
    for (const [attributes, [x, y], [dx, dy], expected] of rows) {
      const watched = await open({ fake: true, viewport: { width: 390, height: 700 }, hasTouch: true, isMobile: true });
      await watched.page.evaluate(async (attributes) => {
        document.body.innerHTML = `<pondrel-water id="water" rain="0" ${attributes}></pondrel-water><div class="spacer"></div>`;
        const water = document.getElementById('water');
        water.src = await pictureUrl(300, 200, undefined, true);
        await loaded(water);
        await until(() => clock.callbacks.size === 1);
        await settled(water);
        clock.frame(0);
        clock.frame(10);
        window.before = (await shown(water)).data;
      }, attributes);
      const cdp = await watched.page.context().newCDPSession(watched.page);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
      for (let i = 1; i <= 10; ++i) {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x + dx * i / 10, y: y + dy * i / 10 }] });
      }
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      if (expected.scrolled) await watched.page.waitForFunction(() => scrollY > 0, null, { polling: 10 });
      const seen = await watched.page.evaluate(async ([endX, endY]) => {
        const water = document.getElementById('water');
        await settled(water);
        for (let i = 0; i < 3; ++i) clock.frame(10);
        const now = (await shown(water)).data;
        // Rings 3 steps old reach no further than 3 cells.
        const changedNear = (cx, cy, reach) => {
          for (let py = Math.max(0, cy - reach); py <= Math.min(199, cy + reach); ++py) {
            for (let px = Math.max(0, cx - reach); px <= Math.min(299, cx + reach); ++px) {
              const i = 4 * (py * 300 + px);
              if (now[i] !== before[i] || now[i + 1] !== before[i + 1] || now[i + 2] !== before[i + 2]) return true;
            }
          }
          return false;
        };
        return { scrolled: scrollY > 0, rings: changedNear(150, 100, 300), trail: changedNear(endX, endY, 4) };
      }, [x + dx, y + dy]);
      assert.deepEqual(seen, expected, `${attributes || 'default'}: from ${x}, ${y} by ${dx}, ${dy}`);
      assert.deepEqual(watched.problems, []);
      await watched.close();
    }
  });
  it('plays drops, calm, a new strength, drop radii and options, and a resize at a scale of 2 with the frames of every path', async () => {
    const watched = await open({ fake: true, deviceScaleFactor: 2 });
    const seen = await watched.page.evaluate(async () => {
      const water = Object.assign(document.createElement('pondrel-water'), { rain: 0, strength: 3000, dropRadius: 5 });
      water.style.cssText = 'width: 200px; height: 150px; object-fit: none';
      water.src = await pictureUrl(200, 150, undefined, true);
      const loading = loaded(water);
      document.body.append(water);
      await loading;
      await until(() => clock.callbacks.size === 1);
      await settled(water);
      const hashes = [];
      const frames = async (count) => {
        for (let i = 0; i < count; ++i) clock.frame(10);
        hashes.push(await shownHash(water));
      };
      clock.frame(0);
      water.drop(100, 75);
      water.drop(30, 20);
      await frames(15);
      water.calm();
      water.drop(120, 90);
      await frames(9);
      // After an odd number of steps: a drop that always shows.
      water.strength = 4999;
      water.drop(60, 40);
      await frames(8);
      const told = new Promise((resolve) => {
        const observer = new ResizeObserver(() => { observer.disconnect(); resolve(); });
        observer.observe(water);
      });
      water.style.cssText = 'width: 190px; height: 144px; object-fit: none';
      await told;
      await settled(water);
      water.drop(50, 50);
      water.drop(140, 100, { radius: 12, strength: 2000 });
      // Rain, at the same places on every path, takes the drop radius.
      let seed = 2463534242;
      Math.random = () => {
        seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
        return seed / 2 ** 32;
      };
      water.rain = 300;
      await frames(6);
      water.dropRadius = 0;
      await frames(6);
      const { width, height } = await shown(water);
      return { hashes, on: water.runningOn, steps: water.steps, frame: [width, height] };
    });
    assert.deepEqual([seen.on, seen.steps, new Set(seen.hashes).size, seen.frame], [path, 44, 5, [380, 288]]);
    scenarioHashes[path] = seen.hashes;
    assert.deepEqual(watched.problems, []);
    await watched.close();
  });

  describe('and its kernels', () => {
    // Elements of `kernels` (null: no attribute) over one striped picture,
    // loaded and asking for frames, on a page under the test's clock; each
    // one's running kernel and where it runs.
    const kAdd = async ({ kernels, width = 60, height = 40 }) => {
      const url = await pictureUrl(width, height, undefined, true);
      const made = [];
      for (const kernel of kernels) {
        const water = document.createElement('pondrel-water');
        Object.assign(water, { rain: 0, src: url });
        if (kernel !== null) water.kernel = kernel;
        const loading = loaded(water);
        document.body.append(water);
        await loading;
        made.push(water);
      }
      await until(() => clock.callbacks.size === document.querySelectorAll('pondrel-water').length);
      window.waters = [...document.querySelectorAll('pondrel-water')];
      await settled(...waters);
      return made.map((water) => [water.runningKernel, water.runningOn]);
    };

    async function openWithWarnings(options, script = '') {
      const watched = await open({ fake: true, ...options });
      await watched.page.addInitScript({ content: script });
      await watched.page.reload();
      await watched.page.waitForFunction(() => window.ready);
      watched.warnings = [];
      watched.page.on('console', (message) => {
        if (message.type() === 'warning') watched.warnings.push(message.text());
      });
      await watched.page.evaluate(`window.addWaters = ${kAdd}`);
      return watched;
    }

    it('runs webgl2 unless the kernel attribute names another it runs, with the same frames on each, where the path runs them', async () => {
      // On the GPU path, a page without WebGL2 too, whose water runs in the worker.
      for (const gpu of path === 'gpu' ? [true, false] : [false]) {
        const watched = await openWithWarnings({}, gpu ? '' : kNoWebgl2);
        const kernels = [null, 'webgl2', 'plain', 'simd', 'avx2', 'avx2'];
        const running = await watched.page.evaluate((kernels) => addWaters({ kernels }), kernels);
        const choice = gpu ? 'webgl2' : 'simd';
        const wasmOn = path === 'main' ? 'main' : 'worker';
        const choiceOn = gpu ? 'gpu' : wasmOn;
        assert.deepEqual(running, [[choice, choiceOn], [choice, choiceOn], ['plain', wasmOn], ['simd', wasmOn],
                                   [choice, choiceOn], [choice, choiceOn]], `GPU: ${gpu}`);
        const available = gpu ? 'simd, vector, plain, webgl2' : 'simd, vector, plain';
        assert.deepEqual(watched.warnings, [
          ...(gpu ? [] : [`<pondrel-water> kernel="webgl2" is not one this browser runs (${available}): it runs simd.`]),
          `<pondrel-water> kernel="avx2" is not one this browser runs (${available}): it runs ${choice}.`,
          `<pondrel-water> kernel="avx2" is not one this browser runs (${available}): it runs ${choice}.`,
        ], `GPU: ${gpu}: one warning an element`);
        // The same drops at an odd step count on every element: the same frames.
        const shown = await watched.page.evaluate(async () => {
          clock.frame(0);
          clock.frame(10);
          for (const water of waters) water.drop(30, 20);
          for (let i = 0; i < 25; ++i) clock.frame(10);
          return Promise.all(waters.map(async (water) => [water.steps, await shownHash(water)]));
        });
        assert.ok(shown.every(([steps, hash]) => steps === 26 && hash === shown[0][1]), JSON.stringify(shown));
        // A new kernel attribute rebuilds the water on it.
        const changed = await watched.page.evaluate(async () => {
          const [water] = waters;
          water.kernel = 'vector';
          await until(() => water.runningKernel === 'vector');
          const on = water.runningOn;
          water.removeAttribute('kernel');
          await until(() => water.runningKernel !== 'vector');
          return [on, water.runningKernel, water.runningOn];
        });
        assert.deepEqual(changed, [wasmOn, choice, choiceOn]);
        assert.deepEqual(watched.problems, []);
        await watched.close();
      }
    });

    if (path !== 'gpu') return;

    it('runs 40 elements of a page on webgl2, in one context, each step counted', async () => {
      const watched = await openWithWarnings();
      const seen = await watched.page.evaluate(async () => {
        const running = await addWaters({ kernels: Array(40).fill(null), width: 48, height: 32 });
        clock.frame(0);
        for (const water of waters) water.drop(24, 16);
        for (let i = 0; i < 20; ++i) clock.frame(10);
        const hashes = new Set(await Promise.all(waters.map((water) => shownHash(water))));
        return { running: [...new Set(running.map(([kernel, on]) => `${kernel} on ${on}`))],
                 steps: [...new Set(waters.map((water) => water.steps))],
                 hashes: hashes.size, contexts: contexts.length, lost: contexts.some((c) => c.isContextLost()) };
      });
      assert.deepEqual(seen, { running: ['webgl2 on gpu'], steps: [20], hashes: 1, contexts: 1, lost: false });
      assert.deepEqual(watched.warnings, []);
      assert.deepEqual(watched.problems, []);
      await watched.close();
    });

    it('goes on calm on WebAssembly within a frame when the context is lost, with one warning, and back on the GPU after', async () => {
      // The water goes on in the worker, or on this thread where there is none.
      for (const [on, script] of [['worker', ''], ['main', kNoWorker]]) {
        const watched = await openWithWarnings({}, script);
        const seen = await watched.page.evaluate(async () => {
          await addWaters({ kernels: [null, null, null, 'plain'] });
          const [first, second, third, reference] = waters;
          for (const water of waters) water.strength = 3000;
          await settled(...waters);
          clock.frame(0);
          for (const water of waters) water.drop(30, 20);
          for (let i = 0; i < 7; ++i) clock.frame(10);
          const rippled = await shownHash(first);
          const context = contexts[0];
          const lose = context.getExtension('WEBGL_lose_context');
          const lost = new Promise((resolve) => context.canvas.addEventListener('webglcontextlost', resolve, { once: true }));
          lose.loseContext();
          await lost;
          await settled(reference);
          reference.calm();
          clock.frame(10);  // each sees the loss and builds calm water on WebAssembly
          await until(() => waters.every((water) => water.runningKernel !== 'webgl2'));
          const running = waters.map((water) => [water.runningKernel, water.runningOn]);
          await settled(...waters);
          // After an odd number of steps, so only drops that always show show.
          clock.frame(10);
          for (const water of waters) water.drop(20, 15);
          for (let i = 0; i < 5; ++i) clock.frame(10);
          const hashes = await Promise.all(waters.map((water) => shownHash(water)));
          const steps = waters.map((water) => water.steps);
          const restored = new Promise((resolve) => context.canvas.addEventListener('webglcontextrestored', resolve, { once: true }));
          setTimeout(() => lose.restoreContext(), 0);
          await restored;
          const again = await addWaters({ kernels: [null] });
          return { rippled: rippled !== hashes[0], running, same: hashes.every((hash) => hash === hashes[3]), steps, again };
        });
        assert.deepEqual(seen, {
          rippled: true,
          running: [['simd', on], ['simd', on], ['simd', on], ['plain', on]],
          same: true,
          steps: [14, 14, 14, 14],
          again: [['webgl2', 'gpu']],
        }, `on ${on}`);
        assert.deepEqual(watched.warnings,
                         ['<pondrel-water> The browser took back the GPU context: the water goes on, calm, on WebAssembly.']);
        assert.deepEqual(watched.problems, []);
        await watched.close();
      }
    });
  });
});

describe('<pondrel-water> on every path', () => {
  it('gives the same frames, hash for hash', () => {
    assert.deepEqual(Object.keys(scenarioHashes), kPaths.map(([path]) => path), 'every path played the scenario');
    for (const [path] of kPaths) assert.deepEqual(scenarioHashes[path], scenarioHashes.gpu, `${path} path`);
  });
});
