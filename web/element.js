// element.js: <pondrel-water>, a picture under moving water in one tag.
//
//   <script type="module" src="element.js"></script>
//   <pondrel-water src="harbour.jpg" alt="The harbour at dusk"></pondrel-water>
//
// or around a picture already on the page, which it then shows under water
// (the wrapped element itself is not shown):
//
//   <pondrel-water><img src="harbour.jpg" alt="The harbour at dusk"></pondrel-water>
//   <pondrel-water><picture>...<img src="harbour.jpg" alt="..."></picture></pondrel-water>
//   <pondrel-water><video src="clip.mp4" autoplay muted loop></video></pondrel-water>
//   <pondrel-water><canvas width="400" height="300"></canvas></pondrel-water>
//
// Importing this module defines the element where there are custom elements;
// elsewhere (Node, server rendering) it imports without a DOM and defines
// nothing. The water is the engine of pondrel.js (beside this file), with its
// drops-always-show rule on: every drop shows, whichever height plane is
// current.
//
// Kernel: 'webgl2' where the browser has it (see kernelsAvailable in
// pondrel.js), else the first WebAssembly one. All the elements of a page
// share one WebGL2 context, so any number of them run on the GPU (browsers
// keep about 16 contexts a page). When the browser takes that context away
// (a lost context), every element on it goes on within a frame with calm
// water on WebAssembly, over the same picture with the same strength and
// options, after one console warning for the page; the WebAssembly module is
// kept loaded for that. Elements built after the context is restored run on
// the GPU again.
//
// Where it runs (runningOn): 'gpu', webgl2 on the page's shared context; else
// 'worker', the WebAssembly water in one worker for all the page's elements
// (element_worker.js, started once, when the first element needs it), where
// the browser has module workers and transferControlToOffscreen: the worker
// draws each frame into the element's canvas, and the page's main thread is
// left the clock (it decides every step, as here), input, layout and the
// element's API, a few calls a step sent in one message a frame; else
// 'main', the WebAssembly water on the page's main thread. The frames are
// the same on all three. One worker is enough: the elements of a page share
// it as they share the GPU context, and it takes what the main thread would;
// more would only compete with the page and the browser for a phone's few
// cores. A worker that falls more than 50 ms behind the clock holds it back,
// the steps due meanwhile dropped as after a stall, so the water never lags
// the pointer by more. Pictures go to the worker as RGBA bytes, fitted to the
// box on the main thread as for a water there (a video frame too: drawn and
// read back on the main thread, then its bytes given to the worker).
//
// Attributes (each also a property of the same name; a property set writes
// the attribute):
//   src             the picture's URL. Without it, the first <img>, <video> or
//                   <canvas> inside the element, or the <img> of a <picture>
//                   (the source it chose), taken once the element's children
//                   are parsed, and again when they change. A picture from
//                   another site must be sent with CORS headers, or its pixels
//                   cannot be read: a wrapped <img> without a crossorigin
//                   attribute is loaded again with CORS, and the element fires
//                   an error only when that fails too.
//   alt             the text assistive technology reads, and the text shown
//                   when the picture fails. Without it, the wrapped <img>'s alt.
//                   alt="" marks the picture as decoration.
//   strength        a drop's height, a whole number from 201 to 4999; 1200
//                   when absent.
//   drop-radius     (property dropRadius) a drop's radius in CSS pixels, a
//                   whole number from 0 to 64; 8 when absent. The water takes
//                   it in its cells, rounded (the same number while a cell is
//                   a CSS pixel); 0 or 1 cells give the engine's plus of five
//                   cells. With the default strength, one tap on a soft photo
//                   still shows a second later. drop-radius="0"
//                   strength="800" gives the engine's own drop.
//   rain            random drops a second, 0 to 10000 (fractions allowed); 5
//                   when absent, or 0 when the reader prefers reduced motion
//                   (prefers-reduced-motion: reduce): a rain attribute is
//                   then the page's explicit choice and is honoured.
//   paused          (boolean) the water stands still; drops made meanwhile
//                   show when it runs again.
//   kernel          the kernel to run: 'webgl2' or a name of kernelsBuilt.
//                   Absent, the element chooses as above; a kernel this
//                   browser cannot run gets the element's choice, with one
//                   console warning. A change rebuilds the water, calm.
//   noninteractive  (boolean) pointer and touch make no drops and a touch
//                   scrolls the page as over an image. Absent (the default), a
//                   press or a mouse moving over the element drops water; its
//                   CSS touch-action is `pan-y pinch-zoom`: a tap or a sideways
//                   drag drops water, a vertical swipe scrolls the page (after
//                   a drop where it started) and pinch zoom works. A page that
//                   wants every touch on the water sets `touch-action: none`
//                   on the element, which then takes vertical drags too.
//   Values are read as an <img>'s are: "800", " 800", "800px" give 800. A
//   value that cannot be read or is out of range ("abc", "-1") keeps the
//   value in force, with one console warning; removing the attribute gives
//   the default back.
//
// Methods:
//   drop(x, y, { radius, strength })
//                   a drop at (x, y) in the element's CSS pixels from its
//                   top-left corner; ignored outside the picture (in the bars
//                   object-fit leaves, NaN and Infinity too), or before the
//                   picture has loaded. The options, each optional, give this
//                   drop a radius in CSS pixels (0 to 64, whole) or a strength
//                   (201 to 4999, whole) of its own, and are not kept; one out
//                   of range makes the drop ignored. What is not a number
//                   (options that are no object) is a TypeError.
//   pause(), play() set and remove `paused`.
//   calm()          still water over the same picture, shown at the next
//                   step; it takes no step itself.
// Read-only: steps, the steps the water has taken since the element was made
// (counted on every path, a lost context's too); runningKernel, the kernel
// the water runs on, and runningOn, where ('gpu', 'worker' or 'main'; both
// '' before it is built).
//
// Events: `load` once the picture is under water and shown (again after a new
// src); `error`, an ErrorEvent whose message is one sentence, when the
// picture cannot be loaded or read (a wrapped <video> whose src or every
// <source> failed included), when src is empty, and when there is neither a
// src nor a picture inside. The alt text is then shown in its place.
//
// Size: like an <img>. The element takes the box its CSS gives it (width,
// height, max-width: 100%, ...); with no size given, the picture's natural
// size in CSS pixels, and with only one of them, the picture's aspect ratio.
// The picture fills the box as the element's CSS object-fit says: fill (the
// default, as for an <img>), contain, cover, none or scale-down, centred.
// The water covers the part of the box the picture covers; the bars the
// picture leaves are transparent (the page shows through) and take no drops
// and no rain.
//
// Resolution: one cell of water per CSS pixel of the picture's part of the
// box, so rings keep their size in CSS pixels on every screen, but at most
// PondrelWater.pixelBudget cells (1280 x 720): a larger box gets water of
// that many cells, scaled up to the box. Each cell is k x k device pixels,
// and the canvas k times the cells each way (the picture drawn at that size,
// the ripples moving it k pixels a step: see the scale option of createWater),
// so the picture is as sharp as in an <img>. k is round(devicePixelRatio), at
// most 3, lowered while the frame would have more device pixels than the
// kernel's budget (PondrelWater.devicePixelBudget, 3840 x 2160, on webgl2: a
// 1280 x 720 water at k = 3; a quarter of it, 1920 x 1080, on WebAssembly,
// which renders every step's device pixels on the CPU), or, on webgl2, a side
// longer than the GPU's MAX_TEXTURE_SIZE. The water's border cells, which the
// engine leaves black, show the picture as still water does. When the box
// changes size (a phone's address bar hiding, a video of another
// resolution), the water keeps its ripples: it is cropped or padded with still
// water, and moves with the picture's top-left corner (half the change, for a
// centred object-fit), cell for cell (see Water.resize in pondrel.js), at the
// same k; a box that needs another k, or a change of devicePixelRatio that
// does (the window moved to another screen, the page zoomed), gets new, calm
// water, as a new picture does.
//
// Time: the water advances 100 steps a second whatever the display's refresh
// rate, on requestAnimationFrame with a fixed 10 ms step; after a stall it
// catches up 4 steps at most and drops the rest. It computes nothing while
// off-screen, in a hidden tab, paused, in a box of no width or height (the
// water is kept), clipped away entirely (in a parent of height 0 and overflow:
// hidden), or under visibility: hidden or opacity: 0 of its own or a parent's
// (checked each frame); it resumes where it was, without a burst. A wrapped <video> (or one showing a
// webcam's srcObject) puts each new frame under the water, found with
// requestVideoFrameCallback where the browser has it, otherwise by its
// currentTime. A wrapped <canvas> is read when the water is built.
//
// Memory: the element's engine is freed when the element leaves the page and
// built anew when it comes back.
import { createWater, kernelsAvailable } from './pondrel.js';
import { largestSide } from './webgl2_water.js';

const kStepMs = 10;
const kMostCatchUpSteps = 4;
const kDefaultStrength = 1200;
const kDefaultDropRadius = 8;  // CSS pixels
const kMostDropRadius = 64;  // CSS pixels, and the water's most in cells
const kDefaultRain = 5;
const kMostRain = 10000;
// Cells of water, one a CSS pixel at most.
const kPixelBudget = 1280 * 720;
// Device pixels of the frame, k * k a cell: on the GPU all of the cells at
// the largest scale; on WebAssembly, which renders every device pixel of
// every step on the CPU (some 2 to 3 ms a megapixel on a server core), a
// quarter of that.
const kDevicePixelBudget = 3840 * 2160;
const kWasmDevicePixelBudget = kDevicePixelBudget / 4;
const kMostScale = 3;
const kAttributes = ['src', 'alt', 'strength', 'drop-radius', 'rain', 'paused', 'noninteractive', 'kernel'];

// A worker's water that has not answered for longer than this holds the
// element's clock back: the steps due meanwhile are dropped, as after a
// stall, so that the water never lags behind the pointer by more.
const kMostWorkerLagMs = 50;

// The GPU context lost since an element last built water on it was
// reported; each loss is reported once.
let lossReported = false;
// A water of one pixel made once a page on the first WebAssembly kernel,
// where WebAssembly water runs (the worker, or this thread), so that its
// module is loaded before a lost context needs it.
let wasmLoaded = null;
function loadWasm(kernel) {
  const pixel = () => new ImageData(1, 1);
  wasmLoaded ??= startWorker()
    .then((worker) => (worker ? WorkerWater.create(worker, pixel(), kernel, 1, new OffscreenCanvas(1, 1))
                              : createWater(pixel(), { kernel })))
    .then((water) => water.free());
  return wasmLoaded;
}

// The page's worker for WebAssembly water (element_worker.js), started on
// first need, once: resolves to it, or to null where this browser cannot
// run it (no Worker, no transferControlToOffscreen, no module workers), and
// the water then runs on this thread.
let pageWorker = null;
function startWorker() {
  pageWorker ??= new Promise((resolve) => {
    if (typeof Worker !== 'function' ||
        typeof HTMLCanvasElement.prototype.transferControlToOffscreen !== 'function') {
      resolve(null);
      return;
    }
    let worker;
    try {
      // The pattern bundlers follow to bundle a worker.
      worker = new Worker(new URL('./element_worker.js', import.meta.url), { type: 'module' });
    } catch {
      resolve(null);  // a browser without module workers may throw here ...
      return;
    }
    worker.addEventListener('error', () => resolve(null), { once: true });  // ... or fail to load it
    worker.addEventListener('message', ({ data }) => {
      if ('ready' in data) resolve(data.ready ? worker : null);
      else WorkerWater.answer(data);
    });
  });
  return pageWorker;
}

// A water in the page's worker, with the calls of a Water (pondrel.js) that
// the element makes: they are sent in order, in one message while the
// worker runs the last (see element_worker.js). Pictures are ImageData,
// whose bytes go to the worker (the ImageData is then empty).
class WorkerWater {
  static #ids = 0;
  static #answers = new Map();  // water id -> what takes the worker's answers

  static answer(data) { WorkerWater.#answers.get(data.id)?.(data); }

  // Resolves to a water over `pixels` on the WebAssembly kernel `kernel` at
  // `scale` device pixels a cell, shown on `canvas`, an OffscreenCanvas (an
  // element's, whose control was transferred), once the worker has put its
  // first frame there.
  static create(worker, pixels, kernel, scale, canvas) {
    const id = ++WorkerWater.#ids;
    return new Promise((resolve, reject) => {
      WorkerWater.#answers.set(id, (data) => {
        if (data.error) {
          WorkerWater.#answers.delete(id);
          reject(new Error(data.error));
        } else {
          resolve(new WorkerWater(worker, id, data.created, scale, pixels));
        }
      });
      worker.postMessage({ id, create: kernel, scale, canvas, picture: pixels }, [canvas, pixels.data.buffer]);
    });
  }

  #worker;
  #id;
  #calls = [];
  #transfers = [];
  #sending = false;  // a send is due at the end of this task
  #inFlight = false;
  #sentAt = 0;
  #inspections = [];  // resolve functions, in the order asked
  onError = null;  // called with the sentence of a call that threw in the worker

  constructor(worker, id, kernel, scale, pixels) {
    this.#worker = worker;
    this.#id = id;
    this.kernel = kernel;
    this.scale = scale;
    this.#sizeTo(pixels);
    WorkerWater.#answers.set(id, (data) => this.#answered(data));
  }

  // The sizes of a water over `pixels` at this scale, as the worker's has.
  #sizeTo({ width, height }) {
    [this.frameWidth, this.frameHeight] = [width, height];
    [this.width, this.height] = [width / this.scale, height / this.scale];
  }

  get lost() { return false; }
  // The worker has not answered the last calls for too long.
  get behind() { return this.#inFlight && Date.now() - this.#sentAt > kMostWorkerLagMs; }

  set strength(value) { this.#call(['set', 'strength', value]); }
  set dropsAlwaysShow(on) { this.#call(['set', 'dropsAlwaysShow', on]); }
  set dropRadius(cells) { this.#call(['set', 'dropRadius', cells]); }
  drop(x, y, options) { this.#call(['drop', x, y, options]); }
  // A step; `shown`: its frame goes onto the canvas.
  draw(shown) { this.#call(['draw', shown]); }
  calm() { this.#call(['calm']); }
  setPicture(pixels) { this.#call(['setPicture', pixels], pixels.data.buffer); }
  resize(pixels, offsetX, offsetY) {
    this.#sizeTo(pixels);
    this.#call(['resize', pixels, offsetX, offsetY], pixels.data.buffer);
  }

  // What the canvas shows once the calls made so far have run, and how many
  // waters the worker holds: see inspectWorker.
  inspect() {
    return new Promise((resolve) => {
      this.#inspections.push(resolve);
      this.#call(['inspect']);
    });
  }

  free() {
    WorkerWater.#answers.delete(this.#id);
    this.#worker.postMessage({ id: this.#id, free: true });
  }

  #call(call, transfer) {
    this.#calls.push(call);
    if (transfer) this.#transfers.push(transfer);
    if (this.#sending) return;
    this.#sending = true;
    queueMicrotask(() => {
      this.#sending = false;
      this.#send();
    });
  }

  #send() {
    if (this.#inFlight || this.#calls.length === 0) return;
    this.#worker.postMessage({ id: this.#id, calls: this.#calls }, this.#transfers);
    this.#calls = [];
    this.#transfers = [];
    this.#inFlight = true;
    this.#sentAt = Date.now();
  }

  #answered({ error, frame, waters }) {
    this.#inFlight = false;
    if (frame) this.#inspections.shift()({ frame, waters });
    if (error) this.onError?.(error);
    this.#send();
  }
}

// For tests: `element[inspectWorker]()` resolves, once the calls the
// element has made so far have run, to { frame, waters }, an ImageData of
// what its canvas shows and the number of waters the page's worker holds;
// to null when its water does not run in the worker. The page cannot read a
// canvas whose control went to a worker.
export const inspectWorker = Symbol('inspectWorker');

// The rules of HTML for integers and numbers: leading white space, then the
// longest number; anything after it is ignored. NaN when there is none.
const kInteger = /^[\t\n\f\r ]*([+-]?\d+)/;
const kNumber = /^[\t\n\f\r ]*(-?(?:\d+(?:\.\d+)?|\.\d+)(?:[eE][+-]?\d+)?)/;
function parsed(text, pattern) {
  const match = pattern.exec(text);
  return match ? Number(match[1]) : NaN;
}

const kStyle = `
:host { display: inline-block; position: relative; overflow: hidden; vertical-align: baseline;
        touch-action: pan-y pinch-zoom; }
:host([noninteractive]) { touch-action: auto; }
:host([hidden]) { display: none; }
/* The part of the box the picture covers: the water's canvas over the picture,
   the water's outermost cells clipped away (--columns and --rows its cells),
   and a device pixel more (--pixel), for a canvas scaled to a box of a
   fraction of a pixel. Each canvas a layer of its own, so that both snap to
   the same device pixels wherever the box lies. */
.water { position: absolute; }
.water > canvas { position: absolute; inset: 0; width: 100%; height: 100%; display: block; will-change: transform; }
.picture { background: black; }
.water > canvas:not(.picture) {
  clip-path: inset(calc(100% / var(--rows) + var(--pixel)) calc(100% / var(--columns) + var(--pixel)));
}
.size { display: block; height: 0; }
.alt { display: none; }`;

function box(picture) {
  if (picture instanceof HTMLVideoElement) return [picture.videoWidth, picture.videoHeight];
  if (picture instanceof HTMLImageElement) return [picture.naturalWidth, picture.naturalHeight];
  return [picture.width, picture.height];
}

// Where object-fit `fit` puts a picture of `natural` CSS pixels in a box of
// `boxSize`, centred: [x, y, width, height] in CSS pixels from the box's
// top-left corner, maybe beyond the box.
function placed(fit, [naturalWidth, naturalHeight], [boxWidth, boxHeight]) {
  const contain = Math.min(boxWidth / naturalWidth, boxHeight / naturalHeight);
  const scale = {
    contain,
    cover: Math.max(boxWidth / naturalWidth, boxHeight / naturalHeight),
    none: 1,
    'scale-down': Math.min(contain, 1),
  }[fit];
  if (scale === undefined) return [0, 0, boxWidth, boxHeight];
  const [width, height] = [naturalWidth * scale, naturalHeight * scale];
  return [(boxWidth - width) / 2, (boxHeight - height) / 2, width, height];
}

// The cells of water for an area of width x height CSS pixels: one a CSS
// pixel, within the budget.
function cellsOf(width, height) {
  let columns = Math.round(width);
  let rows = Math.round(height);
  if (columns * rows > kPixelBudget) {
    const shrink = Math.sqrt(kPixelBudget / (columns * rows));
    columns = Math.floor(columns * shrink);
    rows = Math.floor(rows * shrink);
  }
  return [columns, rows];
}

// The device pixels a cell takes each way on `kernel` for water of
// columns x rows cells: round(devicePixelRatio), at most kMostScale, lowered
// until the frame is within the kernel's budget of device pixels and, on the
// GPU, its sides within MAX_TEXTURE_SIZE.
function scaleFor(kernel, [columns, rows]) {
  const gpu = kernel === 'webgl2';
  const budget = gpu ? kDevicePixelBudget : kWasmDevicePixelBudget;
  const side = gpu ? largestSide() : Infinity;
  let scale = Math.min(kMostScale, Math.max(1, Math.round(globalThis.devicePixelRatio ?? 1)));
  while (scale > 1 && (scale * scale * columns * rows > budget || scale * Math.max(columns, rows) > side)) --scale;
  return scale;
}

// Whether the pixels of `image`, which has loaded, may be read: not those of
// another site's picture loaded without CORS.
function readable(image) {
  const context = new OffscreenCanvas(1, 1).getContext('2d');
  context.drawImage(image, 0, 0, 1, 1);
  try {
    context.getImageData(0, 0, 1, 1);
    return true;
  } catch {
    return false;
  }
}

// Resolves once `video` has a frame to show; rejects, naming what it was
// given, once it cannot have one: its src failed (before or after this is
// called), or its last <source> did.
function videoLoaded(video) {
  if (video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) return Promise.resolve();
  const sources = () => [...video.children].filter((child) => child instanceof HTMLSourceElement);
  const name = video.getAttribute('src') ??
    (sources().map((source) => source.getAttribute('src')).join(', ') || 'with no source');
  const failed = new Error(`The video ${name} could not be loaded.`);
  if (video.error) return Promise.reject(failed);
  return new Promise((resolve, reject) => {
    const loaded = () => {
      video.removeEventListener('error', error, true);
      resolve();
    };
    // A <source>'s error does not bubble: caught on its way down.
    const error = (event) => {
      if (event.target !== video && event.target !== sources().at(-1)) return;
      video.removeEventListener('loadeddata', loaded);
      video.removeEventListener('error', error, true);
      reject(failed);
    };
    video.addEventListener('loadeddata', loaded, { once: true });
    video.addEventListener('error', error, true);
    // Sources that all failed before now leave the video waiting for another:
    // trying them again fires their errors once more.
    if (video.networkState === HTMLMediaElement.NETWORK_NO_SOURCE && sources().length > 0 &&
        !video.hasAttribute('src') && !video.srcObject) {
      video.load();
    }
  });
}

// What `fit` shows, to put under the water.
function pixelsOf(fit) {
  try {
    return fit.getImageData(0, 0, fit.canvas.width, fit.canvas.height);
  } catch {
    throw new Error('The picture comes from another site that does not let this page read its pixels (CORS).');
  }
}

function isRadius(pixels) {
  return Number.isInteger(pixels) && pixels >= 0 && pixels <= kMostDropRadius;
}

function loadImage(url, crossOrigin) {
  const image = new Image();
  if (crossOrigin) image.crossOrigin = 'anonymous';
  image.src = url;
  return image.decode().then(() => image);
}

// Where there is no DOM (Node, a server rendering the page), the class stands
// on an empty one, so that importing this file does not throw, and no element
// is defined.
export class PondrelWater extends (globalThis.HTMLElement ?? class {}) {
  static get observedAttributes() { return kAttributes; }
  static get pixelBudget() { return kPixelBudget; }
  static get devicePixelBudget() { return kDevicePixelBudget; }

  #internals = this.attachInternals();
  #canvas;  // the water's frames
  #area;  // the part of the box the picture covers: #fit's canvas, and #canvas over it
  #target = null;  // the canvas's context: 2D, or bitmaprenderer for webgl2
  #kernelWarned = null;  // the kernel attribute last warned about
  #leavingGpu = false;
  #alt;
  #size;

  #strength = kDefaultStrength;
  #dropRadius = kDefaultDropRadius;  // CSS pixels
  #rain = null;  // null: the default
  #picture = null;  // an <img>, <video> or <canvas> that has loaded
  #loading = 0;  // which load is the latest
  #water = null;
  #building = 0;  // which build is the latest
  #fit = null;  // the picture fitted to the water, in a canvas under its frames
  #layout = null;  // the water's layout (see #measure), as #fit has it
  #boxSize = [0, 0];  // CSS pixels
  #steps = 0;
  #rainDue = 0;
  #loadDue = false;

  #onScreen = false;
  #frameRequest = 0;
  #lastTime = null;
  #backlog = 0;
  #videoFrameDue = false;
  #videoFrameRequest = 0;
  #videoTime = -1;
  #pointerDown = false;

  #resizes = new ResizeObserver((entries) => {
    const { width, height } = entries[entries.length - 1].contentRect;
    this.#boxSize = [width, height];
    this.#build();
  });
  // A box clipped away entirely (inside a parent of height 0) still counts
  // as intersecting, at a ratio of 0: the second threshold reports it.
  #intersections = new IntersectionObserver((entries) => {
    const entry = entries[entries.length - 1];
    this.#onScreen = entry.isIntersecting && entry.intersectionRatio > 0;
    this.#run();
  }, { threshold: [0, 0.001] });
  // A child put in or taken out is the picture to wrap, without src.
  #children = new MutationObserver(() => {
    if (!this.hasAttribute('src') && this.#wrapped() !== this.#wrapping) this.#load();
  });
  #wrapping = null;  // the wrapped element being loaded or shown
  #visibility = () => this.#run();
  // The screen's density, watched: another (the window on another screen,
  // the page zoomed) may take another scale.
  #density = null;
  #densityChange = () => {
    this.#watchDensity();
    this.#build();
  };
  #videoResize = () => {
    this.#showSize();
    this.#build();
  };

  constructor() {
    super();
    const shadow = this.attachShadow({ mode: 'open' });
    shadow.innerHTML = `<style>${kStyle}</style><style></style><div class="size"></div>` +
                       '<div class="water"><canvas class="picture"></canvas><canvas></canvas></div>' +
                       '<span class="alt" part="alt"></span>';
    this.#size = shadow.querySelectorAll('style')[1];
    this.#area = shadow.querySelector('.water');
    this.#canvas = this.#area.lastChild;
    this.#alt = shadow.querySelector('.alt');
    this.#internals.role = 'img';
    this.addEventListener('pointerdown', (event) => {
      if (this.noninteractive) return;
      this.#pointerDown = true;
      this.setPointerCapture(event.pointerId);
      this.#dropAt(event);
    });
    this.addEventListener('pointermove', (event) => {
      if (!this.noninteractive && (this.#pointerDown || event.pointerType === 'mouse')) this.#dropAt(event);
    });
    for (const end of ['pointerup', 'pointercancel']) {
      this.addEventListener(end, () => { this.#pointerDown = false; });
    }
  }

  connectedCallback() {
    this.#resizes.observe(this);
    this.#intersections.observe(this);
    this.#children.observe(this, { childList: true, subtree: true });
    document.addEventListener('visibilitychange', this.#visibility);
    this.#watchDensity();
    this.#describe();
    if (this.#picture) this.#watchVideo();
    else this.#load();
  }

  disconnectedCallback() {
    this.#resizes.disconnect();
    this.#intersections.disconnect();
    this.#children.disconnect();
    document.removeEventListener('visibilitychange', this.#visibility);
    this.#density.removeEventListener('change', this.#densityChange);
    this.#onScreen = false;
    this.#run();
    this.#unwatchVideo();
    ++this.#building;
    this.#water?.free();
    this.#water = null;
  }

  attributeChangedCallback(name, old, value) {
    if (name === 'strength') {
      const strength = value === null ? kDefaultStrength
        : this.#read(name, value, kInteger, (n) => Number.isInteger(n) && n > 200 && n < 5000,
                     'a whole number from 201 to 4999', this.#strength);
      this.#strength = strength ?? this.#strength;
      if (this.#water) this.#water.strength = this.#strength;
    } else if (name === 'drop-radius') {
      const radius = value === null ? kDefaultDropRadius
        : this.#read(name, value, kInteger, isRadius,
                     `a whole number of CSS pixels from 0 to ${kMostDropRadius}`, this.#dropRadius);
      this.#dropRadius = radius ?? this.#dropRadius;
      if (this.#water) this.#water.dropRadius = this.#inCells(this.#dropRadius);
    } else if (name === 'rain') {
      const rain = value === null ? null
        : this.#read(name, value, kNumber, (n) => n >= 0 && n <= kMostRain,
                     `a number of drops a second from 0 to ${kMostRain}`, this.rain);
      if (rain !== undefined) this.#rain = rain;
    } else if (name === 'paused') {
      this.#run();
    } else if (name === 'alt') {
      this.#describe();
    } else if (name === 'kernel' && old !== value) {
      this.#build(true);
    } else if (name === 'src' && old !== value) {
      if (this.isConnected) this.#load();
      else this.#picture = null;  // loaded when it is put on the page
    }
  }

  #watchDensity() {
    this.#density?.removeEventListener('change', this.#densityChange);
    this.#density = matchMedia(`(resolution: ${devicePixelRatio}dppx)`);
    this.#density.addEventListener('change', this.#densityChange);
  }

  // The number an attribute's value gives, or undefined after a warning that
  // `kept` stays.
  #read(name, value, pattern, valid, what, kept) {
    const number = parsed(value, pattern);
    if (valid(number)) return number;
    console.warn(`<pondrel-water> ${name}="${value}" is not ${what}: it keeps ${kept}.`);
    return undefined;
  }

  get src() {
    const src = this.getAttribute('src');
    return src === null ? '' : new URL(src, document.baseURI).href;
  }
  set src(value) { this.setAttribute('src', value); }
  get alt() { return this.getAttribute('alt') ?? this.#wrapped()?.getAttribute('alt') ?? ''; }
  set alt(value) { this.setAttribute('alt', value); }
  get strength() { return this.#strength; }
  set strength(value) { this.setAttribute('strength', String(value)); }
  get dropRadius() { return this.#dropRadius; }
  set dropRadius(value) { this.setAttribute('drop-radius', String(value)); }
  get rain() {
    if (this.#rain !== null) return this.#rain;
    return matchMedia('(prefers-reduced-motion: reduce)').matches ? 0 : kDefaultRain;
  }
  set rain(value) { this.setAttribute('rain', String(value)); }
  get paused() { return this.hasAttribute('paused'); }
  set paused(on) { this.toggleAttribute('paused', Boolean(on)); }
  get noninteractive() { return this.hasAttribute('noninteractive'); }
  set noninteractive(on) { this.toggleAttribute('noninteractive', Boolean(on)); }
  get kernel() { return this.getAttribute('kernel') ?? ''; }
  set kernel(value) { this.setAttribute('kernel', value); }
  get runningKernel() { return this.#water?.kernel ?? ''; }
  get runningOn() {
    if (!this.#water) return '';
    if (this.#water instanceof WorkerWater) return 'worker';
    return this.#water.kernel === 'webgl2' ? 'gpu' : 'main';
  }
  get steps() { return this.#steps; }

  pause() { this.paused = true; }
  play() { this.paused = false; }

  drop(x, y, options) {
    for (const [value, name] of [[x, 'x'], [y, 'y']]) {
      if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${typeof value}.`);
    }
    if (options !== undefined && options !== null && typeof options !== 'object') {
      throw new TypeError(`drop takes its options as { radius, strength }, not as a ${typeof options}.`);
    }
    const { radius = this.#dropRadius, strength = this.#strength } = options ?? {};
    for (const [value, name] of [[radius, 'radius'], [strength, 'strength']]) {
      if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${typeof value}.`);
    }
    if (!this.#water || !isRadius(radius)) return;
    const [left, top, width, height] = this.#layout.area;
    this.#dropOn(x - left, y - top, width, height, { radius: this.#inCells(radius), strength });
  }

  calm() {
    if (!this.#water || this.#water.lost) return;
    this.#water.calm();
  }

  [inspectWorker]() {
    return this.#water instanceof WorkerWater ? this.#water.inspect() : Promise.resolve(null);
  }

  #dropAt(event) {
    const area = this.#area.getBoundingClientRect();
    if (this.#water) this.#dropOn(event.clientX - area.left, event.clientY - area.top, area.width, area.height);
  }

  // A drop at (x, y) CSS pixels from the top-left corner of the picture's
  // area, width x height; none outside it (NaN too), in the bars that
  // object-fit leaves.
  #dropOn(x, y, width, height, options) {
    if (!(x >= 0 && y >= 0 && x < width && y < height)) return;
    this.#water.drop(x * this.#water.width / width, y * this.#water.height / height, options);
  }

  // A length of `pixels` CSS pixels in whole cells of the water.
  #inCells(pixels) {
    return Math.round(pixels * this.#water.width / this.#layout.area[2]);
  }

  // The picture inside: the first <img>, <video> or <canvas>, or the <img>
  // of the first <picture>, the one it shows.
  #wrapped() {
    const child = [...this.children].find((element) => ['IMG', 'PICTURE', 'VIDEO', 'CANVAS'].includes(element.tagName));
    return (child?.tagName === 'PICTURE' ? child.querySelector('img') : child) ?? null;
  }

  #describe() {
    const alt = this.alt;
    this.#internals.role = alt === '' && (this.hasAttribute('alt') || this.#wrapped()?.hasAttribute('alt'))
      ? 'presentation' : 'img';
    this.#internals.ariaLabel = alt;
    this.#alt.textContent = alt;
  }

  // Loads the picture of src, or waits for the wrapped one, then builds.
  async #load() {
    const loading = ++this.#loading;
    this.#unwatchVideo();
    this.#picture = null;
    ++this.#building;
    this.#water?.free();
    this.#water = null;
    this.#showBroken(false);
    let picture;
    try {
      picture = await this.#loaded();
    } catch (error) {
      if (loading === this.#loading) this.#fail(error.message);
      return;
    }
    if (loading !== this.#loading || !picture) return;
    this.#picture = picture;
    this.#loadDue = true;
    this.#showSize();
    this.#watchVideo();
    this.#build();
  }

  async #loaded() {
    const src = this.getAttribute('src');
    this.#wrapping = null;
    if (src === '') throw new Error('The src attribute is empty: give it the URL of a picture.');
    if (src !== null) {
      const url = new URL(src, document.baseURI);
      const foreign = url.origin !== location.origin;
      try {
        return await loadImage(url.href, foreign);
      } catch {
        // Loaded without CORS, a picture of another site whose pixels this page may not read.
        const readable = !foreign || await loadImage(url.href, false).then(() => false, () => true);
        throw new Error(readable ? `The picture ${src} could not be loaded.`
          : `The picture ${src} comes from another site that does not let this page read its pixels: ` +
            'its server must send CORS headers (Access-Control-Allow-Origin).');
      }
    }
    // The parser puts the children in after the element.
    if (!this.#wrapped() && document.readyState === 'loading') {
      await new Promise((resolve) => document.addEventListener('DOMContentLoaded', resolve, { once: true }));
    }
    const wrapped = this.#wrapped();
    this.#wrapping = wrapped;
    if (!wrapped) {
      throw new Error('There is no picture to show: give the element a src, or put an <img>, <picture>, ' +
                      '<video> or <canvas> inside it.');
    }
    if (wrapped instanceof HTMLImageElement) return this.#readableImage(wrapped);
    if (wrapped instanceof HTMLVideoElement) await videoLoaded(wrapped);
    return wrapped;
  }

  // A wrapped <img> once it has loaded, or the same picture loaded again with
  // CORS when the page may not read the pixels of the one it has.
  async #readableImage(image) {
    try {
      await image.decode();
    } catch {
      throw new Error(`The picture ${image.getAttribute('src') || image.currentSrc} could not be loaded.`);
    }
    if (readable(image)) return image;
    try {
      return await loadImage(image.currentSrc, true);
    } catch {
      throw new Error(`The picture ${image.currentSrc} comes from another site that does not let this page ` +
                      'read its pixels: its server must send CORS headers (Access-Control-Allow-Origin), ' +
                      'and the <img> needs a crossorigin attribute.');
    }
  }

  #fail(message) {
    this.#showBroken(true);
    this.dispatchEvent(new ErrorEvent('error', { message }));
  }

  #showBroken(broken) {
    this.#area.hidden = broken;
    this.#alt.style.display = broken ? 'inline' : '';
    if (broken) this.#size.textContent = '';
  }

  // The picture's natural size, for a box CSS leaves to it, as an <img> has.
  #showSize() {
    const [width, height] = box(this.#picture);
    this.#size.textContent = width && height
      ? `:host { aspect-ratio: ${width} / ${height}; } .size { width: ${width}px; }` : '';
  }

  // The water's layout for the box: `area`, the part of the box the picture
  // covers as object-fit puts it, [x, y, width, height] in CSS pixels (the
  // rest of the box is bars, and shows the page); `picture`, where the whole
  // picture goes, the same way; `cells`, [columns, rows] of the water over the
  // area.
  #measure() {
    const [boxWidth, boxHeight] = this.#boxSize;
    const picture = placed(getComputedStyle(this).objectFit, box(this.#picture), this.#boxSize);
    const [x, y] = [Math.max(picture[0], 0), Math.max(picture[1], 0)];
    const width = Math.max(Math.min(picture[0] + picture[2], boxWidth) - x, 0);
    const height = Math.max(Math.min(picture[1] + picture[3], boxHeight) - y, 0);
    return { area: [x, y, width, height], picture, cells: cellsOf(width, height) };
  }

  // Water for the box over the picture: a new one for a new picture (and,
  // `anew`, for another kernel), the same water resized for a box of another
  // size at the same scale. An empty box keeps it.
  async #build(anew = false) {
    this.#run();
    if (!this.#picture || !this.isConnected) return;
    const layout = this.#measure();
    const [columns, rows] = layout.cells;
    if (columns < 1 || rows < 1) return;
    const kept = anew ? null : this.#water;
    const resizable = kept && kept.scale === scaleFor(kept.kernel, layout.cells);
    if (resizable && layout.area.join() === this.#layout.area.join() &&
        layout.picture.join() === this.#layout.picture.join()) return;
    const building = ++this.#building;
    let water;
    let canvas;
    let fit;
    try {
      if (resizable) {
        // The water moves with the picture's corner: the canvas takes the new
        // size at the next frame drawn, and shows the last one meanwhile.
        fit = this.#fitted(layout, kept.scale);
        const [[x, y], [oldX, oldY]] = [this.#corner(layout), this.#corner(this.#layout)];
        kept.resize(pixelsOf(fit),
                    Math.round(x) - Math.round(oldX), Math.round(y) - Math.round(oldY));
        this.#show(fit, layout);
        kept.dropRadius = this.#inCells(this.#dropRadius);
        this.#run();
        return;
      }
      const kernel = await this.#chosenKernel();
      if (building !== this.#building) return;
      fit = this.#fitted(layout, scaleFor(kernel, layout.cells));
      [water, canvas] = await this.#newWater(pixelsOf(fit), kernel, fit.canvas.width / columns);
      if (water.kernel === 'webgl2') await loadWasm((await kernelsAvailable())[0]);
    } catch (error) {
      if (building === this.#building) this.#fail(error.message);
      return;
    }
    if (building !== this.#building) {
      water.free();
      return;
    }
    if (water.kernel === 'webgl2') lossReported = false;
    await this.#adopt(water, building, canvas, fit, layout);
    this.#run();
    if (this.#loadDue) {
      this.#loadDue = false;
      this.dispatchEvent(new Event('load'));
    }
  }

  // Where the picture's top-left corner is in the water of `layout`, in cells.
  #corner({ area, picture, cells }) {
    return [(picture[0] - area[0]) * cells[0] / area[2], (picture[1] - area[1]) * cells[1] / area[3]];
  }

  // The kernel attribute's, if this browser runs it; else webgl2 where it
  // runs, else the first WebAssembly kernel.
  async #chosenKernel() {
    const available = await kernelsAvailable();
    const asked = this.getAttribute('kernel');
    const chosen = available.includes('webgl2') ? 'webgl2' : available[0];
    if (asked === null || available.includes(asked)) return asked ?? chosen;
    if (this.#kernelWarned !== asked) {
      this.#kernelWarned = asked;
      console.warn(`<pondrel-water> kernel="${asked}" is not one this browser runs (${available.join(', ')}): ` +
                   `it runs ${chosen}.`);
    }
    return chosen;
  }

  // New water over `picture` (an ImageData, given away) on `kernel` at
  // `scale`: a WebAssembly kernel's in the page's worker where there is one,
  // with the canvas it shows on, new; else on this thread (the canvas null).
  async #newWater(picture, kernel, scale) {
    const worker = kernel === 'webgl2' ? null : await startWorker();
    if (!worker) return [await createWater(picture, { kernel, scale }), null];
    const canvas = document.createElement('canvas');
    return [await WorkerWater.create(worker, picture, kernel, scale, canvas.transferControlToOffscreen()), canvas];
  }

  // Makes `water` the element's and shows its first frame over `fit`. A
  // water of the worker comes with its `canvas`, which shows its frames
  // already. Other waters take a canvas with the context their kernel draws
  // on: a canvas keeps the first kind of context it was given (none, once
  // its control went to the worker), so a change of kind takes a new canvas.
  async #adopt(water, building, canvas, fit, layout) {
    const kind = canvas ? null : water.kernel === 'webgl2' ? 'bitmaprenderer' : '2d';
    const first = kind === 'bitmaprenderer' ? await createImageBitmap(water.frame) : null;
    if (building !== this.#building) {
      water.free();
      first?.close();
      return;
    }
    this.#water?.free();
    this.#water = water;
    this.#leavingGpu = false;
    water.dropsAlwaysShow = true;
    water.strength = this.#strength;
    if (canvas) {
      water.onError = (message) => this.#fail(message);
      this.#showCanvas(canvas);
      this.#target = null;
    } else {
      if (!(this.#target instanceof (kind === '2d' ? CanvasRenderingContext2D : ImageBitmapRenderingContext))) {
        this.#showCanvas(document.createElement('canvas'));
        this.#target = this.#canvas.getContext(kind);
      }
      this.#canvas.width = water.frameWidth;
      this.#canvas.height = water.frameHeight;
      if (first) this.#target.transferFromImageBitmap(first);
      else this.#target.putImageData(water.frame, 0, 0);
    }
    this.#show(fit, layout);
    water.dropRadius = this.#inCells(this.#dropRadius);
  }

  #showCanvas(canvas) {
    this.#canvas.replaceWith(canvas);
    this.#canvas = canvas;
  }

  // Puts `fit` under the water's canvas, both over the area of `layout`.
  #show(fit, layout) {
    if (fit !== this.#fit) {
      this.#area.firstChild.replaceWith(fit.canvas);
      this.#fit = fit;
    }
    this.#layout = layout;
    const [x, y, width, height] = layout.area;
    Object.assign(this.#area.style, { left: `${x}px`, top: `${y}px`, width: `${width}px`, height: `${height}px` });
    this.#area.style.setProperty('--columns', layout.cells[0]);
    this.#area.style.setProperty('--rows', layout.cells[1]);
    this.#area.style.setProperty('--pixel', `${1 / devicePixelRatio}px`);
  }

  // The GPU context is lost: calm water on WebAssembly over the last picture,
  // at the scale WebAssembly takes.
  async #leaveGpu() {
    if (this.#leavingGpu) return;
    this.#leavingGpu = true;
    if (!lossReported) {
      lossReported = true;
      console.warn('<pondrel-water> The browser took back the GPU context: the water goes on, calm, on WebAssembly.');
    }
    const building = ++this.#building;
    const layout = this.#layout;
    try {
      const kernel = (await kernelsAvailable())[0];
      const fit = this.#fitted(layout, scaleFor(kernel, layout.cells));
      const [water, canvas] = await this.#newWater(pixelsOf(fit), kernel, fit.canvas.width / layout.cells[0]);
      await this.#adopt(water, building, canvas, fit, layout);
    } catch (error) {
      if (building === this.#building) this.#fail(error.message);
    }
  }

  // A new canvas of the water's frames' size at `scale`, with the picture
  // drawn in it as `layout` places it.
  #fitted(layout, scale) {
    const [columns, rows] = layout.cells;
    const canvas = Object.assign(document.createElement('canvas'),
                                 { className: 'picture', width: scale * columns, height: scale * rows });
    const fit = canvas.getContext('2d', { willReadFrequently: true });
    this.#draw(fit, layout);
    return fit;
  }

  // The picture, as it is now (a video's current frame), into `fit`, as
  // `layout` places it.
  #draw(fit, { area, picture }) {
    const { width, height } = fit.canvas;
    const [across, down] = [width / area[2], height / area[3]];
    fit.clearRect(0, 0, width, height);
    fit.drawImage(this.#picture, (picture[0] - area[0]) * across, (picture[1] - area[1]) * down,
                  picture[2] * across, picture[3] * down);
  }

  #watchVideo() {
    const video = this.#picture;
    if (!(video instanceof HTMLVideoElement)) return;
    video.addEventListener('resize', this.#videoResize);
    if ('requestVideoFrameCallback' in video) {
      const next = () => {
        this.#videoFrameDue = true;
        this.#videoFrameRequest = video.requestVideoFrameCallback(next);
      };
      this.#videoFrameRequest = video.requestVideoFrameCallback(next);
    }
  }

  #unwatchVideo() {
    const video = this.#picture;
    if (!(video instanceof HTMLVideoElement)) return;
    video.removeEventListener('resize', this.#videoResize);
    if (this.#videoFrameRequest) video.cancelVideoFrameCallback(this.#videoFrameRequest);
    this.#videoFrameRequest = 0;
  }

  // Whether a new frame of the video is to go under the water.
  #newVideoFrame() {
    const video = this.#picture;
    if (!(video instanceof HTMLVideoElement)) return false;
    if ('requestVideoFrameCallback' in video) return this.#videoFrameDue;
    return video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA && video.currentTime !== this.#videoTime;
  }

  // Starts or stops the frame loop as the element's state asks.
  #run() {
    const [width, height] = this.#picture ? this.#measure().cells : [0, 0];
    const running = this.#water && this.#onScreen && width > 0 && height > 0 && !this.paused &&
                    document.visibilityState !== 'hidden';
    if (running && !this.#frameRequest) {
      this.#lastTime = null;
      this.#backlog = 0;
      this.#frameRequest = requestAnimationFrame(this.#frame);
    } else if (!running && this.#frameRequest) {
      cancelAnimationFrame(this.#frameRequest);
      this.#frameRequest = 0;
    }
  }

  #frame = (time) => {
    this.#frameRequest = requestAnimationFrame(this.#frame);
    // Under visibility: hidden or opacity: 0, here or in a parent, no step is
    // taken, and the time passed is not made up for.
    if (!this.checkVisibility({ visibilityProperty: true, opacityProperty: true })) {
      this.#lastTime = null;
      this.#backlog = 0;
      return;
    }
    // A worker running late: the steps due are dropped.
    if (this.#water.behind) {
      this.#lastTime = time;
      this.#backlog = 0;
      return;
    }
    this.#backlog += this.#lastTime === null ? 0 : time - this.#lastTime;
    this.#lastTime = time;
    let steps = Math.floor(this.#backlog / kStepMs);
    if (steps > kMostCatchUpSteps) {
      steps = kMostCatchUpSteps;
      this.#backlog = 0;
    } else {
      this.#backlog -= steps * kStepMs;
    }
    if (this.#water.lost) {
      this.#steps += steps;
      this.#leaveGpu();
      steps = 0;
    } else if (steps > 0 && this.#newVideoFrame()) {
      this.#videoFrameDue = false;
      this.#videoTime = this.#picture.currentTime;
      this.#draw(this.#fit, this.#layout);
      this.#water.setPicture(pixelsOf(this.#fit));
    }
    this.#step(steps);
  };

  // `count` steps of the water with the rain, then the frame on the canvas.
  #step(count) {
    if (count === 0) return;
    const water = this.#water;
    const rain = this.rain;
    for (let i = 0; i < count; ++i) {
      for (this.#rainDue += rain * kStepMs / 1000; this.#rainDue >= 1; --this.#rainDue) {
        water.drop(Math.random() * water.width, Math.random() * water.height);
      }
      const last = i === count - 1;
      if (water instanceof WorkerWater) {
        water.draw(last);
        continue;
      }
      // After a resize the canvas takes the water's new size with the frame
      // it shows next.
      if (last && (this.#canvas.width !== water.frameWidth || this.#canvas.height !== water.frameHeight)) {
        [this.#canvas.width, this.#canvas.height] = [water.frameWidth, water.frameHeight];
      }
      water.draw(last ? this.#target : null);
    }
    this.#steps += count;
  }
}

if (globalThis.customElements && !customElements.get('pondrel-water')) {
  customElements.define('pondrel-water', PondrelWater);
}
