// Milliseconds per frame of the web module in headless Chromium, beside the
// native engine's frame_bench in the same sitting, and the ratios web/native.
//
//   node web/bench.mjs        (after scripts/web_build.sh; see the README)
//
// The load is frame_bench's: every frame one drop at a random pixel and three
// along a sweeping path, strength 800, after a warm-up. A web frame is draw():
// the engine's frame and its copy into RGBA bytes for a canvas. Figures are
// medians of batches of frames; compare the ratios, not the times of two runs.
// It says on stderr what it is timing as it goes.
import { frameBenchMedians } from './native_bench.mjs';
import { launchBrowser, serveSite, watchedPage } from './tests/harness.mjs';

const kSizes = [[435, 503], [1920, 1080]];
const kWarmUpFrames = { '435x503': 3000, '1920x1080': 600 };
const kBatches = 15;
const kBatchFrames = { '435x503': 40, '1920x1080': 8 };

// In the page: median milliseconds per frame of one kernel at one size.
async function timeFrames({ width, height, kernel, warmUp, batches, batchFrames }) {
  const { createWater } = await import('/pondrel.js');
  let seed = 12345;
  const random = (n) => {
    seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
    return seed % n;
  };
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      data.set([(x * 255 / width) | 0, (y * 255 / height) | 0, random(64), 255], 4 * (y * width + x));
    }
  }
  const water = await createWater({ width, height, data }, { kernel });
  water.strength = 800;
  let t = 0;
  const frame = () => {
    water.drop(random(width), random(height));
    for (let i = 0; i < 3; ++i) {
      t += 0.004;
      water.drop(Math.trunc(width * (0.5 + 0.45 * Math.sin(3 * t))),
                 Math.trunc(height * (0.5 + 0.45 * Math.sin(2 * t + 1))));
    }
    water.draw();
  };
  for (let i = 0; i < warmUp; ++i) frame();
  const times = [];
  for (let b = 0; b < batches; ++b) {
    const start = performance.now();
    for (let i = 0; i < batchFrames; ++i) frame();
    times.push((performance.now() - start) / batchFrames);
  }
  water.free();
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
}

// Median milliseconds per frame of the native kernels, by 'SIZE KERNEL'.
function nativeMedians() {
  const medians = {};
  for (const [name, ms] of Object.entries(frameBenchMedians('^(435x503|1920x1080)/(plain|vector)/threads:1'))) {
    const [size, kernel] = name.split('/');
    medians[`${size} ${kernel}`] = ms;
  }
  return medians;
}

// Progress goes to stderr, one line a step, so that the table stays alone on stdout.
const kWebKernels = ['simd', 'vector', 'plain'];
const steps = kSizes.length * kWebKernels.length + 1;
let step = 0;
const progress = (what) => console.error(`[${++step}/${steps}] ${what}`);

const server = await serveSite();
const browser = await launchBrowser();
const { page } = await watchedPage(browser);
await page.goto(`${server.url}?rain=0`);
const web = {};
for (const [width, height] of kSizes) {
  const size = `${width}x${height}`;
  for (const kernel of kWebKernels) {
    progress(`web module, ${size}, kernel ${kernel}: ${kWarmUpFrames[size]} frames of warm-up, ` +
             `then ${kBatches} batches of ${kBatchFrames[size]}`);
    web[`${size} ${kernel}`] = await page.evaluate(timeFrames, {
      width, height, kernel, warmUp: kWarmUpFrames[size], batches: kBatches,
      batchFrames: kBatchFrames[size],
    });
  }
}
await browser.close();
await server.close();
progress('native frame_bench, plain and vector kernels, 5 repetitions');
const native = nativeMedians();

console.log('size       web kernel   web ms  native kernel  native ms  web/native');
for (const [width, height] of kSizes) {
  const size = `${width}x${height}`;
  for (const [kernel, nativeKernel] of [['simd', 'vector'], ['vector', 'vector'], ['plain', 'plain']]) {
    const w = web[`${size} ${kernel}`];
    const n = native[`${size} ${nativeKernel}`];
    console.log(`${size.padEnd(10)} ${kernel.padEnd(10)} ${w.toFixed(3).padStart(8)}  ` +
                `${nativeKernel.padEnd(13)} ${n.toFixed(3).padStart(9)}  ${(w / n).toFixed(2).padStart(10)}`);
  }
}
