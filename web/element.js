// element.js: <pondrel-water>, a picture under moving water in one tag.
//
//   <script type="module" src="element.js"></script>
//   <pondrel-water src="harbour.jpg" alt="The harbour at dusk"></pondrel-water>
//
// or around a picture already on the page, which it then shows under water
// (the wrapped element itself is not shown):
//
//   <pondrel-water><img src="harbour.jpg" alt="The harbour at dusk"></pondrel-water>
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
// Attributes (each also a property of the same name; a property set writes
// the attribute):
//   src             the picture's URL. Without it, the first <img>, <video> or
//                   <canvas> inside the element. A picture from another site
//                   must be sent with CORS headers, or its pixels cannot be
//                   read: the element then fires an error.
//   alt             the text assistive technology reads, and the text shown
//                   when the picture fails. Without it, the wrapped <img>'s alt.
//                   alt="" marks the picture as decoration.
//   strength        a drop's height, a whole number from 201 to 4999; 800 when
//                   absent.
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
//                   press or a mouse moving over the element drops water, and
//                   a touch that starts on it drops water instead of scrolling
//                   (pinch zoom still works).
//   Values are read as an <img>'s are: "800", " 800", "800px" give 800. A
//   value that cannot be read or is out of range ("abc", "-1") keeps the
//   value in force, with one console warning; removing the attribute gives
//   the default back.
//
// Methods:
//   drop(x, y)      a drop at (x, y) in the element's CSS pixels from its
//                   top-left corner; ignored outside, or before the picture
//                   has loaded.
//   pause(), play() set and remove `paused`.
//   calm()          still water over the same picture, shown at the next
//                   step; it takes no step itself.
// Read-only: steps, the steps the water has taken since the element was made
// (counted on every path, a lost context's too); runningKernel, the kernel
// the water runs on ('' before it is built).
//
// Events: `load` once the picture is under water and shown (again after a new
// src); `error`, an ErrorEvent whose message is one sentence, when the
// picture cannot be loaded or read. The alt text is then shown in its place.
//
// Size: like an <img>. The element takes the box its CSS gives it (width,
// height, max-width: 100%, ...); with no size given, the picture's natural
// size in CSS pixels, and with only one of them, the picture's aspect ratio.
// The picture fills the box as the element's CSS object-fit says: fill (the
// default, as for an <img>), contain, cover, none or scale-down, centred.
// Parts of the box the picture leaves uncovered are black.
//
// Resolution: one cell of water per CSS pixel of the box, so rings look alike
// on every screen, but at most PondrelWater.pixelBudget cells (1280 x 720):
// a larger box gets water of that many cells, scaled up to the box. When the
// box changes size (or a video its resolution), the water is rebuilt at the
// new size and starts calm.
//
// Time: the water advances 100 steps a second whatever the display's refresh
// rate, on requestAnimationFrame with a fixed 10 ms step; after a stall it
// catches up 4 steps at most and drops the rest. It computes nothing while
// off-screen, in a hidden tab, or paused. A wrapped <video> (or one showing a
// webcam's srcObject) puts each new frame under the water, found with
// requestVideoFrameCallback where the browser has it, otherwise by its
// currentTime. A wrapped <canvas> is read when the water is built.
//
// Memory: the element's engine is freed when the element leaves the page and
// built anew when it comes back.
import { createWater, kernelsAvailable } from './pondrel.js';

const kStepMs = 10;
const kMostCatchUpSteps = 4;
const kDefaultStrength = 800;
const kDefaultRain = 5;
const kMostRain = 10000;
const kPixelBudget = 1280 * 720;
const kAttributes = ['src', 'alt', 'strength', 'rain', 'paused', 'noninteractive', 'kernel'];

// The GPU context lost since an element last built water on it was
// reported; each loss is reported once.
let lossReported = false;
// A water of one pixel made once a page on the first WebAssembly kernel, so
// that its module is loaded before a lost context needs it.
let wasmLoaded = null;
function loadWasm(kernel) {
  wasmLoaded ??= createWater({ width: 1, height: 1, data: new Uint8ClampedArray(4) }, { kernel })
    .then((water) => water.free());
  return wasmLoaded;
}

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
        touch-action: pinch-zoom; }
:host([noninteractive]) { touch-action: auto; }
:host([hidden]) { display: none; }
canvas { position: absolute; inset: 0; width: 100%; height: 100%; display: block; }
.size { display: block; height: 0; }
.alt { display: none; }`;

function box(picture) {
  if (picture instanceof HTMLVideoElement) return [picture.videoWidth, picture.videoHeight];
  if (picture instanceof HTMLImageElement) return [picture.naturalWidth, picture.naturalHeight];
  return [picture.width, picture.height];
}

// Draws `picture` into a width x height context as object-fit `fit` says,
// centred; `cellsPerPixel` turns its natural CSS pixels into cells.
function drawFitted(context, picture, fit, cellsPerPixel) {
  const { width, height } = context.canvas;
  const [naturalWidth, naturalHeight] = box(picture);
  const contain = Math.min(width / naturalWidth, height / naturalHeight);
  const scale = {
    contain,
    cover: Math.max(width / naturalWidth, height / naturalHeight),
    none: cellsPerPixel,
    'scale-down': Math.min(contain, cellsPerPixel),
  }[fit];
  context.clearRect(0, 0, width, height);
  if (scale === undefined) {
    context.drawImage(picture, 0, 0, width, height);
  } else {
    const w = naturalWidth * scale;
    const h = naturalHeight * scale;
    context.drawImage(picture, (width - w) / 2, (height - h) / 2, w, h);
  }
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

  #internals = this.attachInternals();
  #canvas;
  #target = null;  // the canvas's context: 2D, or bitmaprenderer for webgl2
  #kernelWarned = null;  // the kernel attribute last warned about
  #leavingGpu = false;
  #alt;
  #size;

  #strength = kDefaultStrength;
  #rain = null;  // null: the default
  #picture = null;  // an <img>, <video> or <canvas> that has loaded
  #loading = 0;  // which load is the latest
  #water = null;
  #building = 0;  // which build is the latest
  #fit = null;  // the context the picture is fitted into, of the water's size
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
  #intersections = new IntersectionObserver((entries) => {
    this.#onScreen = entries[entries.length - 1].isIntersecting;
    this.#run();
  });
  #visibility = () => this.#run();
  #videoResize = () => this.#showSize();

  constructor() {
    super();
    const shadow = this.attachShadow({ mode: 'open' });
    shadow.innerHTML = `<style>${kStyle}</style><style></style><div class="size"></div>` +
                       '<canvas></canvas><span class="alt" part="alt"></span>';
    this.#size = shadow.querySelectorAll('style')[1];
    this.#canvas = shadow.querySelector('canvas');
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
    document.addEventListener('visibilitychange', this.#visibility);
    this.#describe();
    if (this.#picture) this.#watchVideo();
    else this.#load();
  }

  disconnectedCallback() {
    this.#resizes.disconnect();
    this.#intersections.disconnect();
    document.removeEventListener('visibilitychange', this.#visibility);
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
  get steps() { return this.#steps; }

  pause() { this.paused = true; }
  play() { this.paused = false; }

  drop(x, y) {
    if (!this.#water || typeof x !== 'number' || typeof y !== 'number') return;
    const { clientWidth, clientHeight } = this.#canvas;
    if (x < 0 || y < 0 || x >= clientWidth || y >= clientHeight) return;
    this.#water.drop(x * this.#water.width / clientWidth, y * this.#water.height / clientHeight);
  }

  calm() {
    if (!this.#water || this.#water.lost) return;
    this.#water.calm();
  }

  #dropAt(event) {
    const area = this.#canvas.getBoundingClientRect();
    if (!this.#water || area.width === 0 || area.height === 0) return;
    this.#water.drop((event.clientX - area.left) * this.#water.width / area.width,
                     (event.clientY - area.top) * this.#water.height / area.height);
  }

  #wrapped() {
    return [...this.children].find((child) => ['IMG', 'VIDEO', 'CANVAS'].includes(child.tagName)) ?? null;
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
    if (src !== null) {
      const url = new URL(src, document.baseURI);
      const foreign = url.origin !== location.origin;
      try {
        return await loadImage(url.href, foreign);
      } catch {
        // Loaded without CORS, a picture of another site whose pixels this page may not read.
        const readable = !foreign || await loadImage(url.href, false).then(() => false, () => true);
        throw new Error(readable ? `The picture ${src} could not be loaded.`
          : `The picture ${src} comes from another site that does not let this page read its pixels (CORS).`);
      }
    }
    const wrapped = this.#wrapped();
    if (wrapped instanceof HTMLImageElement) {
      try {
        await wrapped.decode();
      } catch {
        throw new Error(`The picture ${wrapped.getAttribute('src') ?? ''} could not be loaded.`);
      }
    } else if (wrapped instanceof HTMLVideoElement && wrapped.readyState < HTMLMediaElement.HAVE_CURRENT_DATA) {
      await new Promise((resolve, reject) => {
        wrapped.addEventListener('loadeddata', resolve, { once: true });
        wrapped.addEventListener('error', () => reject(new Error('The video could not be loaded.')), { once: true });
      });
    }
    return wrapped;
  }

  #fail(message) {
    this.#showBroken(true);
    this.dispatchEvent(new ErrorEvent('error', { message }));
  }

  #showBroken(broken) {
    this.#canvas.hidden = broken;
    this.#alt.style.display = broken ? 'inline' : '';
    if (broken) this.#size.textContent = '';
  }

  // The picture's natural size, for a box CSS leaves to it, as an <img> has.
  #showSize() {
    const [width, height] = box(this.#picture);
    this.#size.textContent = width && height
      ? `:host { aspect-ratio: ${width} / ${height}; } .size { width: ${width}px; }` : '';
  }

  // Water of one cell per CSS pixel of the box, within the budget; `anew`
  // even at the size of the water there is.
  async #build(anew = false) {
    if (!this.#picture || !this.isConnected) return;
    const [boxWidth, boxHeight] = this.#boxSize;
    let width = Math.round(boxWidth);
    let height = Math.round(boxHeight);
    if (width * height > kPixelBudget) {
      const scale = Math.sqrt(kPixelBudget / (width * height));
      width = Math.floor(width * scale);
      height = Math.floor(height * scale);
    }
    if (width < 1 || height < 1) return;
    if (!anew && this.#water && this.#water.width === width && this.#water.height === height) return;
    const building = ++this.#building;
    const fit = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
    let water;
    try {
      const picture = this.#fitted(fit, width / boxWidth);
      water = await createWater(picture, { kernel: await this.#chosenKernel() });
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
    this.#fit = fit;
    await this.#adopt(water, building);
    this.#run();
    if (this.#loadDue) {
      this.#loadDue = false;
      this.dispatchEvent(new Event('load'));
    }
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

  // Makes `water` the element's and shows its first frame, on a canvas with
  // the context its kernel draws on: a canvas keeps the first kind of
  // context it was given, so a change of kind takes a new canvas.
  async #adopt(water, building) {
    const kind = water.kernel === 'webgl2' ? 'bitmaprenderer' : '2d';
    const first = kind === '2d' ? null : await createImageBitmap(water.frame);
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
    if (!(this.#target instanceof (kind === '2d' ? CanvasRenderingContext2D : ImageBitmapRenderingContext))) {
      const canvas = Object.assign(document.createElement('canvas'), { hidden: this.#canvas.hidden });
      this.#canvas.replaceWith(canvas);
      this.#canvas = canvas;
      this.#target = canvas.getContext(kind);
    }
    this.#canvas.width = water.width;
    this.#canvas.height = water.height;
    if (first) this.#target.transferFromImageBitmap(first);
    else this.#target.putImageData(water.frame, 0, 0);
  }

  // The GPU context is lost: calm water on WebAssembly over the last picture.
  async #leaveGpu() {
    if (this.#leavingGpu) return;
    this.#leavingGpu = true;
    if (!lossReported) {
      lossReported = true;
      console.warn('<pondrel-water> The browser took back the GPU context: the water goes on, calm, on WebAssembly.');
    }
    const building = ++this.#building;
    const { width, height } = this.#fit.canvas;
    try {
      const water = await createWater(this.#fit.getImageData(0, 0, width, height),
                                      { kernel: (await kernelsAvailable())[0] });
      await this.#adopt(water, building);
    } catch (error) {
      if (building === this.#building) this.#fail(error.message);
    }
  }

  // The picture as `fit`'s size and the element's object-fit have it.
  #fitted(fit, cellsPerPixel) {
    drawFitted(fit, this.#picture, getComputedStyle(this).objectFit, cellsPerPixel);
    const { width, height } = fit.canvas;
    try {
      return fit.getImageData(0, 0, width, height);
    } catch {
      throw new Error('The picture comes from another site that does not let this page read its pixels (CORS).');
    }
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
    const running = this.#water && this.#onScreen && !this.paused && document.visibilityState !== 'hidden';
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
    this.#frameRequest = 0;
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
      this.#water.setPicture(this.#fitted(this.#fit, this.#water.width / this.#boxSize[0]));
    }
    this.#step(steps);
    this.#frameRequest = requestAnimationFrame(this.#frame);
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
      water.draw(i === count - 1 ? this.#target : null);
    }
    this.#steps += count;
  }
}

if (globalThis.customElements && !customElements.get('pondrel-water')) {
  customElements.define('pondrel-water', PondrelWater);
}
