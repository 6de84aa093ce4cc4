// pondrel.js: Pondrel's ripple engine in a web page, as an ES module.
//
//   import { createWater } from './pondrel.js';
//   const water = await createWater(picture);   // an <img>, a canvas, an ImageData
//   water.strength = 800;                       // drop strength, 201 to 4999
//   water.drop(x, y);                           // any number of drops ...
//   water.draw(canvas);                         // ... then one frame, shown on the canvas
//
// The water is the C++ engine itself, compiled to WebAssembly: the same
// picture and the same calls give the very frames, to the bit, that the
// desktop engine gives, in any browser. Nothing here computes water.
//
// Files: this module loads the engine from the files beside it, once, on the
// first createWater of a kernel that needs it: pondrel-simd.js and .wasm
// (WebAssembly SIMD), pondrel-plain.js and .wasm (no SIMD, for browsers
// without it); the GPU kernel is webgl2_water.js, and its self-check
// pondrel-webgl2-check.js, loaded by kernelsAvailable(). The built-in
// picture, pondrel-picture.ppm, is fetched only by a createWater given no
// picture. Any static file server will do; nothing is fetched from anywhere
// else. They are named as `import('./pondrel-simd.js')` and
// `new URL('./pondrel-simd.wasm', import.meta.url)`, so bundlers that follow
// those patterns (Vite, Rollup, webpack) put them into the app.
//
// Node.js (18 and later): the same calls, over pictures given as
// { width, height, data }; the files are read from this module's folder, and
// `frame` is a plain { width, height, data }. No canvas: draw() takes no
// target there, and no 'webgl2'.
//
// Memory: the waters share one instance of a module, whose memory only ever
// grows. A water of more than ownInstancePixels pixels (1024 x 1024, some
// 29 MB) gets an instance of its own, and free() lets it and its memory go.
//
// Size: each draw touches every pixel, some 2 to 6 ms a megapixel a step
// (with and without SIMD, on a server core), so a live water should be about
// the size it is shown at, not much over a megapixel (the element keeps to
// 1280 x 720). Scale a larger picture down first, for instance by drawing it
// smaller into a canvas and giving that (see pondrel.d.ts).
//
// createWater(picture, { kernel, wasmBase, scale } = {}) -> Promise<Water>
//   picture: an HTMLImageElement (waited for while it loads; one that cannot
//   be loaded or decoded is an Error naming it), an ImageBitmap, an HTMLCanvasElement
//   or OffscreenCanvas, an ImageData, or any { width, height, data } with
//   width * height * 4 RGBA bytes in `data`; left out, the built-in picture
//   (435 x 503 pixels, fetched from pondrel-picture.ppm). Any size from 1 x 1
//   up to what a module's 2 GiB of memory holds (about 20 bytes a pixel go to
//   the engine, 28 in all). Transparent pixels are seen over black. A photo in
//   an <img> is taken as the browser shows it: turned as its EXIF
//   orientation says. The water keeps its own copy of the pixels.
//   kernel: one of kernelsBuilt (default: the first of kernelsAvailable(),
//   a WebAssembly kernel). 'webgl2' takes a picture up to the GPU's largest
//   texture side (MAX_TEXTURE_SIZE, at least 2048) and leaves a larger one
//   to the first WebAssembly kernel.
//   scale: 1 to 4 (default 1), the device pixels a cell takes each way, for
//   screens of high density: the picture is given at device size and the
//   water has its width / scale x height / scale cells, each frame the
//   picture's size (see Water). A side that is not a multiple of the scale is
//   an Error, as is a scale that is not a whole number from 1 to 4.
//   wasmBase: the URL of the folder that serves pondrel-simd.wasm,
//   pondrel-plain.wasm and pondrel-picture.ppm (a string or a URL; relative
//   to the page, in Node absolute: a file: URL or http(s); a missing final
//   "/" is added), for instance a CDN; by default the files beside this
//   module. The .js files are always the ones beside this module.
//
// kernelsBuilt: ['simd', 'vector', 'plain'], fastest first. 'simd' and
//   'vector' are both the engine's Vector kernel (TKernel::Vector, the
//   portable one): 'simd' compiled for WebAssembly SIMD, 'vector' in the
//   module without SIMD, its vectors done lane by lane (still about twice as
//   fast as 'plain'); 'plain' is the engine's Plain reference kernel, one cell
//   at a time, in that module too. 'webgl2' (webgl2_water.js) is the water
//   in WebGL2 shaders, every water of the page in one context. All give
//   identical frames.
// kernelsAvailable() -> Promise<string[]>: the kernels this browser runs, in
//   the order of kernelsBuilt; 'webgl2' where WebGL2 is there and the
//   kernel's self-check (frame hashes of the C++ engine, computed when the
//   package was built) passes, else left out with one console warning.
//
// Water:
//   width, height    the water's size in cells: the picture's size in pixels
//                    divided by the scale.
//   scale            the device pixels a cell takes each way (1 to 4).
//   frameWidth, frameHeight
//                    the size of each frame, and of the picture, in pixels:
//                    width * scale x height * scale.
//   strength         the height a drop stamps (half of it on its four arms);
//                    500 at first. Setting an integer from 201 to 4999 stores
//                    it; any other number is ignored, as in C++.
//   dropRadius       in cells; 0 at first. 0 or 1 is the plus of five cells;
//                    from 2 on a drop is round, the strength at its centre
//                    falling to nothing at the radius (as C++'s
//                    SetDropRadius). Setting an integer from 0 to 64 stores
//                    it; any other number is ignored.
//   drop(x, y, { radius, strength } = {})
//                    a drop centred on cell column x, row y (numbers; a
//                    fraction means the cell it falls in). Drops on the
//                    outermost rows and columns, or outside the water, are
//                    ignored. As in C++, drops go into the first of the two
//                    height planes: one made after an even number of draws
//                    shows in the next frame, one made after an odd number is
//                    cancelled by the next step. Options, each optional: this
//                    drop's radius and strength, in place of dropRadius and
//                    strength, which they leave as they are; a value out of
//                    their range (or not whole) makes the drop ignored, as a
//                    drop outside the water is.
//   draw(canvas)     advances the water one step and renders the frame; puts
//                    it on `canvas` (a canvas, an OffscreenCanvas or a 2D
//                    context) if given, at its top-left corner. A target it
//                    cannot paint on is a TypeError, thrown before the water
//                    advances. The frame's border (its outermost cells) is
//                    black.
//   frame            the current frame as an ImageData (in Node a plain
//                    { width, height, data }) of frameWidth x frameHeight
//                    pixels: at a scale k, pixel (X, Y) of an inner cell
//                    (X / k, Y / k), rounded down, shows the picture's pixel
//                    k times that cell's shift away (C++'s DrawScaledImage);
//                    the picture until the first draw. A view of the
//                    engine's memory, rewritten by the next draw and gone
//                    after free: copy it to keep it. On webgl2, read back
//                    from the GPU when read after a draw; draw(canvas) shows
//                    it without that.
//   lost             true once a webgl2 water's GPU context is lost: draw and
//                    frame then throw. Always false on WebAssembly.
//   kernel           the kernel that draws the frames.
//   dropsAlwaysShow  false at first: drops go into the first height plane, as
//                    described at drop(). Set to true, each drop goes into the
//                    plane the next draw steps from, so every drop shows; while
//                    the first plane is current both give the same frames.
//   setPicture(picture)
//                    puts a new picture under the same water: the next draw
//                    shows it through the ripples as they are. Takes what
//                    createWater takes (an <img> that has loaded), and an
//                    HTMLVideoElement, whose current frame it takes; the
//                    picture must be frameWidth x frameHeight, or it throws
//                    and changes nothing. `frame` keeps the last frame until
//                    the next draw.
//   calm()           still water over the same picture, as a new water has:
//                    the next draw shows the picture without a ripple, and the
//                    next drop shows whatever dropsAlwaysShow says. Keeps the
//                    picture, strength, dropRadius, dropsAlwaysShow and
//                    kernel; `frame` keeps the last frame until the next draw.
//   resize(picture, offsetX = 0, offsetY = 0)
//                    the water of a box that changes size: makes the water the
//                    size of `picture` (what createWater takes, but an <img>
//                    must have loaded; at the water's scale, in device
//                    pixels), over it, and keeps its ripples. Both height
//                    planes, and which of them is current, are carried over as
//                    they are, never resampled: cell (x, y) of the new water
//                    takes the heights of cell (x - offsetX, y - offsetY) of
//                    the old one, 0 where that cell is outside the old water
//                    and on the new outermost rows and columns. The offsets,
//                    whole numbers of cells, say where the old water's
//                    top-left cell goes: where the picture moved, for a
//                    centred one, say. Keeps strength, dropRadius,
//                    dropsAlwaysShow, scale and kernel; `frame` is the new
//                    picture until the next draw. Throws as createWater does
//                    (the water then as it was), a TypeError for a non-number
//                    offset and an Error for a fraction, NaN or Infinity.
//   threadCount / setThreadCount(n)
//                    threads per frame; this build has none, so 1 is the one
//                    count it takes and any other throws.
//   free()           gives the engine's memory back (a large water's whole
//                    module instance, once nothing holds its `frame`); the
//                    water is then unusable.
//
// Errors are thrown as Error with one sentence: no WebAssembly in the browser,
// a module file that cannot be loaded, an image that cannot be loaded, a
// picture of 0 pixels, a picture too large for the module's memory, an
// unknown or unavailable kernel, a scale out of range or one the picture's
// sides are no multiples of, a call on a freed water. A non-number where
// a number is expected, and a draw target that is no canvas, throw a
// TypeError. A picture too large for the module's memory is refused before
// the module allocates anything; memory that a water of the shared instance
// took, and gave back by failing or by free(), is used again by the next one.

import { createGpuWater, largestSide, webgl2Available } from './webgl2_water.js';

export const kernelsBuilt = Object.freeze(['simd', 'vector', 'plain', 'webgl2']);

// More pixels than this, and a water has a module instance of its own.
export const ownInstancePixels = 1024 * 1024;

// Each WebAssembly kernel: the module that holds it and the engine kernel it
// selects there. 'webgl2' is webgl2_water.js's.
const kKernels = {
  simd: { module: 'simd', engineKernel: 'vector', needsSimd: true },
  vector: { module: 'plain', engineKernel: 'vector', needsSimd: false },
  plain: { module: 'plain', engineKernel: 'plain', needsSimd: false },
};

// The two builds of the engine and the built-in picture. Literal paths, for
// bundlers to follow.
const kPicture = {
  file: 'pondrel-picture.ppm',
  beside: () => new URL('./pondrel-picture.ppm', import.meta.url),
};
const kModules = {
  simd: {
    wasmFile: 'pondrel-simd.wasm',
    load: () => import('./pondrel-simd.js'),
    wasmBeside: () => new URL('./pondrel-simd.wasm', import.meta.url),
  },
  plain: {
    wasmFile: 'pondrel-plain.wasm',
    load: () => import('./pondrel-plain.js'),
    wasmBeside: () => new URL('./pondrel-plain.wasm', import.meta.url),
  },
};

const kInt32Min = -(2 ** 31);
const kInt32Max = 2 ** 31 - 1;
// The engine's ranges: of the drop strength, of the drop radius in cells
// (kMaxDropRadius) and of the scale (kMaxScale).
const kStrengths = [201, 4999];
const kRadii = [0, 64];
const kMaxScale = 4;

// The smallest module with one SIMD instruction (i8x16.splat), for feature
// detection: a browser without WebAssembly SIMD does not validate it.
const kSimdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0, 253, 15,
  11,
]);

function requireWebAssembly() {
  if (typeof WebAssembly !== 'object') {
    throw new Error('This browser has no WebAssembly, which Pondrel needs to run.');
  }
}

// The WebAssembly kernels this browser runs, fastest first.
function wasmKernels() {
  requireWebAssembly();
  const simd = WebAssembly.validate(kSimdProbe);
  return kernelsBuilt.filter((name) => kKernels[name] && (simd || !kKernels[name].needsSimd));
}

export async function kernelsAvailable() {
  const wasm = wasmKernels();
  return await webgl2Available(kInputs) ? [...wasm, 'webgl2'] : wasm;
}

// Where a file of this package is fetched from: `file` in the folder
// `wasmBase`, or the file beside this module that `beside()` names.
function fileUrl(file, beside, wasmBase) {
  if (wasmBase === undefined) return beside().href;
  if (typeof wasmBase !== 'string' && !(wasmBase instanceof URL)) {
    throw new TypeError(`wasmBase must be a string or a URL, not ${typeof wasmBase}.`);
  }
  let folder;
  try {
    folder = new URL(wasmBase, globalThis.document?.baseURI ?? globalThis.location?.href);
  } catch {
    // Only where there is no page to be relative to, as in Node.
    throw new TypeError(`wasmBase "${wasmBase}" must be an absolute URL here, such as a file: URL.`);
  }
  if (!folder.pathname.endsWith('/')) folder.pathname += '/';
  return new URL(file, folder).href;
}

// Node's file reader, named through a variable so that bundlers leave it out
// of what they build for browsers.
const kNodeFiles = 'node:fs/promises';

// The bytes of a file of this package: read from the disk for a file: URL
// (in Node), fetched otherwise.
async function fileBytes(url) {
  if (url.startsWith('file:')) {
    const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ kNodeFiles);
    return readFile(new URL(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP status ${response.status}`);
  return response.arrayBuffer();
}

const builds = new Map();  // .wasm URL -> Promise of { factory, wasm }, the build compiled
const shared = new Map();  // .wasm URL -> Promise of the instance that waters share

function compiledBuild(build, url) {
  if (!builds.has(url)) {
    const loading = Promise.all([kModules[build].load(), fileBytes(url).then((bytes) => WebAssembly.compile(bytes))])
      .then(([script, wasm]) => ({ factory: script.default, wasm }))
      .catch((reason) => {
        builds.delete(url);
        throw new Error(`Pondrel's engine module ${url} could not be loaded (${reason}).`);
      });
    builds.set(url, loading);
  }
  return builds.get(url);
}

// A new instance of the build, with a memory of its own. The module is
// compiled once, by compiledBuild, and instantiated here: emscripten's own
// loader would fetch and compile it again each time, and in Node could not
// read it at all (this emscripten loads from files only in CommonJS).
async function newInstance(build, url) {
  const { factory, wasm } = await compiledBuild(build, url);
  let instantiated;
  const ready = factory({
    print: () => {},
    printErr: () => {},
    instantiateWasm(imports, receive) {
      instantiated = WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
      return {};
    },
  });
  try {
    await instantiated;
  } catch (reason) {
    throw new Error(`Pondrel's engine module ${url} could not be started (${reason}).`);
  }
  return ready;
}

function sharedInstance(build, url) {
  if (!shared.has(url)) {
    shared.set(url, newInstance(build, url).catch((reason) => {
      shared.delete(url);
      throw reason;
    }));
  }
  return shared.get(url);
}

// The built-in picture, from its binary PPM file: a text header, then red,
// green and blue bytes, rows top-down.
async function builtinPicture(wasmBase) {
  const url = fileUrl(kPicture.file, kPicture.beside, wasmBase);
  let bytes;
  try {
    bytes = new Uint8Array(await fileBytes(url));
  } catch (reason) {
    throw new Error(`Pondrel's built-in picture ${url} could not be loaded (${reason}).`);
  }
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(String.fromCharCode(...bytes.subarray(0, 32)));
  const [width, height] = header ? [Number(header[1]), Number(header[2])] : [0, 0];
  const rgb = bytes.subarray(header?.[0].length ?? 0);
  if (!header || rgb.length !== width * height * 3) {
    throw new Error(`Pondrel's built-in picture ${url} is not the binary PPM file it should be.`);
  }
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
    data[i] = rgb[j];
    data[i + 1] = rgb[j + 1];
    data[i + 2] = rgb[j + 2];
    data[i + 3] = 255;
  }
  return { width, height, data };
}

// Waits for an <img> to load and decode; names one that cannot.
async function decoded(picture) {
  if (typeof HTMLImageElement !== 'function' || !(picture instanceof HTMLImageElement)) return;
  if (!picture.getAttribute('src') && !picture.getAttribute('srcset')) {
    throw new Error('The <img> has no src, so it holds no picture to put under water.');
  }
  try {
    await picture.decode();
  } catch {
    // Named as the page wrote it.
    const name = picture.getAttribute('src') || picture.currentSrc || picture.getAttribute('srcset');
    throw new Error(`The image ${name} could not be loaded and decoded as a picture.`);
  }
}

// Where the picture's RGBA bytes come from, and its size; `refusal` is the
// TypeError's sentence for what is no picture.
function pixelsOf(picture, refusal) {
  if (picture && typeof picture === 'object' && 'data' in picture && !('getContext' in picture)) {
    return { width: picture.width, height: picture.height, data: picture.data };
  }
  const width = picture?.naturalWidth ?? picture?.width;
  const height = picture?.naturalHeight ?? picture?.height;
  if (typeof width !== 'number' || typeof height !== 'number') {
    throw new TypeError(refusal);
  }
  if (width < 1 || height < 1) return { width, height, data: null };
  const canvas = typeof OffscreenCanvas === 'function'
    ? new OffscreenCanvas(width, height)
    : Object.assign(document.createElement('canvas'), { width, height });
  const context = canvas.getContext('2d');
  context.drawImage(picture, 0, 0);
  return { width, height, data: context.getImageData(0, 0, width, height).data };
}

// `pixels`, once its size and its bytes are found sound.
function checkedPixels(pixels) {
  const { width, height, data } = pixels;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0) {
    throw new Error(`A picture of ${width} x ${height} pixels cannot be: give whole pixels.`);
  }
  if (width === 0 || height === 0) {
    throw new Error(`The picture has 0 pixels (${width} x ${height}): give one of 1 x 1 or more.`);
  }
  if (width > kInt32Max || height > kInt32Max) {
    throw new Error(`The picture of ${width} x ${height} pixels is too large for the module's memory.`);
  }
  if (data.length !== width * height * 4) {
    throw new Error(`The picture's data holds ${data.length} bytes, not ${width} x ${height} x 4.`);
  }
  return pixels;
}

// The scale option: cells of scale x scale pixels, 1 when not given.
function checkedScale(scale) {
  if (scale === undefined) return 1;
  if (typeof scale !== 'number') throw new TypeError(`scale must be a number, not ${typeof scale}.`);
  if (!Number.isInteger(scale) || scale < 1 || scale > kMaxScale) {
    throw new Error(`A scale of ${scale} cannot be: give a whole number from 1 to ${kMaxScale}.`);
  }
  return scale;
}

// `pixels`, once its sides are found to be whole cells of scale x scale pixels.
function inWholeCells(pixels, scale) {
  const { width, height } = pixels;
  if (width % scale !== 0 || height % scale !== 0) {
    throw new Error(`The ${width} x ${height} picture does not split into cells of ${scale} x ${scale} ` +
                    `pixels at scale ${scale}: give one whose sides are multiples of ${scale}.`);
  }
  return pixels;
}

export async function createWater(picture, { kernel, wasmBase, scale: scaleGiven } = {}) {
  const scale = checkedScale(scaleGiven);
  // The GPU is looked at only when asked for.
  const available = kernel === 'webgl2' ? await kernelsAvailable() : wasmKernels();
  const name = kernel ?? available[0];
  if (!kernelsBuilt.includes(name)) {
    throw new Error(`There is no kernel "${name}": choose one of ${kernelsBuilt.join(', ')}.`);
  }
  if (!available.includes(name)) {
    throw new Error(`This browser cannot run the "${name}" kernel: choose one of ${available.join(', ')}.`);
  }
  if (name === 'webgl2') return gpuWater(picture, available[0], wasmBase, scale);
  const build = kKernels[name].module;
  const wasm = fileUrl(kModules[build].wasmFile, kModules[build].wasmBeside, wasmBase);
  await decoded(picture);
  const given = picture === undefined ? null : checkedPixels(pixelsOf(picture, kNoPicture));
  // An engine module that cannot be had is named before the built-in picture.
  await compiledBuild(build, wasm);
  const pixels = inWholeCells(given ?? await builtinPicture(wasmBase), scale);
  const module = pixels.width * pixels.height > ownInstancePixels ? await newInstance(build, wasm)
                                                                   : await sharedInstance(build, wasm);
  const handle = engineOver(module, pixels, scale);
  try {
    return new Water(module, handle, name, scale);
  } catch (error) {
    module._pondrel_web_free(handle);
    throw error;
  }
}

// What createWater says of what is no picture.
const kNoPicture = 'createWater takes an image, a canvas, an ImageData or nothing.';

// Bytes to copy into the module's memory after it allocates: a view of that
// memory itself (another water's frame) would be detached if it grew, so it
// is copied first.
function outsideOf(module, data) {
  return data.buffer === module.HEAPU8.buffer ? data.slice() : data;
}

// A new engine in `module` over `pixels` at `scale`, its handle; throws with
// the module's reason, having freed what it took.
function engineOver(module, pixels, scale) {
  const size = `${pixels.width} x ${pixels.height}`;
  const data = outsideOf(module, pixels.data);
  const handle = module._pondrel_web_new(pixels.width, pixels.height, scale);
  if (!handle) throw new Error(`The ${size} picture is ${reason(module)}.`);
  try {
    // HEAPU8 is taken after the allocation, which may have grown the memory.
    module.HEAPU8.set(data, module._pondrel_web_pixels(handle));
  } catch (error) {
    module._pondrel_web_free(handle);
    throw error;
  }
  if (!module._pondrel_web_start(handle)) {  // freed by the module
    throw new Error(`The ${size} picture is ${reason(module)}.`);
  }
  return handle;
}

// Water on the GPU. The WebAssembly kernel `fallback` takes a picture larger
// than the GPU's textures.
async function gpuWater(picture, fallback, wasmBase, scale) {
  await decoded(picture);
  const pixels = inWholeCells(picture === undefined ? await builtinPicture(wasmBase)
                                                    : checkedPixels(pixelsOf(picture, kNoPicture)), scale);
  if (Math.max(pixels.width, pixels.height) > largestSide()) {
    return createWater(pixels, { kernel: fallback, wasmBase, scale });
  }
  return createGpuWater(pixels, kInputs, scale);
}

// The module's last error, as the end of a sentence.
function reason(module) {
  return module.UTF8ToString(module._pondrel_web_error());
}

// The 2D context that draw paints on, checked before the water advances.
function contextOf(target) {
  if (typeof target?.putImageData === 'function') return target;
  if (typeof target?.getContext !== 'function') {
    throw new TypeError('draw takes a canvas, an OffscreenCanvas or a 2D context, or nothing.');
  }
  let context = null;
  try {
    context = target.getContext('2d');
  } catch {
    throw new TypeError('draw cannot paint on this canvas: its control was transferred offscreen.');
  }
  if (!context) throw new TypeError('draw cannot paint on this canvas: it has a context other than 2D.');
  return context;
}

function pixelNumber(value, what) {
  if (typeof value !== 'number') throw new TypeError(`${what} must be a number, not ${typeof value}.`);
  const whole = Math.floor(value);
  return whole >= kInt32Min && whole <= kInt32Max ? whole : null;
}

// Whether `value`, a number, is an integer in `range`, [least, most]: what
// the strength, the drop radius and drop's options take.
function isIn(value, [least, most]) {
  return Number.isInteger(value) && value >= least && value <= most;
}

// Reads the setting `name` of drop(x, y, options): its value, `own` (the
// water's setting) when not given, or null when out of `range`, which
// ignores the drop; a non-number throws a TypeError.
function dropOption(options, name, range, own) {
  const value = options[name];
  if (value === undefined) return own;
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${typeof value}.`);
  return isIn(value, range) ? value : null;
}

// drop(x, y, options)'s options, checked: an object, null or nothing.
function dropOptions(options) {
  if (options !== undefined && options !== null && typeof options !== 'object') {
    throw new TypeError(`drop takes its options as { radius, strength }, not as a ${typeof options}.`);
  }
  return options ?? null;
}

// Reads the RGBA bytes of new pictures for setPicture, each of the water's
// width x height.
class PictureReader {
  #width;
  #height;
  // A canvas of the water's size, made on the first picture that needs drawing.
  #scratch = null;

  constructor(width, height) {
    this.#width = width;
    this.#height = height;
  }

  bytesOf(picture) {
    const [width, height] = [this.#width, this.#height];
    const given = picture && typeof picture === 'object' && 'data' in picture && !('getContext' in picture);
    const isVideo = typeof HTMLVideoElement === 'function' && picture instanceof HTMLVideoElement;
    const w = given ? picture.width : isVideo ? picture.videoWidth : picture?.naturalWidth ?? picture?.width;
    const h = given ? picture.height : isVideo ? picture.videoHeight : picture?.naturalHeight ?? picture?.height;
    if (typeof w !== 'number' || typeof h !== 'number') {
      throw new TypeError('setPicture takes an image, a video, a canvas, an ImageData or { width, height, data }.');
    }
    if (w === 0 || h === 0) {
      throw new Error(`The new picture has no pixels yet (${w} x ${h}): give it once it has loaded.`);
    }
    if (w !== width || h !== height) {
      throw new Error(`The new picture is ${w} x ${h} pixels, not the water's ${width} x ${height}.`);
    }
    if (given) {
      if (picture.data.length !== width * height * 4) {
        throw new Error(`The picture's data holds ${picture.data.length} bytes, not ${width} x ${height} x 4.`);
      }
      return picture.data;
    }
    if (!this.#scratch) {
      const canvas = typeof OffscreenCanvas === 'function'
        ? new OffscreenCanvas(width, height)
        : Object.assign(document.createElement('canvas'), { width, height });
      this.#scratch = canvas.getContext('2d', { willReadFrequently: true });
    }
    this.#scratch.clearRect(0, 0, width, height);
    this.#scratch.drawImage(picture, 0, 0);
    return this.#scratch.getImageData(0, 0, width, height).data;
  }
}

// What the webgl2 water reads its callers' values with, as the others do.
// What resize(picture, offsetX, offsetY) is given, checked, for a water at
// `scale`: the new picture's pixels and the offsets, whole cells, held within
// 32 bits (beyond any size, so that nothing overlaps either way).
function resizeArguments(picture, offsetX, offsetY, scale) {
  const offsets = [offsetX, offsetY].map((offset, i) => {
    const what = i === 0 ? 'offsetX' : 'offsetY';
    if (typeof offset !== 'number') throw new TypeError(`${what} must be a number, not ${typeof offset}.`);
    if (!Number.isInteger(offset)) throw new Error(`An ${what} of ${offset} cannot be: give whole cells.`);
    return Math.min(Math.max(offset, kInt32Min), kInt32Max);
  });
  const refusal = 'resize takes an image, a canvas, an ImageData or { width, height, data }.';
  if (picture === undefined) throw new TypeError(refusal);
  return { pixels: inWholeCells(checkedPixels(pixelsOf(picture, refusal)), scale), offsets };
}

const kInputs = {
  cell: pixelNumber, isIn, dropOption, dropOptions, strengths: kStrengths, radii: kRadii, PictureReader,
  resizeArguments,
};

class Water {
  #module;
  #handle;
  #kernel;
  #scale;
  #frame = null;
  #reader = null;

  constructor(module, handle, kernel, scale) {
    this.#module = module;
    this.#handle = handle;
    this.#scale = scale;
    this.#kernel = kernel;
    this.#useKernel(handle);
  }

  // Makes the engine of `handle` run this water's kernel.
  #useKernel(handle) {
    const module = this.#module;
    const { engineKernel } = kKernels[this.#kernel];
    const count = module._pondrel_web_kernel_count();
    for (let i = 0; i < count; ++i) {
      if (module.UTF8ToString(module._pondrel_web_kernel_name(i)) === engineKernel) {
        module._pondrel_web_set_kernel(handle, i);
      }
    }
  }

  #live() {
    if (!this.#handle) throw new Error('This water has been freed: create a new one.');
    return this.#module;
  }

  get width() { return this.#live()._pondrel_web_width(this.#handle); }
  get height() { return this.#live()._pondrel_web_height(this.#handle); }
  get scale() { this.#live(); return this.#scale; }
  get frameWidth() { return this.width * this.#scale; }
  get frameHeight() { return this.height * this.#scale; }
  // Read back from the engine: the kernel that really runs.
  get kernel() {
    const module = this.#live();
    const engineKernel = module.UTF8ToString(module._pondrel_web_kernel(this.#handle));
    const { module: build } = kKernels[this.#kernel];
    return kernelsBuilt.find((name) => kKernels[name].module === build &&
                                       kKernels[name].engineKernel === engineKernel);
  }

  get strength() { return this.#live()._pondrel_web_puissance(this.#handle); }
  set strength(value) {
    const module = this.#live();
    if (typeof value !== 'number') throw new TypeError(`strength must be a number, not ${typeof value}.`);
    if (isIn(value, kStrengths)) module._pondrel_web_set_puissance(this.#handle, value);
  }

  get dropRadius() { return this.#live()._pondrel_web_drop_radius(this.#handle); }
  set dropRadius(value) {
    const module = this.#live();
    if (typeof value !== 'number') throw new TypeError(`dropRadius must be a number, not ${typeof value}.`);
    if (isIn(value, kRadii)) module._pondrel_web_set_drop_radius(this.#handle, value);
  }

  drop(x, y, options) {
    const module = this.#live();
    const column = pixelNumber(x, 'x');
    const row = pixelNumber(y, 'y');
    const given = dropOptions(options);
    if (!given) {
      if (column !== null && row !== null) module._pondrel_web_drop(this.#handle, column, row);
      return;
    }
    const radius = dropOption(given, 'radius', kRadii, this.dropRadius);
    const strength = dropOption(given, 'strength', kStrengths, this.strength);
    if (column === null || row === null || radius === null || strength === null) return;
    module._pondrel_web_drop_with(this.#handle, column, row, radius, strength);
  }

  draw(canvas) {
    const module = this.#live();
    const context = canvas === undefined || canvas === null ? null : contextOf(canvas);
    module._pondrel_web_draw(this.#handle);
    context?.putImageData(this.frame, 0, 0);
  }

  get frame() {
    const module = this.#live();
    // A grown memory has a new buffer, and views of the old one are empty.
    if (!this.#frame || this.#frame.data.buffer !== module.HEAPU8.buffer) {
      const width = this.frameWidth;
      const height = this.frameHeight;
      const bytes = new Uint8ClampedArray(module.HEAPU8.buffer,
                                          module._pondrel_web_frame(this.#handle),
                                          width * height * 4);
      this.#frame = typeof ImageData === 'function' ? new ImageData(bytes, width, height)
                                                    : { width, height, data: bytes };
    }
    return this.#frame;
  }

  get dropsAlwaysShow() {
    return this.#live()._pondrel_web_drops_always_show(this.#handle) === 1;
  }
  set dropsAlwaysShow(on) {
    const module = this.#live();
    if (typeof on !== 'boolean') throw new TypeError(`dropsAlwaysShow must be true or false, not ${typeof on}.`);
    module._pondrel_web_set_drops_always_show(this.#handle, on ? 1 : 0);
  }

  setPicture(picture) {
    const module = this.#live();
    this.#reader ??= new PictureReader(this.frameWidth, this.frameHeight);
    const data = outsideOf(module, this.#reader.bytesOf(picture));
    const place = module._pondrel_web_next_picture(this.#handle);
    if (!place) throw new Error(`The new ${this.frameWidth} x ${this.frameHeight} picture is ${reason(module)}.`);
    module.HEAPU8.set(data, place);
    module._pondrel_web_set_picture(this.#handle);
  }

  calm() { this.#live()._pondrel_web_calm(this.#handle); }

  // Only a water on the GPU can lose what it runs on.
  get lost() { return false; }

  resize(picture, offsetX = 0, offsetY = 0) {
    const module = this.#live();
    const { pixels, offsets } = resizeArguments(picture, offsetX, offsetY, this.#scale);
    const handle = engineOver(module, pixels, this.#scale);
    this.#useKernel(handle);
    if (!module._pondrel_web_carry_water(handle, this.#handle, ...offsets)) {
      const why = reason(module);
      module._pondrel_web_free(handle);
      throw new Error(`The water cannot be carried to the new picture: it is ${why}.`);
    }
    module._pondrel_web_free(this.#handle);
    this.#handle = handle;
    this.#frame = null;
    this.#reader = null;  // of the old size
  }

  get threadCount() { return this.#live()._pondrel_web_thread_count(this.#handle); }
  setThreadCount(count) {
    const module = this.#live();
    if (typeof count !== 'number') throw new TypeError(`count must be a number, not ${typeof count}.`);
    if (!Number.isInteger(count) || count < kInt32Min || count > kInt32Max) {
      throw new Error(`A thread count of ${count} cannot be: give a whole number.`);
    }
    if (!module._pondrel_web_set_thread_count(this.#handle, count)) {
      const why = reason(module);
      throw new Error(`${why[0].toUpperCase()}${why.slice(1)}.`);
    }
  }

  free() {
    if (!this.#handle) return;
    this.#module._pondrel_web_free(this.#handle);
    this.#module = null;  // a module instance of this water's own goes with it
    this.#handle = 0;
    this.#frame = null;
    this.#reader = null;
  }
}
