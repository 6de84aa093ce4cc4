// Types of pondrel.js, Pondrel's ripple engine as an ES module. The engine is
// the C++ engine compiled to WebAssembly: the same picture and calls give the
// very frames, to the bit, of the desktop engine. It runs in browsers and in
// Node.js 18 and later, where pictures are given as PictureData and `frame`
// is a plain { width, height, data }.
//
// Size: every draw() touches every pixel, some 2 to 6 ms a megapixel a step
// (with and without WebAssembly SIMD, on a server core). A live water should
// be the size it is shown at and not much over a megapixel: the element keeps
// to 1280 x 720 cells. Scale a larger picture down before giving it, for
// instance by drawing it smaller into a canvas:
//
//   const scale = Math.min(1, Math.sqrt(1280 * 720 / (image.naturalWidth * image.naturalHeight)));
//   const canvas = document.createElement('canvas');
//   canvas.width = Math.round(image.naturalWidth * scale);
//   canvas.height = Math.round(image.naturalHeight * scale);
//   canvas.getContext('2d').drawImage(image, 0, 0, canvas.width, canvas.height);
//   const water = await createWater(canvas);

/**
 * The kernels this package holds: the WebAssembly ones fastest first, then
 * the GPU's. `'simd'` and `'vector'` are both the engine's Vector kernel (the
 * portable one): `'simd'` compiled for WebAssembly SIMD, `'vector'` in the
 * build without SIMD. `'plain'` is the engine's reference kernel, one cell at
 * a time. `'webgl2'` is the engine's water in WebGL2 shaders on integer
 * textures, all the waters of a page in one shared context. All give
 * identical frames.
 */
export type Kernel = 'simd' | 'vector' | 'plain' | 'webgl2';

/** `['simd', 'vector', 'plain', 'webgl2']`, frozen. */
export const kernelsBuilt: readonly Kernel[];

/**
 * 1,048,576 (1024 x 1024). Waters of up to this many pixels share one
 * module instance, whose memory only ever grows and is reused by the next
 * waters; a larger one (some 28 bytes a pixel) gets an instance of its own,
 * whose memory goes when the water is freed and nothing holds its `frame`.
 */
export const ownInstancePixels: number;

/**
 * The kernels this browser runs, in the order of kernelsBuilt: the three
 * WebAssembly ones with WebAssembly SIMD, `'vector'` and `'plain'` without;
 * then `'webgl2'` where the browser gives a WebGL2 context and the kernel's
 * self-check passes (a small scenario whose frame hashes the C++ engine
 * computed when the package was built; a mismatch leaves it out with one
 * console warning saying which frame differed). The first call runs the
 * check. Without a GPU context (lost, and not yet restored), no `'webgl2'`.
 * Rejects with an Error when the browser has no WebAssembly.
 */
export function kernelsAvailable(): Promise<Kernel[]>;

/** Pixels given as bytes: `width * height * 4` RGBA bytes, rows top-down. */
export interface PictureData {
  readonly width: number;
  readonly height: number;
  readonly data: ArrayLike<number>;
}

/**
 * What a water can be made over. An `<img>` still loading is waited for; one
 * that cannot be loaded or decoded rejects with an Error naming it; a photo
 * in one is taken as the browser shows it, turned as its EXIF orientation
 * says. Transparent pixels are seen over black.
 */
export type Picture =
  | HTMLImageElement
  | ImageBitmap
  | HTMLCanvasElement
  | OffscreenCanvas
  | ImageData
  | PictureData;

export interface CreateWaterOptions {
  /**
   * One of kernelsBuilt; default: the first of kernelsAvailable(), a
   * WebAssembly kernel, whose `frame` costs nothing to read. `'webgl2'`
   * keeps the frame on the GPU: `draw(canvas)` shows it there without
   * bringing it to the CPU, and reading `frame` reads it back (a wait for
   * the GPU). A picture wider or taller than the GPU's largest texture
   * (MAX_TEXTURE_SIZE, at least 2048) goes to the first WebAssembly kernel
   * instead: read `kernel`.
   */
  kernel?: Kernel;
  /**
   * The folder that serves pondrel-simd.wasm, pondrel-plain.wasm and the
   * built-in picture pondrel-picture.ppm (a CDN, another folder of the site),
   * relative to the page (in Node an absolute URL: a `file:` URL or
   * http(s)); a missing final `/` is added. Default: the files beside
   * pondrel.js.
   */
  wasmBase?: string | URL;
  /**
   * The device pixels a cell of the water takes each way, for screens of
   * high density: a whole number from 1 (the default) to 4. The picture is
   * given at device size, for instance `k * 390` pixels wide for a box 390
   * CSS pixels wide at a devicePixelRatio of k; the water has the picture's
   * width / k x height / k cells (`width`, `height`), which drops and
   * `dropRadius` count in, and each frame is the picture's size
   * (`frameWidth` x `frameHeight`), so rings keep their size in CSS pixels
   * while the picture shows at full resolution. Rejects with an Error for a
   * picture whose sides are no multiples of the scale, or a scale out of
   * range; with a TypeError for a non-number.
   */
  scale?: number;
}

/**
 * The options of one drop, each optional: given, it stands for the water's
 * setting for this drop alone, and leaves the setting as it is.
 */
export interface DropOptions {
  /** As `dropRadius`: a whole number of cells from 0 to 64. */
  radius?: number;
  /** As `strength`: a whole number from 201 to 4999. */
  strength?: number;
}

/**
 * Where draw() can put the frame. A webgl2 water also takes an
 * ImageBitmapRenderingContext (or a canvas that has one), which takes the
 * frame without a copy.
 */
export type DrawTarget =
  | HTMLCanvasElement
  | OffscreenCanvas
  | CanvasRenderingContext2D
  | OffscreenCanvasRenderingContext2D
  | ImageBitmapRenderingContext;

/**
 * Water over a picture. Each draw() is one step of the water and one frame.
 * The water is a grid of cells, `width` x `height`; the picture and the
 * frames are device pixels, `frameWidth` x `frameHeight`, `scale` of them a
 * cell each way (at the default scale of 1, a cell is a pixel).
 */
export interface Water {
  /** The water's size in cells: the picture's size in pixels divided by `scale`. */
  readonly width: number;
  readonly height: number;
  /** The device pixels a cell takes each way, 1 to 4, as created. */
  readonly scale: number;
  /** The size of the picture and of each frame, in pixels: `width * scale` x `height * scale`. */
  readonly frameWidth: number;
  readonly frameHeight: number;
  /** The kernel that draws the frames, read back from the engine. */
  readonly kernel: Kernel;
  /**
   * The height a drop stamps at its centre (half of it on its four arms);
   * 500 at first. An integer from 201 to 4999 is stored; any other number is
   * ignored; a non-number throws a TypeError.
   */
  strength: number;
  /**
   * The radius of a drop, in cells; 0 at first. 0 and 1 give the engine's
   * plus of five cells (the strength at the centre, half of it on the four
   * arms). From 2 on a drop is round: each inner cell at a squared distance
   * d2 < r * r from the centre is set to strength * (r * r - d2) / (r * r),
   * rounded down, where that is above 0, and the other cells keep their
   * heights. A whole number from 0 to 64 is stored; any other number is
   * ignored; a non-number throws a TypeError. calm() keeps it.
   */
  dropRadius: number;
  /**
   * A drop centred on cell column x, row y (a fraction means the cell it
   * falls in; at a scale k the cell of device pixel (X, Y) is (X / k, Y / k)).
   * Drops on the outermost rows and columns, or outside the water, are
   * ignored. Drops go into the first of the engine's two height planes: one
   * made after an even number of draws shows in the next frame, one made
   * after an odd number is cancelled by the next step. `options` give this
   * drop a radius or strength of its own without storing it; one out of its
   * range, or not whole, makes the drop ignored, as a drop outside the water
   * is. Non-numbers, and options that are no object, throw a TypeError.
   */
  drop(x: number, y: number, options?: DropOptions | null): void;
  /**
   * Advances the water one step and renders the frame, then puts it on
   * `target`, when given, at its top-left corner. A target that cannot be
   * painted on throws a TypeError before the water advances. The frame's
   * border, the pixels of its outermost cells, is black. On webgl2 the frame shown goes through the
   * GPU's 8-bit drawing buffer: exact where it rounds to nearest, as the
   * tests see SwiftShader do; `frame` is exact everywhere. The frame shown
   * is the one just drawn, handed over as a GPU image: where the browser
   * composites the page on the GPU the main thread does not wait for it,
   * while a browser compositing in software (Chromium with its GPU
   * acceleration off) reads each frame shown back to the CPU, waiting for
   * the GPU's work. A lost webgl2 water throws an Error.
   */
  draw(target?: DrawTarget | null): void;
  /**
   * The current frame, `frameWidth` x `frameHeight` pixels (the picture until
   * the first draw). At a scale k, device pixel (X, Y) of an inner cell
   * (X / k, Y / k), rounded down, shows the picture's pixel k times that
   * cell's shift (dx, dy) away, clamped to the picture, as the engine's
   * DrawScaledImage defines it; at k = 1 it is the engine's frame. A view of
   * the engine's memory, rewritten by the next draw and gone after free(). Copy
   * it to keep it. In Node, where there is no ImageData, a plain
   * `{ width, height, data }` of the same fields. On webgl2 it is read back
   * from the GPU when read after a draw; a lost webgl2 water throws an Error.
   */
  readonly frame: ImageData;
  /**
   * True once the GPU context of a webgl2 water is lost: its heights are
   * gone, draw() and frame throw, other calls change nothing. Make a new
   * water (webgl2 once kernelsAvailable() lists it again). Always false on
   * the WebAssembly kernels.
   */
  readonly lost: boolean;
  /**
   * False at first: drops go into the first height plane, as drop() says.
   * True: each drop goes into the plane the next draw steps from, so every
   * drop shows; while the first plane is current both give the same frames.
   * A non-boolean throws a TypeError.
   */
  dropsAlwaysShow: boolean;
  /**
   * Puts a new picture under the same water; the next draw shows it through
   * the ripples as they are. Takes a Picture (an `<img>` that has loaded) or
   * a video's current frame, of `frameWidth` x `frameHeight`: any other size,
   * or a video or image with no pixels yet, throws an Error and changes
   * nothing; what is no picture throws a TypeError. `frame` keeps the last
   * frame until the next draw.
   */
  setPicture(picture: Picture | HTMLVideoElement): void;
  /**
   * For a box that changes size: makes the water the size of `picture` and
   * puts it under, keeping the ripples. Both height planes, and which of them
   * is current, are carried over cell for cell, never resampled: cell (x, y)
   * of the new water takes the heights of cell (x - offsetX, y - offsetY) of
   * the old one, 0 where that cell lies outside the old water, and 0 on the
   * new outermost rows and columns. The offsets, in whole cells (default 0),
   * say where the old top-left cell goes: how far the picture moved (half the
   * change of size, for a centred one). Keeps strength, dropsAlwaysShow and
   * kernel; `frame` shows the new picture until the next draw. Takes a Picture
   * (an `<img>` that has loaded) of any size. Throws as createWater does, a
   * TypeError for a non-number offset and an Error for a fraction, NaN or
   * Infinity, and then leaves the water as it was.
   */
  resize(picture: Picture, offsetX?: number, offsetY?: number): void;
  /**
   * Still water over the same picture, as a new water has. Keeps the picture,
   * strength, dropRadius, dropsAlwaysShow and kernel; `frame` keeps the last frame until
   * the next draw.
   */
  calm(): void;
  /** Threads per frame: always 1, since this build has none (nor the GPU kernel). */
  readonly threadCount: number;
  /**
   * Takes 1; any other whole number throws an Error, a non-number a
   * TypeError.
   */
  setThreadCount(count: number): void;
  /**
   * Gives the engine's memory back, and with a water of more than
   * ownInstancePixels pixels its whole module instance; any later call but
   * free() throws.
   */
  free(): void;
}

/**
 * Water over `picture`, or over the built-in 435 x 503 picture when it is
 * left out (fetched then, and only then, from pondrel-picture.ppm). The water
 * keeps its own copy of the pixels; see ownInstancePixels for its memory.
 * Each draw() touches every pixel, so give a picture of about the size it is
 * shown at, not much over a megapixel, and scale a larger one down first (the
 * top of this file shows how). Rejects with an Error of one sentence: no
 * WebAssembly, an engine file or the built-in picture that cannot be loaded, an
 * image that cannot be loaded, a picture of 0 pixels or too large for the
 * module's 2 GiB of memory (about 28 bytes a pixel; at a scale k, 12 bytes a
 * pixel and 20 a cell), an unknown or unavailable kernel, a scale out of
 * range or a picture whose sides are no multiples of it; with a TypeError
 * for what is no picture.
 */
export function createWater(picture?: Picture, options?: CreateWaterOptions): Promise<Water>;
