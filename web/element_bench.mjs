// Milliseconds per step of <pondrel-water> in headless Chromium at
// devicePixelRatio 1, in three parts, in the same sitting.
//
//   node web/element_bench.mjs        (after scripts/web_build.sh)
//
// First, per path the water takes (webgl2 on the GPU; simd in the page's
// worker, on a page whose WebGL2 is refused; simd on the main thread, on a
// page without WebGL2 and without Worker and transferControlToOffscreen):
// elements under the browser's own requestAnimationFrame and clock, as a
// page has them, for a 1280 x 720 element, a 390 x 506 one (a phone's hero
// picture) and 12 of 300 x 180, at CPU throttling 1x and 4x (Chromium's; it
// slows the renderer's main thread, never the GPU process where SwiftShader
// runs; whether it reaches a worker is measured), in two browsers: one
// compositing the page on the GPU process, as on a device with a GPU, and
// one compositing in software, as the tests' browser does (where Chromium
// reads every WebGL frame given to a canvas back to the CPU). WebGL2 runs on
// SwiftShader in both. For each: the median over frames of the main thread's
// time in the elements' frame callbacks per step taken (all the elements'
// steps of the frame), the steps a second of one element, the share of the
// time the main thread spent in those callbacks and in all its tasks (from a
// trace of the renderer: the frame's style, paint and commit, the GPU
// channel's messages, what the elements cost it outside their callbacks too),
// and the GPU's time per step where EXT_disjoint_timer_query_webgl2 gives it.
//
// Then, in a browser compositing in software as the tests' does, at 1x and
// 4x: a fixed loop of integer arithmetic timed on the main thread and in a
// worker, which shows whether throttling reached the worker, and a worker's
// own time for one step (draw) of a 1280 x 720 water on simd.
//
// Last, in that browser, the WebAssembly element alone on the main thread
// over a 1280 x 720 photo, beside the native engine's frame at the same size:
// The element's step is what its frame loop does for one 10 ms step: the rain,
// the engine's step and render (draw), and the frame put on its canvas. The
// page's requestAnimationFrame is driven by the benchmark, one step a frame,
// so the figure is the element's own work and not the display's pace. Beside
// it: draw() alone, and setPicture of one 1280 x 720 frame (what a video adds
// per video frame). The native figures are frame_bench's per-pixel medians at
// 1920 x 1080 times 1280 x 720 pixels (frame time is linear in the pixels).
// Figures are medians; compare the ratios, not two runs.
import { frameBenchMedians } from './native_bench.mjs';
import { kNoWebgl2, kNoWorker, launchBrowser, serveSite, watchedPage } from './tests/harness.mjs';

const [kWidth, kHeight] = [1280, 720];
const kWarmUpSteps = 300;
const kBatches = 15;
const kBatchSteps = 20;

const kPaths = [
  { path: 'gpu', kernel: 'webgl2', script: '' },
  { path: 'worker', kernel: 'simd', script: kNoWebgl2 },
  { path: 'main', kernel: 'simd', script: kNoWebgl2 + kNoWorker },
];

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

// In the page: the URL of a photo-like picture, gradients, shapes and noise,
// and its pixels.
async function photo(width, height) {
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
  return { url, pixels };
}

// In the page: median milliseconds of an element step, of draw() and of setPicture().
async function timeElement({ width, height, warmUp, batches, batchSteps }) {
  const { createWater } = await import('/pondrel.js');
  await import('/element.js');
  const { url, pixels } = await photo(width, height);

  const element = document.createElement('pondrel-water');
  element.kernel = 'simd';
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
  const { width: cells, height: rows } = element.shadowRoot.querySelector('canvas:not(.picture)');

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
  for (const [name, ms] of Object.entries(frameBenchMedians('^1920x1080/steady/(vector|avx2|avx512)/threads:1/'))) {
    perPixel[name.split('/')[2]] = ms * 1e6 / (1920 * 1080);
  }
  return perPixel;
}

// The browser's requestAnimationFrame, each callback timed on the main thread
// and, where the GPU gives it, on the GPU: frames[t] is the callbacks'
// milliseconds of frame time t, gpuQueries their timer queries.
const kTimedFrames = `
  window.frames = new Map();
  window.gpuQueries = [];
  window.gpu = null;
  const getContext = OffscreenCanvas.prototype.getContext;
  OffscreenCanvas.prototype.getContext = function (...args) {
    const context = getContext.apply(this, args);
    if (args[0] === 'webgl2' && context) {
      const timer = context.getExtension('EXT_disjoint_timer_query_webgl2');
      window.gpu = timer && { gl: context, timer };
    }
    return context;
  };
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request((time) => {
    const query = gpu && measuring && gpu.gl.createQuery();
    if (query) gpu.gl.beginQuery(gpu.timer.TIME_ELAPSED_EXT, query);
    const start = performance.now();
    callback(time);
    const took = performance.now() - start;
    if (query) {
      gpu.gl.endQuery(gpu.timer.TIME_ELAPSED_EXT);
      gpuQueries.push(query);
    }
    if (measuring) frames.set(time, (frames.get(time) ?? 0) + took);
  });
  window.measuring = false;
`;

// In the page: `count` elements of width x height CSS pixels on `kernel`,
// run for a second of warming up, in window.elements.
async function runLayout({ kernel, width, height, count }) {
  await import('/element.js');
  const { url } = await photo(width, height);
  const elements = [];
  for (let i = 0; i < count; ++i) {
    const element = document.createElement('pondrel-water');
    Object.assign(element, { kernel, src: url });
    element.style.cssText = `width: ${width}px; height: ${height}px; display: inline-block`;
    const loaded = new Promise((resolve) => element.addEventListener('load', resolve, { once: true }));
    document.body.append(element);
    await loaded;
    elements.push(element);
  }
  await new Promise((resolve) => setTimeout(resolve, 1000));
  window.elements = elements;
}

// In the page: window.elements timed for `seconds`; resolves to the figures.
async function timeLayout({ count, seconds }) {
  const { elements } = window;
  const running = [...new Set(elements.map((element) => `${element.runningKernel} on ${element.runningOn}`))].join();
  const steps = () => elements.reduce((sum, element) => sum + element.steps, 0);
  // Frame by frame: the callbacks' time and the steps taken.
  const perStep = [];
  let before = steps();
  const start = performance.now();
  const startSteps = before;
  performance.mark('timed');
  window.measuring = true;
  while (performance.now() - start < seconds * 1000) {
    const time = await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => setTimeout(resolve, 0));
    const now = steps();
    if (now > before && frames.has(time)) perStep.push(frames.get(time) / (now - before));
    before = now;
  }
  window.measuring = false;
  performance.mark('timed');
  const wall = performance.now() - start;
  const taken = steps() - startSteps;
  const busy = [...frames.values()].reduce((sum, ms) => sum + ms, 0) / wall;
  let gpuMs = null;
  if (gpuQueries.length) {
    const { gl } = gpu;
    const last = gpuQueries[gpuQueries.length - 1];
    for (let i = 0; i < 200 && !gl.getQueryParameter(last, gl.QUERY_RESULT_AVAILABLE); ++i) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    if (!gl.getParameter(gpu.timer.GPU_DISJOINT_EXT) && gl.getQueryParameter(last, gl.QUERY_RESULT_AVAILABLE)) {
      gpuMs = gpuQueries.reduce((sum, query) => sum + gl.getQueryParameter(query, gl.QUERY_RESULT), 0) / 1e6 / taken;
    }
  }
  perStep.sort((a, b) => a - b);
  for (const element of elements) element.remove();
  frames.clear();
  gpuQueries.length = 0;
  return {
    running, mainPerStep: perStep[perStep.length >> 1], stepsPerSecond: taken / count / (wall / 1000),
    busy, gpuMs, gpuGiven: Boolean(gpu),
  };
}

// The share of the time between the page's two marks 'timed' that its main
// thread spent in tasks, from `trace` (Chromium's trace of the categories
// toplevel and blink.user_timing, as JSON).
function mainThreadShare(trace) {
  const { traceEvents } = JSON.parse(trace);
  const marks = traceEvents.filter((event) => event.name === 'timed');
  const [start, end] = [marks[0].ts, marks[marks.length - 1].ts];
  const thread = `${marks[0].pid}:${marks[0].tid}`;
  let busy = 0;
  for (const event of traceEvents) {
    if (event.ph === 'X' && event.name === 'ThreadControllerImpl::RunTask' && `${event.pid}:${event.tid}` === thread) {
      busy += Math.max(0, Math.min(event.ts + event.dur, end) - Math.max(event.ts, start));
    }
  }
  return busy / (end - start);
}

const kLayouts = [['1280x720', 1280, 720, 1], ['390x506', 390, 506, 1], ['12 x 300x180', 300, 180, 12]];
const kSeconds = 4;

// The per-path table: a fresh page for each path, layout and throttling.
async function pathTable(browser, url) {
  const rows = [];
  for (const [name, width, height, count] of kLayouts) {
    for (const rate of [1, 4]) {
      for (const { path, kernel, script } of kPaths) {
        const watched = await watchedPage(browser, { viewport: { width: 1400, height: 1000 }, deviceScaleFactor: 1 });
        await watched.page.addInitScript({ content: `${script}\n${kTimedFrames}\nwindow.photo = ${photo};` });
        await watched.page.goto(url);
        const cdp = await watched.page.context().newCDPSession(watched.page);
        await cdp.send('Emulation.setCPUThrottlingRate', { rate });
        process.stderr.write(`${name}, ${rate}x, ${path} ...\n`);
        await watched.page.evaluate(runLayout, { kernel, width, height, count });
        await browser.startTracing(watched.page, { categories: ['toplevel', 'blink.user_timing'] });
        const figures = await watched.page.evaluate(timeLayout, { count, seconds: kSeconds });
        figures.allTasks = mainThreadShare((await browser.stopTracing()).toString());
        if (watched.problems.length) console.log(watched.problems.join('\n'));
        rows.push({ name, rate, path, ...figures });
        await watched.close();
      }
    }
  }
  return rows;
}

// In the page: milliseconds of a fixed loop of integer arithmetic, here and
// in a new worker, and that worker's median milliseconds of a step of a
// width x height water on simd (the engine imported from the site).
async function timeWorker({ width, height, steps }) {
  const loop = () => {
    const start = performance.now();
    let h = 0;
    for (let i = 0; i < 2e7; ++i) h = Math.imul(h ^ i, 16777619);
    return [performance.now() - start, h];
  };
  const source = `
    const loop = ${loop};
    onmessage = async ({ data: { width, height, steps } }) => {
      const { createWater } = await import('${location.origin}/pondrel.js');
      const [loopMs] = loop();
      const water = await createWater({ width, height, data: new Uint8ClampedArray(width * height * 4).fill(200) },
                                      { kernel: 'simd' });
      const times = [];
      for (let i = 0; i < steps; ++i) {
        water.drop((i * 7919) % width, (i * 104729) % height);
        const start = performance.now();
        water.draw();
        times.push(performance.now() - start);
      }
      times.sort((a, b) => a - b);
      postMessage({ loopMs, stepMs: times[times.length >> 1] });
    };`;
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const worker = new Worker(url, { type: 'module' });
  const answer = new Promise((resolve) => { worker.onmessage = ({ data }) => resolve(data); });
  worker.postMessage({ width, height, steps });
  const inWorker = await answer;
  worker.terminate();
  const [mainLoopMs] = loop();
  return { mainLoopMs, ...inWorker };
}

async function workerTable(browser, url) {
  const rows = [];
  for (const rate of [1, 4]) {
    const watched = await watchedPage(browser, { deviceScaleFactor: 1 });
    await watched.page.goto(url);
    const cdp = await watched.page.context().newCDPSession(watched.page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate });
    process.stderr.write(`fixed loop, ${rate}x ...\n`);
    rows.push({ rate, ...await watched.page.evaluate(timeWorker, { width: kWidth, height: kHeight, steps: 100 }) });
    if (watched.problems.length) console.log(watched.problems.join('\n'));
    await watched.close();
  }
  return rows;
}

const server = await serveSite({
  '/bench.html': '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,"><body style="margin: 0">',
});
for (const gpuCompositing of [true, false]) {
  const browser = await launchBrowser({ gpuCompositing });
  const table = await pathTable(browser, `${server.url}bench.html`);
  await browser.close();
  console.log(`composited ${gpuCompositing ? 'on the GPU process' : 'in software'}, WebGL2 on SwiftShader`);
  console.log('layout          CPU  runs             main thread a step  steps a second  in callbacks  in all tasks  GPU a step');
  for (const row of table) {
    const gpu = row.gpuMs === null ? 'not given' : `${row.gpuMs.toFixed(3)} ms`;
    console.log(`${row.name.padEnd(15)} ${`${row.rate}x`.padEnd(4)} ${row.running.padEnd(16)} ` +
                `${`${row.mainPerStep.toFixed(3)} ms`.padEnd(19)} ${row.stepsPerSecond.toFixed(0).padEnd(15)} ` +
                `${`${(100 * row.busy).toFixed(0)}%`.padEnd(13)} ${`${(100 * row.allTasks).toFixed(0)}%`.padEnd(13)} ${gpu}`);
  }
  for (const [name] of kLayouts) {
    for (const rate of [1, 4]) {
      const [gpu, worker, main] = kPaths.map(({ path }) => table.find((row) => row.name === name && row.rate === rate && row.path === path));
      console.log(`${name} at ${rate}x: main thread a step, webgl2 / main ${(gpu.mainPerStep / main.mainPerStep).toFixed(3)}, ` +
                  `worker / main ${(worker.mainPerStep / main.mainPerStep).toFixed(3)}`);
    }
  }
  console.log();
}
const browser = await launchBrowser();
const [one, four] = await workerTable(browser, `${server.url}bench.html`);
const reached = four.loopMs / one.loopMs > 2;
console.log(`fixed loop: main thread ${one.mainLoopMs.toFixed(1)} ms at 1x, ${four.mainLoopMs.toFixed(1)} ms at 4x; ` +
            `worker ${one.loopMs.toFixed(1)} ms at 1x, ${four.loopMs.toFixed(1)} ms at 4x: throttling ` +
            `${reached ? 'reached' : 'did not reach'} the worker`);
console.log(`worker's own time a ${kWidth}x${kHeight} step (simd, median): ${one.stepMs.toFixed(3)} ms at 1x` +
            (reached ? `, ${four.stepMs.toFixed(3)} ms at 4x` : ''));
console.log();
const watched = await watchedPage(browser, { viewport: { width: 1400, height: 900 }, deviceScaleFactor: 1 });
await watched.page.addInitScript({ content: `${kNoWorker}\n${kDrivenClock}\nwindow.photo = ${photo};` });
await watched.page.goto(`${server.url}bench.html`);
const web = await watched.page.evaluate(timeElement, {
  width: kWidth, height: kHeight, warmUp: kWarmUpSteps, batches: kBatches, batchSteps: kBatchSteps,
});
await browser.close();
await server.close();
const native = nativeNsPerPixel();

console.log(`element over a ${kWidth}x${kHeight} photo, ${web.cells} cells, devicePixelRatio ${web.ratio}, simd kernel`);
console.log(`  element step (rain, draw, put on canvas)  ${web.step.toFixed(3)} ms of each 10 ms`);
console.log(`  draw() alone (simd kernel)                ${web.draw.toFixed(3)} ms`);
console.log(`  setPicture of one frame                   ${web.setPicture.toFixed(3)} ms`);
for (const [kernel, ns] of Object.entries(native)) {
  const ms = ns * kWidth * kHeight / 1e6;
  console.log(`  native ${kernel.padEnd(7)} frame, 1 thread       ${ms.toFixed(3)} ms   element step / native ${(web.step / ms).toFixed(2)}`);
}
if (watched.problems.length) console.log(watched.problems.join('\n'));
