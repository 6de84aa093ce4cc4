// Compiled by tsc --noEmit only, never run: what the declarations let a
// typed consumer write, and what they refuse.
import { createWater, kernelsAvailable, kernelsBuilt, type DropOptions, type Kernel, type Picture } from 'pondrel';

export async function typed(image: HTMLImageElement, video: HTMLCanvasElement): Promise<number> {
  const kernels: Kernel[] = await kernelsAvailable();
  const water = await createWater(image, { kernel: kernels[0], wasmBase: new URL('https://cdn.example/pondrel/') });
  const other = await createWater({ width: 2, height: 2, data: new Uint8ClampedArray(16) }, { wasmBase: '/engine/' });
  const pictures: Picture[] = [image, video, new ImageData(1, 1), new OffscreenCanvas(3, 3)];
  water.strength = 800;
  water.drop(10.5, 20);
  water.dropRadius = 12;
  const options: DropOptions = { radius: 20 };
  water.drop(3, 4, options);
  water.drop(3, 4, { strength: 2000, radius: water.dropRadius });
  const sharp = await createWater(image, { scale: 3, kernel: 'webgl2' });
  const device: number = sharp.frameWidth * sharp.frameHeight + sharp.scale + sharp.width;
  sharp.free();
  water.draw(video);
  water.draw(video.getContext('2d')!);
  water.draw();
  const frame: ImageData = water.frame;
  water.setThreadCount(1);
  water.resize(new ImageData(4, 3), 1, -1);
  water.resize(image);
  const kernel: Kernel = water.kernel;
  water.free();
  other.free();

  // @ts-expect-error: there is no such kernel
  await createWater(image, { kernel: 'avx2' });
  // @ts-expect-error: strength is a number
  water.strength = '800';
  // @ts-expect-error: drop takes two numbers
  water.drop(1);
  // @ts-expect-error: the size is the picture's
  water.width = 5;
  // @ts-expect-error: the frame's size comes from the picture
  water.frameWidth = 5;
  // @ts-expect-error: a radius is a number
  water.dropRadius = '3';
  // @ts-expect-error: drop's options have no such field
  water.drop(1, 2, { size: 3 });
  // @ts-expect-error: the scale is a number
  await createWater(image, { scale: '2' });
  // @ts-expect-error: a thread count is a number
  water.setThreadCount('1');
  // @ts-expect-error: draw paints on a canvas or a 2D context
  water.draw({});
  // @ts-expect-error: kernelsBuilt is read-only
  kernelsBuilt.push('plain');
  // @ts-expect-error: offsets are numbers of cells
  water.resize(image, '1', 0);
  // @ts-expect-error: resize takes the new picture
  water.resize();
  // @ts-expect-error: no such option
  await createWater(image, { threads: 2 });
  return frame.width + pictures.length + kernel.length + device;
}
