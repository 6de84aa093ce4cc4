// Milliseconds per step of <pondrel-water> over a 1280 x 720 photo in headless
// Chromium at devicePixelRatio 1, beside the native engine's frame at the
// same size, in the same sitting.
//
//   node web/element_bench.mjs        (after scripts/web_build.sh)
//
// The element's step is what its frame loop does for one 10 ms step: the rain,
// the engine's step and render (draw), and the frame put on its canvas. The
// page's requestAnimationFrame is driven by the benchmark, one step a frame,
// so the figure is the element's own work and not the display's pace. Beside
// it: draw() alone, and setPicture of one 1280 x 720 frame (what a video adds
// per video frame). The native figures are frame_bench's per-pixel medians at
// 1920 x 1080 times 1280 x 720 pixels (frame time is linear in the pixels).
// Figures are medians of batches; compare the ratios, not two runs.
import { frameBenchMedians } from './native_bench.mjs';
import { launchBrowser, serveSite, watchedPage } from './tests/harness.mjs';

const [kWidth, kHeight] = [1280, 720];
const kWarmUpSteps = 300;
const kBatches = 15;
const kBatchSteps = 20;

const kDrivenClock = `
  const realNow = performance.now.bind(performance);
  window.clock = { now: 0, callbacks: [], realNow };
  window.requestAnimationFrame = (callback) => clock.callbacks.push(callback);
  window.cancelAnimationFrame = () => {};
  clock.frame = () => {
    clock.now += 10;
    const due = clock.callbacks;
    clock.callbacks = [];
    for (const callback of due) callback(clock.now);
  };
`;

// In the page: median milliseconds of an element step, of draw() and of setPicture().
async function timeElement({ width, height, warmUp, batches, batchSteps }) {
  const { createWater } = await import('/pondrel.js');
  await import('/element.js');
  // A photo-like picture: gradients, shapes and noise.
  const canvas = Object.assign(document.createElement('canvas'), { width, height });
  const context = canvas.getContext('2d');
  const sky = context.createLinearGradient(0, 0, 0, height);
  sky.addColorStop(0, '#7ec8e3');
  sky.addColorStop(1, '#0b3954');
  context.fillStyle = sky;
  context.fillRect(0, 0, width, height);
  for (let i = 0; i < 200; ++i) {
    context.fillStyle = `hsl(${(i * 47) % 360}, 60%, ${30 + (i % 5) * 10}%)`;
    context.beginPath();
    context.arc((i * 397) % width, (i * 211) % height, 10 + (i % 40), 0, 2 * Math.PI);
    context.fill();
  }
  const pixels = context.getImageData(0, 0, width, height);
  for (let i = 0; i < pixels.data.length; i += 4) pixels.data[i] ^= (i * 2654435761) >>> 29;
  context.putImageData(pixels, 0, 0);
  const url = URL.createObjectURL(await new Promise((resolve) => canvas.toBlob(resolve)));

  const element = document.createElement('pondrel-water');
  element.style.width = `${width}px`;
  element.style.height = `${height}px`;
  element.src = url;
  const loaded = new Promise((resolve) => element.addEventListener('load', resolve, { once: true }));
  document.body.append(element);
  await loaded;
  while (clock.callbacks.length === 0) await new Promise((resolve) => setTimeout(resolve, 1));
  clock.frame();
  const median = (run) => {
    const times = [];
    for (let b = 0; b < batches; ++b) {
      const start = clock.realNow();
      for (let i = 0; i < batchSteps; ++i) run();
      times.push((clock.realNow() - start) / batchSteps);
    }
    times.sort((a, b) => a - b);
    return times[times.length >> 1];
  };
  for (let i = 0; i < warmUp; ++i) clock.frame();
  const before = element.steps;
  const step = median(() => clock.frame());
  if (element.steps - before !== batches * batchSteps) throw new Error('not one step a frame');
  const { width: cells, height: rows } = element.shadowRoot.querySelector('canvas');

  const water = await createWater(pixels);
  for (let i = 0; i < warmUp; ++i) {
    water.drop((i * 7919) % width, (i * 104729) % height);
    water.draw();
  }
  const draw = median(() => water.draw());
  const setPicture = median(() => water.setPicture(pixels));
  water.free();
  return { step, draw, setPicture, cells: `${cells}x${rows}`, ratio: devicePixelRatio };
}

// Nanoseconds per pixel of the native kernels at 1920 x 1080, by kernel.
function nativeNsPerPixel() {
  const perPixel = {};
  for (const [name, ms] of Object.entries(frameBenchMedians('^1920x1080/(vector|avx2|avx512)/threads:1/'))) {
    perPixel[name.split('/')[1]] = ms * 1e6 / (1920 * 1080);
  }
  return perPixel;
}

const server = await serveSite({
  '/bench.html': '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,"><body style="margin: 0">',
});
const browser = await launchBrowser();
const watched = await watchedPage(browser, { viewport: { width: 1400, height: 900 }, deviceScaleFactor: 1 });
await watched.page.addInitScript({ content: kDrivenClock });
await watched.page.goto(`${server.url}bench.html`);
const web = await watched.page.evaluate(timeElement, {
  width: kWidth, height: kHeight, warmUp: kWarmUpSteps, batches: kBatches, batchSteps: kBatchSteps,
});
await browser.close();
await server.close();
const native = nativeNsPerPixel();

console.log(`element over a ${kWidth}x${kHeight} photo, ${web.cells} cells, devicePixelRatio ${web.ratio}`);
console.log(`  element step (rain, draw, put on canvas)  ${web.step.toFixed(3)} ms of each 10 ms`);
console.log(`  draw() alone (simd kernel)                ${web.draw.toFixed(3)} ms`);
console.log(`  setPicture of one frame                   ${web.setPicture.toFixed(3)} ms`);
for (const [kernel, ns] of Object.entries(native)) {
  const ms = ns * kWidth * kHeight / 1e6;
  console.log(`  native ${kernel.padEnd(7)} frame, 1 thread       ${ms.toFixed(3)} ms   element step / native ${(web.step / ms).toFixed(2)}`);
}
if (watched.problems.length) console.log(watched.problems.join('\n'));
