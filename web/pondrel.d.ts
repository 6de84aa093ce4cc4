// Types of pondrel.js, Pondrel's ripple engine as an ES module. The engine is
// the C++ engine compiled to WebAssembly: the same picture and calls give the
// very frames, to the bit, of the desktop engine.

/**
 * The kernels this package holds, fastest first. `'simd'` and `'vector'` are
 * both the engine's Vector kernel (the portable one): `'simd'` compiled for
 * WebAssembly SIMD, `'vector'` in the build without SIMD. `'plain'` is the
 * engine's reference kernel, one cell at a time. All give identical frames.
 */
export type Kernel = 'simd' | 'vector' | 'plain';

/** `['simd', 'vector', 'plain']`, frozen. */
export const kernelsBuilt: readonly Kernel[];

/**
 * The kernels this browser runs, fastest first: all three with WebAssembly
 * SIMD, `['vector', 'plain']` without. Rejects with an Error when the browser
 * has no WebAssembly.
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
  /** One of kernelsBuilt; default: the first of kernelsAvailable(). */
  kernel?: Kernel;
  /**
   * The folder that serves pondrel-simd.wasm and pondrel-plain.wasm (a CDN,
   * another folder of the site), relative to the page; a missing final `/` is
   * added. Default: the files beside pondrel.js.
   */
  wasmBase?: string | URL;
}

/** Where draw() can put the frame. */
export type DrawTarget =
  | HTMLCanvasElement
  | OffscreenCanvas
  | CanvasRenderingContext2D
  | OffscreenCanvasRenderingContext2D;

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
   * one-pixel border is black.
   */
  draw(target?: DrawTarget | null): void;
  /**
   * The current frame (the picture until the first draw): a view of the
   * engine's memory, rewritten by the next draw and gone after free(). Copy
   * it to keep it.
   */
  readonly frame: ImageData;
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
   * strength, dropsAlwaysShow and kernel; `frame` keeps the last frame until
   * the next draw.
   */
  calm(): void;
  /** Threads per frame: always 1, since this build has none. */
  readonly threadCount: number;
  /**
   * Takes 1; any other whole number throws an Error, a non-number a
   * TypeError.
   */
  setThreadCount(count: number): void;
  /** Gives the engine's memory back; any later call but free() throws. */
  free(): void;
}

/**
 * Water over `picture`, or over the built-in 435 x 503 picture when it is
 * left out. The water keeps its own copy of the pixels. Rejects with an Error
 * of one sentence: no WebAssembly, an engine file that cannot be loaded, an
 * image that cannot be loaded, a picture of 0 pixels or too large for the
 * module's 2 GiB of memory (about 28 bytes a pixel), an unknown or
 * unavailable kernel; with a TypeError for what is no picture.
 */
export function createWater(picture?: Picture, options?: CreateWaterOptions): Promise<Water>;
