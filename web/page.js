// The demo page: the desktop demo's window in a browser. A drop falls at a
// random pixel every 10 ms; the pointer (mouse, pen or touch) drops water
// when pressed and on every move over the picture, and keeps the picture
// while pressed. A picture file chosen or dropped on the page goes under
// water, a photo turned as its EXIF orientation tag says.
//
// ?rain=0 in the address stops the random drops: the water then moves only
// where the pointer touches it. The canvas's data-frames attribute counts the
// frames drawn.
import { createWater } from './pondrel.js';

const kStrength = 800;
const kTickMs = 10;
// Larger pictures are scaled down to this many pixels a side, to keep the
// frame rate of the demo's 100 drops a second.
const kLargestSide = 1600;

const canvas = document.getElementById('pond');
const context = canvas.getContext('2d');
const status = document.getElementById('status');
const message = document.getElementById('message');
const rain = new URLSearchParams(location.search).get('rain') !== '0';

let water = null;
let frames = 0;

function show(newWater) {
  water?.free();
  water = newWater;
  water.strength = kStrength;
  canvas.width = water.width;
  canvas.height = water.height;
  water.draw(context);
  status.textContent = `${water.width} x ${water.height} pixels, kernel: ${water.kernel}`;
}

// A uniform integer from 0 to n - 1.
function randomBelow(n) {
  return Math.floor(Math.random() * n);
}

function tick() {
  if (rain) {
    const y = randomBelow(water.height);  // the row first, as the desktop does
    const x = randomBelow(water.width);
    water.drop(x, y);
  }
  water.draw(context);
  canvas.dataset.frames = ++frames;
}

// The pixel under the pointer, wherever the canvas is scaled to.
function dropAt(event) {
  const box = canvas.getBoundingClientRect();
  water.drop((event.clientX - box.left) * canvas.width / box.width,
             (event.clientY - box.top) * canvas.height / box.height);
}

canvas.addEventListener('pointerdown', (event) => {
  canvas.setPointerCapture(event.pointerId);
  dropAt(event);
});
canvas.addEventListener('pointermove', dropAt);

async function openPicture(file) {
  message.textContent = '';
  try {
    let bitmap;
    try {
      // A photo shows turned as its EXIF orientation says, as on the desktop:
      // the standard's default, said outright since browsers have differed.
      bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
    } catch {
      throw new Error(`${file.name} is not a picture this browser can open.`);
    }
    const scale = Math.min(1, kLargestSide / Math.max(bitmap.width, bitmap.height));
    const width = Math.max(1, Math.round(bitmap.width * scale));
    const height = Math.max(1, Math.round(bitmap.height * scale));
    const sized = scale < 1 ? await createImageBitmap(bitmap, { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' }) : bitmap;
    show(await createWater(sized));
  } catch (error) {
    message.textContent = error.message;
  }
}

document.getElementById('picture-file').addEventListener('change', (event) => {
  const file = event.target.files[0];
  if (file) openPicture(file);
});

// The whole page takes a dropped picture file.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const file = event.dataTransfer?.files[0];
  if (file) openPicture(file);
});

try {
  show(await createWater());
  setInterval(tick, kTickMs);
} catch (error) {
  message.textContent = error.message;
}
