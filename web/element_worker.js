// element_worker.js: the worker in which <pondrel-water> (element.js) runs
// its WebAssembly water, off the page's main thread. One worker serves every
// element of a page; element.js starts it, once, as a module worker.
//
// Each element transfers the control of its canvas here and draws nothing
// itself: the water's frames go onto that canvas from this worker, through a
// 2D context, as the main thread's element puts them on its own. The element
// keeps the clock: it decides every step, and sends the calls it made since
// its last message as one batch, in their order, which this worker runs in
// that order; so the frames are the ones the same calls give on the main
// thread. Pictures come as RGBA bytes (the element fits them on the main
// thread, as it does for its own water), their buffers transferred.
//
// Messages in, each for the water `id` the element chose:
//   { id, create: kernel, scale, canvas, picture: { width, height, data } }
//       a water over the picture on that kernel (a WebAssembly one) at that
//       scale (device pixels a cell); the canvas (an OffscreenCanvas) shows
//       its first frame. Answered { id, created: kernel } or { id, error }.
//   { id, calls: [[name, ...arguments], ...] }
//       the calls of the water, in order: ['drop', x, y, options?], ['draw', shown]
//       (a step; `shown`, the frame put on the canvas, only the last shown
//       draw of a batch being put there), ['set', property, value]
//       (strength, dropsAlwaysShow, dropRadius), ['calm'], ['setPicture', picture], ['resize', picture, offsetX, offsetY] and
//       ['inspect'], which answers with what the canvas shows now (for
//       tests, see element.js). Answered { id, done: true } (with `frame`, an
//       ImageData, and `waters`, how many waters this worker holds, after an
//       inspect), with `error` instead when a call threw, the calls after
//       it left undone.
//   { id, free: true }  the water's memory given back, its canvas let go.
// The first message out, { ready: true }, says this module and what it
// imports have loaded.
import { createWater } from './pondrel.js';
// What pondrel.js imports dynamically, imported here too and named in the
// ready message: the worker and all it imports are then one file for a
// bundler, as a worker must be for Vite, which bundles workers as classic
// scripts (that cannot be split) by default. The engine's two loaders and
// the GPU kernel's self-check, some 70 KB.
import simdBuild from './pondrel-simd.js';
import plainBuild from './pondrel-plain.js';
import * as webgl2Check from './pondrel-webgl2-check.js';

const waters = new Map();  // id -> { water, context }

async function create({ id, create: kernel, scale, canvas, picture }) {
  try {
    const water = await createWater(picture, { kernel, scale });
    [canvas.width, canvas.height] = [water.frameWidth, water.frameHeight];
    const context = canvas.getContext('2d');
    context.putImageData(water.frame, 0, 0);
    waters.set(id, { water, context });
    postMessage({ id, created: water.kernel });
  } catch (error) {
    postMessage({ id, error: error.message });
  }
}

function run({ id, calls }) {
  const held = waters.get(id);
  if (!held) return;
  const { water, context } = held;
  const lastShown = calls.findLastIndex(([name, shown]) => name === 'draw' && shown);
  let inspected = null;
  try {
    calls.forEach(([name, ...values], i) => {
      if (name === 'draw') {
        water.draw();
        if (i !== lastShown) return;
        // The canvas takes the water's new size with the frame shown next.
        const { canvas } = context;
        if (canvas.width !== water.frameWidth || canvas.height !== water.frameHeight) {
          [canvas.width, canvas.height] = [water.frameWidth, water.frameHeight];
        }
        context.putImageData(water.frame, 0, 0);
      } else if (name === 'set') {
        water[values[0]] = values[1];
      } else if (name === 'inspect') {
        const { width, height } = context.canvas;
        inspected = context.getImageData(0, 0, width, height);
      } else {
        water[name](...values);
      }
    });
  } catch (error) {
    postMessage({ id, done: true, error: error.message });
    return;
  }
  if (inspected) postMessage({ id, done: true, frame: inspected, waters: waters.size }, [inspected.data.buffer]);
  else postMessage({ id, done: true });
}

onmessage = ({ data }) => {
  if (data.create) {
    create(data);
  } else if (data.calls) {
    run(data);
  } else if (data.free) {
    waters.get(data.id)?.water.free();
    waters.delete(data.id);
  }
};

postMessage({ ready: [simdBuild, plainBuild, webgl2Check].every(Boolean) });
