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

/** Water over a picture. Each draw() is one step of the water and one frame. */
export interface Water {
  /** The picture's size in pixels. */
  readonly width: number;
  readonly height: number;
  /** The kernel that draws the frames, read back from the engine. */
  readonly kernel: Kernel;
  /**
   * The height a drop stamps at its centre (half of it on its four arms);
   * 500 at first. An integer from 201 to 4999 is stored; any other number is
   * ignored; a non-number throws a TypeError.
   */
  strength: number;
  /**
   * A drop centred on pixel column x, row y (a fraction means the pixel it
   * falls in). Drops on the outermost rows and columns, or outside the
   * picture, are ignored. Drops go into the first of the engine's two height
   * planes: one made after an even number of draws shows in the next frame,
   * one made after an odd number is cancelled by the next step. Non-numbers
   * throw a TypeError.
   */
  drop(x: number, y: number): void;
  /**
   * Advances the water one step and renders the frame, then puts it on
   * `target`, when given, at its top-left corner. A target that cannot be
   * painted on throws a TypeError before the water advances. The frame's
   * one-pixel border is black. On webgl2 the frame shown goes through the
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
   * The current frame (the picture until the first draw): a view of the
   * engine's memory, rewritten by the next draw and gone after free(). Copy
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
   * a video's current frame, of the water's width x height: any other size,
   * or a video or image with no pixels yet, throws an Error and changes
   * nothing; what is no picture throws a TypeError. `frame` keeps the last
   * frame until the next draw.
   */
  setPicture(picture: Picture | HTMLVideoElement): void;
  /**
   * Still water over the same picture, as a new water has. Keeps the picture,
   * strength, dropsAlwaysShow and kernel; `frame` keeps the last frame until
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
 * module's 2 GiB of memory (about 28 bytes a pixel), an unknown or
 * unavailable kernel; with a TypeError for what is no picture.
 */
export function createWater(picture?: Picture, options?: CreateWaterOptions): Promise<Water>;
