// A tiny app over the installed package, as a Vite user writes it: water
// over the built-in picture on a canvas, and the package's calls handed to
// the test (window.pondrel) to replay its scenarios.
import { createWater, kernelsAvailable, kernelsBuilt, type Water } from 'pondrel';

declare global {
  interface Window {
    pondrel: { createWater: typeof createWater; kernelsAvailable: typeof kernelsAvailable; kernelsBuilt: typeof kernelsBuilt };
  }
}

async function start(): Promise<void> {
  const canvas = document.getElementById('pond') as HTMLCanvasElement;
  const water: Water = await createWater();
  canvas.width = water.width;
  canvas.height = water.height;
  water.draw(canvas);
  window.pondrel = { createWater, kernelsAvailable, kernelsBuilt };
  document.body.dataset.ready = water.kernel;
}

start();
