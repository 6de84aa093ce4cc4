// The screenshots of <pondrel-water> in docs/, from headless Chromium as a
// phone shows the page: 390 x 844 CSS pixels at devicePixelRatio 3, with
// touch.
//
//   node web/docs_screenshots.mjs        (after scripts/web_build.sh)
//
// Both are of a soft photo drawn in the page (web/tests/soft_photo.mjs) at
// 1170 x 780 pixels:
//   docs/element-sharp.png   an <img> of the photo beside the element over the
//                            same photo, still, each 190 CSS pixels wide: as
//                            sharp as each other.
//   docs/element-rings.png   one tap on the element with its default drop,
//                            above one on an element with drop-radius="0"
//                            strength="800" (the plus of five cells), 0.4 s
//                            (40 steps) after; each 390 x 150 CSS pixels, the
//                            photo's middle (object-fit: cover).
// The page runs under a clock the script drives, so the shots are the same
// every time.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launchBrowser, repository, serveSite, watchedPage } from './tests/harness.mjs';
import { drawSoftPhoto } from './tests/soft_photo.mjs';

const kSteps = 40;

const kClock = `
  window.clock = { now: 0, callbacks: [] };
  performance.now = () => clock.now;
  window.requestAnimationFrame = (callback) => clock.callbacks.push(callback);
  window.cancelAnimationFrame = () => {};
  clock.frame = () => {
    clock.now += 10;
    for (const callback of clock.callbacks.splice(0)) callback(clock.now);
  };
`;

const kPage = `<!doctype html><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<link rel="icon" href="data:,">
<style>
  body { margin: 0; background: #f4f1ea; font: 15px/1.3 system-ui, sans-serif; color: #1d2a33; }
  main { display: flex; flex-wrap: wrap; gap: 10px; }
  figure { margin: 0; }
  figcaption { padding: 4px 8px; }
  img, pondrel-water { display: block; width: 390px; height: 150px; object-fit: cover; }
  .narrow img, .narrow pondrel-water { width: 190px; height: auto; }
</style>
<main id="main"></main>
<script type="module">
  import './element.js';
  window.ready = true;
</script>`;

// In the page: the figures of `figures`, [caption, HTML of the picture],
// over the photo, laid out as the class `layout` says; resolves once every
// element has loaded and runs.
async function show({ figures, layout, draw }) {
  const canvas = Object.assign(document.createElement('canvas'), { width: 1170, height: 780 });
  (0, eval)(`(${draw})`)(canvas.getContext('2d'));
  const url = URL.createObjectURL(await new Promise((resolve) => canvas.toBlob(resolve)));
  const main = document.getElementById('main');
  main.className = layout;
  main.innerHTML = figures.map(([caption, html]) => `<figure>${html}<figcaption>${caption}</figcaption></figure>`)
    .join('').replaceAll('PHOTO', url);
  await Promise.all([...document.images].map((image) => image.decode()));
  const waters = [...document.querySelectorAll('pondrel-water')];
  await Promise.all(waters.map((water) => new Promise((resolve) => water.addEventListener('load', resolve, { once: true }))));
  while (clock.callbacks.length < waters.length) await new Promise((resolve) => setTimeout(resolve, 10));
  clock.frame();
  clock.frame();
  return waters.map((water) => water.runningKernel);
}

const server = await serveSite({ '/shots.html': kPage });
const browser = await launchBrowser();
try {
  const shots = {
    'element-sharp.png': {
      figures: [['&lt;img&gt;', '<img src="PHOTO" alt="">'],
                ['&lt;pondrel-water&gt;', '<pondrel-water rain="0" src="PHOTO" alt=""></pondrel-water>']],
      layout: 'narrow',
      taps: false,
    },
    'element-rings.png': {
      figures: [['One tap, the default drop, 0.4 s after',
                 '<pondrel-water rain="0" src="PHOTO" alt=""></pondrel-water>'],
                ['One tap, drop-radius="0" strength="800", 0.4 s after',
                 '<pondrel-water rain="0" drop-radius="0" strength="800" src="PHOTO" alt=""></pondrel-water>']],
      layout: '',
      taps: true,
    },
  };
  for (const [name, { figures, layout, taps }] of Object.entries(shots)) {
    const watched = await watchedPage(browser, {
      viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
    });
    await watched.page.addInitScript({ content: kClock });
    await watched.page.goto(`${server.url}shots.html`);
    await watched.page.waitForFunction(() => window.ready);
    const kernels = await watched.page.evaluate(show, { figures, layout, draw: drawSoftPhoto.toString() });
    if (taps) {
      for (const box of await watched.page.$$eval('pondrel-water', (waters) => waters.map((water) => {
        const { left, top, width, height } = water.getBoundingClientRect();
        return [left + width / 2, top + height / 2];
      }))) {
        await watched.page.touchscreen.tap(...box);
      }
      await watched.page.evaluate((steps) => { for (let i = 0; i < steps; ++i) clock.frame(); }, kSteps);
    }
    const { height } = await watched.page.$eval('main', (main) => main.getBoundingClientRect());
    const png = await watched.page.screenshot({ clip: { x: 0, y: 0, width: 390, height: Math.ceil(height) } });
    writeFileSync(join(repository, 'docs', name), png);
    console.error(`docs/${name}: ${png.length} bytes, on ${kernels.join(', ')}`);
    if (watched.problems.length > 0) throw new Error(watched.problems.join('\n'));
    await watched.close();
  }
} finally {
  await browser.close();
  await server.close();
}
