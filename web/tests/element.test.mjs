// <pondrel-water> in Chromium: time under a clock the test drives (a faked
// requestAnimationFrame and performance.now, and a faked
// document.visibilityState), attributes as an <img> user writes them, sizes,
// errors, assistive technology, memory over many add/remove cycles, video
// frames, and touch on an interactive and a noninteractive element.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, serveSite, watchedPage } from './harness.mjs';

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
  import './element.js';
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
  window.shown = (element) => {
    const canvas = element.shadowRoot.querySelector('canvas');
    return canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  };
  window.shownHash = (element) => frameHash(shown(element).data);
  // Resolves once the element fires load (or error, rejecting).
  window.loaded = (element) => new Promise((resolve, reject) => {
    element.addEventListener('load', resolve, { once: true });
    element.addEventListener('error', (event) => reject(new Error(event.message)), { once: true });
  });
  // Resolves once test() holds, checked every millisecond or so.
  window.until = async (test) => {
    for (let i = 0; !test(); ++i) {
      if (i === 10000) throw new Error(\`never came: \${test}\`);
      await new Promise((resolve) => setTimeout(resolve, 1));
    }
  };
  window.ready = true;
</script>`;

// A test that waits for a state that never comes fails after this long.
describe('<pondrel-water>', { timeout: 120_000 }, () => {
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

  // A new page of kPage; `fake` puts it under the test's clock.
  async function open({ fake = false, ...options } = {}) {
    const watched = await watchedPage(browser, options);
    await watched.page.addInitScript({ content: kRecordMemory });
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
        water.src = await pictureUrl(40, 30);
        const loading = loaded(water);
        document.body.append(water);
        await loading;
        await until(() => clock.callbacks.size === 1);  // on screen, it asks for frames
        clock.frame(0);  // the first frame only sets the clock
        window.water = water;
      });
    });
    after(() => watched.close());

    // Steps after `frames` frames `ms` apart.
    const stepsOver = (ms, frames) => watched.page.evaluate(({ ms, frames }) => {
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
      ]) {
        assert.equal(await stepsOver(ms, frames), steps, `${frames} frames ${ms} ms apart`);
      }
      assert.deepEqual(watched.problems, []);
    });

    it('computes nothing in a hidden tab, paused or off-screen, and resumes without a burst', async () => {
      const states = {
        hidden: [() => clock.setVisibility('hidden'), () => clock.setVisibility('visible')],
        paused: [() => water.pause(), () => water.play()],
        'off-screen': [async () => {
          document.body.prepend(Object.assign(document.createElement('div'), { className: 'spacer' }));
          await until(() => clock.callbacks.size === 0);
        }, async () => {
          document.querySelector('.spacer').remove();
          await until(() => clock.callbacks.size === 1);
        }],
      };
      for (const [name, [stop, start]] of Object.entries(states)) {
        await watched.page.evaluate(`(${stop})()`);
        assert.equal(await stepsOver(10, 200), 0, `${name}: no steps`);
        assert.equal(await watched.page.evaluate(() => clock.callbacks.size), 0, `${name}: no frame asked for`);
        await watched.page.evaluate(`(${start})()`);
        assert.equal(await stepsOver(1000, 1), 0, `${name}: the first frame back takes no step`);
        assert.equal(await stepsOver(10, 50), 50, `${name}: then steps again`);
      }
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
        clock.frame(0);
        clock.frame(10);
        const first = shownHash(water);
        for (let i = 0; i < 100; ++i) clock.frame(10);
        return [first, shownHash(water)];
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
      ['strength', '2.5e3', 4999], ['strength', null, 800],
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
      clock.frame(0);
      for (const water of waters) water.drop(40, 30);
      for (let i = 0; i < 30; ++i) clock.frame(10);
      return waters.map((water) => [water.getAttribute('strength'), water.steps, shownHash(water)]);
    });
    assert.deepEqual(shown.map(([strength, steps]) => [strength, steps]), [['4000', 30], ['abc', 30], ['800', 30]]);
    assert.equal(shown[0][2], shown[1][2], 'the strength kept is the water\'s');
    assert.notEqual(shown[0][2], shown[2][2]);
    assert.equal(warnings.length, 9, 'one more for strength = "abc"');
    assert.equal(warnings[8], '<pondrel-water> strength="abc" is not a whole number from 201 to 4999: it keeps 4000.');
    assert.deepEqual(watched.problems, []);
    await watched.close();
  });

  it('sizes itself like an <img>, one cell per CSS pixel within the budget, fitting the picture as object-fit says', async () => {
    const watched = await open();
    const url = await watched.page.evaluate(() => pictureUrl(120, 80));
    const black = [0, 0, 0, 255];
    const orange = [230, 120, 40, 255];
    // Style, box, water cells, then pixels of the first frame: [x, y, colour].
    const rows = [
      ['', [120, 80], [120, 80], [[60, 40, orange]]],
      ['width: 240px', [240, 160], [240, 160], [[0, 0, orange]]],
      ['height: 40px', [60, 40], [60, 40], []],
      ['max-width: 50px', [50, 33], [50, 33], []],
      ['width: 300px; height: 100px', [300, 100], [300, 100], [[30, 50, orange], [150, 50, orange]]],
      ['width: 300px; height: 100px; object-fit: contain', [300, 100], [300, 100], [[30, 50, black], [150, 50, orange], [230, 50, black]]],
      ['width: 300px; height: 100px; object-fit: cover', [300, 100], [300, 100], [[30, 50, orange], [299, 99, orange]]],
      ['width: 300px; height: 100px; object-fit: none', [300, 100], [300, 100], [[30, 50, black], [150, 5, black], [150, 50, orange]]],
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
        const frame = shown(water);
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
      const canvas = water.shadowRoot.querySelector('canvas');
      await until(() => canvas.width === 180);
      return [canvas.width, canvas.height];
    }, url);
    assert.deepEqual(resized, [180, 120]);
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
      ['alt="Sources failed"><video><source src="a.webm"></video', 'The video a.webm could not be loaded.', true],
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
        const before = water.steps;
        clock.frame(10);
        clock.frame(10);
        if (water.steps === before) throw new Error('no steps');
      };
      const bytes = () => memories.reduce((sum, memory) => sum + memory.buffer.byteLength, 0);
      let early = 0;
      for (let cycle = 1; cycle <= 1000; ++cycle) {
        if (cycle > 1) document.body.append(water);
        await running();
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
      const blue = [...shown(water).data.slice(4 * (24 * 64 + 32), 4 * (24 * 64 + 32) + 3)].join();
      return { early, late: bytes(), modules: memories.length, blue };
    });
    assert.equal(memory.blue, '20,60,200');
    assert.equal(memory.modules, 1);
    assert.ok(memory.early > 0);
    assert.equal(memory.late, memory.early, 'memory after 10 cycles and after 1,000');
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
      const centre = (red, width) => watched.page.waitForFunction(({ red, width }) => {
        const frame = shown(document.getElementById('water'));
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

  it('drops water under a touch instead of scrolling, and scrolls as an image when noninteractive', async () => {
    for (const noninteractive of [false, true]) {
      const watched = await open({ viewport: { width: 390, height: 700 }, hasTouch: true, isMobile: true });
      const still = await watched.page.evaluate(async (noninteractive) => {
        const water = document.createElement('pondrel-water');
        Object.assign(water, { rain: 0, noninteractive, id: 'water', src: await pictureUrl(300, 200, undefined, true) });
        const loading = loaded(water);
        document.body.append(water, Object.assign(document.createElement('div'), { className: 'spacer' }));
        await loading;
        await until(() => water.steps > 2);
        return shownHash(water);
      }, noninteractive);
      const cdp = await watched.page.context().newCDPSession(watched.page);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 150, y: 160 }] });
      for (let i = 1; i <= 10; ++i) {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: 150, y: 160 - 12 * i }] });
      }
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      if (noninteractive) await watched.page.waitForFunction(() => scrollY > 0);
      const after = await watched.page.evaluate(async () => {
        const water = document.getElementById('water');
        const steps = water.steps + 10;
        await until(() => water.steps > steps);
        return { scrolled: scrollY > 0, hash: shownHash(water) };
      });
      assert.deepEqual({ scrolled: after.scrolled, rings: after.hash !== still },
                       { scrolled: noninteractive, rings: !noninteractive }, `noninteractive: ${noninteractive}`);
      assert.deepEqual(watched.problems, []);
      await watched.close();
    }
  });
});
