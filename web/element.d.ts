// Types of element.js: <pondrel-water>, a picture under moving water.
// Importing the module defines the element where `customElements` exists (in
// Node, with no DOM, it imports and defines nothing); see element.js for the
// whole behaviour (sizing, time, visibility, video frames).

/**
 * `<pondrel-water src="harbour.jpg" alt="...">`, or wrapped around an `<img>`,
 * a `<picture>` (the `<img>` it chose), a `<video>` or a `<canvas>`. Every drop
 * shows (the water's `dropsAlwaysShow` is on).
 *
 * Touch: the element's CSS `touch-action` is `pan-y pinch-zoom`, so a tap or a
 * sideways drag drops water and a vertical swipe scrolls the page; set
 * `touch-action: none` on it to have vertical drags drop water too.
 *
 * Sharpness: the water has a cell per CSS pixel of the part of the box the
 * picture covers (within `pixelBudget`), each cell k x k device pixels, and
 * its canvas k times the cells each way, so that the picture is as sharp as
 * in an `<img>` and rings keep their size in CSS pixels on every screen. k is
 * round(devicePixelRatio), at most 3, lowered while the frame would have more
 * device pixels than the kernel's budget (`devicePixelBudget` on webgl2, a
 * quarter of it on WebAssembly) or, on webgl2, a side longer than the GPU's
 * MAX_TEXTURE_SIZE. The water's border cells show the picture as still water
 * does, and the bars `object-fit` leaves are transparent and take no drops
 * and no rain.
 *
 * A box that changes size keeps its ripples (see `Water.resize`); only a new
 * picture, or a box or density (devicePixelRatio) that takes another k,
 * starts calm. No steps are taken off-screen, in a hidden tab, in a
 * 0 x 0 box, clipped away by a parent, or under `visibility: hidden` or
 * `opacity: 0` (its own or a parent's).
 *
 * Attributes are read as an `<img>`'s are ("800px" is 800); a value that
 * cannot be read or is out of range keeps the value in force, with one
 * console warning. Setting a property writes its attribute.
 */
export declare class PondrelWater extends HTMLElement {
  /** The most cells of water an element has: 1280 x 720. A larger box gets this many, scaled up. */
  static readonly pixelBudget: number;
  /**
   * The most device pixels of an element's frame on webgl2: 3840 x 2160, a
   * `pixelBudget` water at k = 3. On WebAssembly, which renders every step's
   * device pixels on the CPU, a quarter of it (1920 x 1080). k is lowered to
   * keep within it.
   */
  static readonly devicePixelBudget: number;

  /**
   * The picture's URL, resolved against the document; "" without one. An
   * empty src fires an error; without src, the picture inside is taken.
   */
  src: string;
  /** The text assistive technology reads and the text shown when the picture fails. */
  alt: string;
  /** A drop's height, a whole number from 201 to 4999; 1200 when absent. */
  strength: number;
  /**
   * The `drop-radius` attribute: a drop's radius in CSS pixels, a whole
   * number from 0 to 64; 8 when absent. The water takes it in its cells,
   * rounded (the same number while a cell is a CSS pixel, fewer for a box
   * over `pixelBudget`); 0 or 1 cells give the engine's plus of five cells.
   * With the default strength, one tap on a soft photo still shows a second
   * later; `drop-radius="0" strength="800"` is the engine's own drop.
   */
  dropRadius: number;
  /**
   * Random drops a second, 0 to 10000; 5 when absent, or 0 under
   * `prefers-reduced-motion: reduce`.
   */
  rain: number;
  /** The water stands still. */
  paused: boolean;
  /** Pointer and touch make no drops; a touch scrolls the page. */
  noninteractive: boolean;
  /**
   * The kernel asked for: `'webgl2'` or a name of kernelsBuilt; "" when
   * absent, and the element then runs webgl2 where available, else the first
   * WebAssembly kernel. One this browser cannot run gets that choice, with
   * one console warning. A change rebuilds the water, calm.
   */
  kernel: string;
  /**
   * The kernel the water runs on, "" before it is built. After a lost GPU
   * context, the first WebAssembly kernel's.
   */
  readonly runningKernel: string;
  /**
   * Where the water runs, "" before it is built: `'gpu'` (webgl2, the page's
   * one WebGL2 context), `'worker'` (a WebAssembly kernel in the one worker
   * the page's elements share, which draws into the element's canvas; where
   * the browser has module workers and `transferControlToOffscreen`) or
   * `'main'` (a WebAssembly kernel on the page's main thread). The frames
   * are the same on all three; the main thread keeps the clock on each.
   */
  readonly runningOn: '' | 'gpu' | 'worker' | 'main';
  /**
   * Steps the water has taken since the element was made (100 a second while
   * it runs), counted on every path; calm() takes none.
   */
  readonly steps: number;

  /**
   * A drop at (x, y) in the element's CSS pixels from its top-left corner.
   * Numbers outside the picture (in the element's `object-fit` bars too), NaN
   * and Infinity are ignored, as is any drop before the picture has loaded.
   * `options` give this drop a radius in CSS pixels (a whole number from 0 to
   * 64) or a strength (a whole number from 201 to 4999) of its own, without
   * keeping them; one out of range makes the drop ignored. What is not a
   * number, and options that are no object, throw a TypeError.
   */
  drop(x: number, y: number, options?: PondrelWaterDropOptions | null): void;
  /** Sets `paused`. */
  pause(): void;
  /** Removes `paused`. */
  play(): void;
  /** Still water over the same picture, shown at the next step; takes no step itself. */
  calm(): void;
  /** For tests: see `inspectWorker`. */
  [inspectWorker](): Promise<{ frame: ImageData; waters: number } | null>;

  addEventListener<K extends keyof PondrelWaterEventMap>(
    type: K, listener: (this: PondrelWater, event: PondrelWaterEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject,
                   options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof PondrelWaterEventMap>(
    type: K, listener: (this: PondrelWater, event: PondrelWaterEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject,
                      options?: boolean | EventListenerOptions): void;
}

/**
 * For tests, which cannot read a canvas whose control went to a worker:
 * `element[inspectWorker]()` resolves, once the calls the element made so
 * far have run in the worker, to what its canvas shows (`frame`) and the
 * number of waters the worker holds; to null when its water is not in the
 * worker.
 */
export declare const inspectWorker: unique symbol;

/** The options of one drop of the element, each optional. */
export interface PondrelWaterDropOptions {
  /** As `dropRadius`: a whole number of CSS pixels from 0 to 64. */
  radius?: number;
  /** As `strength`: a whole number from 201 to 4999. */
  strength?: number;
}

export interface PondrelWaterEventMap extends HTMLElementEventMap {
  /** The picture is under the water and shown. */
  load: Event;
  /**
   * The picture could not be loaded or read (a wrapped video whose src or
   * every `<source>` failed too), src is empty, or there is neither src nor a
   * picture inside; `message` says why, and what to give, in one sentence.
   */
  error: ErrorEvent;
}

declare global {
  interface HTMLElementTagNameMap {
    'pondrel-water': PondrelWater;
  }
}
