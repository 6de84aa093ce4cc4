// The demo page in headless Chromium: it loads cleanly with the built-in
// picture, the pointer and touch make rings where they press, and a picture
// file, chosen or dropped, goes under water, a photo turned as its EXIF
// orientation says.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  encodedPicture, launchBrowser, nativeHashes, orientedPhoto, orientedPhotos, photoColourOf, quadrantMiddles,
  serveSite, watchedPage,
} from './harness.mjs';

// Runs in the page: keeps the canvas's pixels for changesAfterFrames.
function snapshot() {
  const canvas = document.getElementById('pond');
  window.snapshot = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
}

// Runs in the page: RGB of the canvas's pixels at the given [x, y] points.
function pixelsAt(points) {
  const canvas = document.getElementById('pond');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  return points.map(([x, y]) => Array.from(data.slice(4 * (y * canvas.width + x), 4 * (y * canvas.width + x) + 3)));
}

// Runs in the page: waits for `frames` more frames, then compares the canvas
// with the snapshot: how many pixels changed, and their centroid.
async function changesAfterFrames(frames) {
  const canvas = document.getElementById('pond');
  const start = Number(canvas.dataset.frames);
  await new Promise((resolve) => {
    const check = () => (Number(canvas.dataset.frames) >= start + frames
      ? resolve() : requestAnimationFrame(check));
    check();
  });
  const now = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const before = window.snapshot;
  let changed = 0;
  let sumX = 0;
  let sumY = 0;
  for (let i = 0; i < now.length; i += 4) {
    if (now[i] !== before[i] || now[i + 1] !== before[i + 1] || now[i + 2] !== before[i + 2]) {
      const pixel = i / 4;
      ++changed;
      sumX += pixel % canvas.width;
      sumY += Math.floor(pixel / canvas.width);
    }
  }
  return { changed, x: sumX / changed, y: sumY / changed };
}

// Presses at canvas pixel (x, y) with `press` until rings show: a drop made
// while the engine's second height plane is current is cancelled by the next
// step, so any one press shows with even odds. Returns where they centre.
async function ringsFrom(page, x, y, press) {
  const box = await page.locator('#pond').boundingBox();
  await page.evaluate(snapshot);
  for (let attempt = 0; attempt < 12; ++attempt) {
    await press(box.x + x + 0.5, box.y + y + 0.5);
    const seen = await page.evaluate(changesAfterFrames, 4);
    if (seen.changed > 20) return seen;
  }
  return { changed: 0 };
}

describe('the demo page', () => {
  let server;
  let browser;

  before(async () => {
    server = await serveSite();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function openPage(options = {}, query = '?rain=0') {
    const watched = await watchedPage(browser, options);
    await watched.page.goto(`${server.url}${query}`);
    await watched.page.waitForFunction(() => Number(document.getElementById('pond').dataset.frames) > 0);
    return watched;
  }

  it('shows the built-in picture with its black border, drawn by the engine', async () => {
    const { page, problems, close } = await openPage({}, '');
    assert.equal(await page.title(), 'Use Pondrel by Quenwick');
    assert.match(await page.textContent('#status'), /^435 x 503 pixels, kernel: simd$/);
    // The random drops keep falling: frames go on and change.
    const first = await page.evaluate(() => frameHash(Uint8Array.from(
      document.getElementById('pond').getContext('2d').getImageData(0, 0, 435, 503).data)));
    await page.waitForFunction((hash) => frameHash(Uint8Array.from(
      document.getElementById('pond').getContext('2d').getImageData(0, 0, 435, 503).data)) !== hash,
    first);
    assert.deepEqual(problems, []);
    await close();

    // Still water: every frame is the native engine's first frame of the picture.
    const still = await openPage();
    const [native] = nativeHashes(['builtin', 'plain'], 'frame\n');
    const seen = await still.page.evaluate(() => {
      const canvas = document.getElementById('pond');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let border = 0;
      for (let i = 0; i < data.length; i += 4) {
        const x = (i / 4) % canvas.width;
        const y = Math.floor(i / 4 / canvas.width);
        const onBorder = x === 0 || y === 0 || x === canvas.width - 1 || y === canvas.height - 1;
        if (onBorder && data[i] + data[i + 1] + data[i + 2] === 0) ++border;
      }
      return { width: canvas.width, height: canvas.height, border, hash: frameHash(data) };
    });
    assert.deepEqual(seen, { width: 435, height: 503, border: 2 * (435 + 503) - 4, hash: native });
    assert.deepEqual(still.problems, []);
    await still.close();
  });

  // Each press: [name, options of the page, how it presses at a page point].
  const presses = [
    ['a mouse click', {}, (page) => (x, y) => page.mouse.click(x, y)],
    ['a touch', { hasTouch: true }, (page) => (x, y) => page.touchscreen.tap(x, y)],
  ];
  for (const [name, options, pressOn] of presses) {
    it(`makes rings around the point of ${name}`, async () => {
      const { page, problems, close } = await openPage(options);
      const seen = await ringsFrom(page, 150, 320, pressOn(page));
      assert.ok(seen.changed > 20, `no rings: ${JSON.stringify(seen)}`);
      assert.ok(Math.hypot(seen.x - 150, seen.y - 320) < 4, `rings centred at ${seen.x}, ${seen.y}`);
      assert.deepEqual(problems, []);
      await close();
    });
  }

  it('drops water along a move with no button, and keeps the pointer while pressed', async () => {
    // Under a clock the test drives, paused while the mouse moves: however
    // long the moves take, no frame comes between them, and the frames after
    // show the whole trail, none of it calmed yet.
    const watched = await watchedPage(browser);
    const { page, problems, close } = watched;
    await page.clock.install({ time: 0 });
    await page.goto(`${server.url}?rain=0`);
    await page.waitForFunction(() => Number(document.getElementById('pond').dataset.frames) > 0);
    await page.clock.pauseAt(60_000);
    const frames = () => page.evaluate(() => Number(document.getElementById('pond').dataset.frames));
    // The page draws once before it counts frames, and a drop shows after
    // an even number of draws: after an odd number of frames.
    if ((await frames()) % 2 === 0) await page.clock.runFor(10);
    const start = await frames();
    assert.equal(start % 2, 1);
    const box = await page.locator('#pond').boundingBox();
    await page.evaluate(snapshot);
    await page.mouse.move(box.x + 40, box.y + 100);
    await page.mouse.move(box.x + 400, box.y + 100, { steps: 60 });
    assert.equal(await frames(), start, 'no frame during the moves');
    await page.clock.runFor(40);
    assert.equal(await frames(), start + 4);
    const moved = await page.evaluate(changesAfterFrames, 0);
    assert.ok(moved.changed > 200, `a trail of drops: ${JSON.stringify(moved)}`);
    assert.ok(Math.abs(moved.y - 100) < 6 && Math.abs(moved.x - 220) < 40, JSON.stringify(moved));
    await page.clock.resume();

    // Pressed on the picture and dragged off it: the page keeps the pointer.
    await page.mouse.move(box.x + 200, box.y + 400);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width + 50, box.y + 400, { steps: 5 });
    assert.equal(await page.evaluate(() => document.getElementById('pond').hasPointerCapture(1)), true);
    await page.mouse.up();
    assert.deepEqual(problems, []);
    await close();
  });

  const pictures = [
    ['chosen in the file input', (page, file) => page.setInputFiles('#picture-file', file)],
    ['dropped on the page', (page, file) => page.evaluate(({ name, mimeType, base64 }) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], name, { type: mimeType }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, { name: file.name, mimeType: file.mimeType, base64: file.buffer.toString('base64') })],
  ];
  for (const [how, give] of pictures) {
    it(`shows a picture ${how} under water, and says so when a file is no picture`, async () => {
      const { page, problems, close } = await openPage();
      // Left half red, right half blue.
      const halves = await encodedPicture(page, 64, 48, [[0, 0, 32, 48, 'rgb(200, 30, 30)'],
                                                         [32, 0, 32, 48, 'rgb(30, 30, 200)']]);
      await give(page, { name: 'halves.png', mimeType: 'image/png', buffer: halves });
      await page.waitForFunction(() => document.getElementById('pond').width === 64);
      // The border black, the picture inside as it is: still water.
      assert.deepEqual(
        await page.evaluate(pixelsAt, [[0, 10], [10, 0], [63, 20], [20, 47], [1, 1], [31, 24], [32, 24], [62, 46]]),
        [[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0], [200, 30, 30], [200, 30, 30], [30, 30, 200], [30, 30, 200]]);
      assert.equal(await page.textContent('#status'), '64 x 48 pixels, kernel: simd');
      const seen = await ringsFrom(page, 20, 20, (x, y) => page.mouse.click(x, y));
      assert.ok(seen.changed > 20, 'the new picture is under water');

      await give(page, { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a picture') });
      await page.locator('#message').waitFor({ state: 'visible' });
      assert.equal(await page.textContent('#message'), 'notes.txt is not a picture this browser can open.');
      assert.equal(await page.evaluate(() => document.getElementById('pond').width), 64);
      const after = await ringsFrom(page, 40, 30, (x, y) => page.mouse.click(x, y));
      assert.ok(after.changed > 20, 'the page still runs');
      assert.deepEqual(problems, []);
      await close();
    });
  }

  for (const [orientation, width, height, quadrants] of orientedPhotos) {
    it(`shows a photo of EXIF orientation ${orientation} turned as the tag says`, async () => {
      const { page, problems, close } = await openPage();
      const photo = await orientedPhoto(page, orientation);
      await page.setInputFiles('#picture-file', { name: 'photo.jpg', mimeType: 'image/jpeg', buffer: photo });
      // Until the page shows the photo, or says why it cannot.
      await page.waitForFunction(() => !document.getElementById('status').textContent.startsWith('435 x 503') ||
                                       document.getElementById('message').textContent !== '');
      assert.equal(await page.textContent('#status'), `${width} x ${height} pixels, kernel: simd`);
      // Still water: the canvas shows the photo itself inside the black border.
      const seen = await page.evaluate(pixelsAt, quadrantMiddles(width, height));
      assert.deepEqual(seen.map(photoColourOf), quadrants, JSON.stringify(seen));
      assert.deepEqual(problems, []);
      await close();
    });
  }
});
