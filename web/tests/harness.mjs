// What the browser tests share: a static file server for the built site on
// localhost, Debian's Chromium driven headless by Playwright, and a page that
// fails the test on any console error or uncaught exception.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repository = fileURLToPath(new URL('../..', import.meta.url));
export const site = join(repository, 'build-web', 'site');

// The project's version, from its CMake project(), and the npm package the
// web build packs with it.
export const version = /project\(Pondrel VERSION ([0-9.]+)/.exec(
  readFileSync(join(repository, 'CMakeLists.txt'), 'utf8'))[1];
export const tarball = join(repository, 'build-web', `pondrel-${version}.tgz`);

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
};

// Serves the site on a free port of 127.0.0.1, and `pages` (path -> text)
// beside it; resolves to { url, close }.
export function serveSite(pages = {}) {
  return serveFolder(site, { pages });
}

// Serves `folder` on a free port of 127.0.0.1. `hold(path)`, when given, may
// return a promise that the answer to `path` waits for.
export function serveFolder(folder, { hold, pages = {} } = {}) {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://localhost').pathname));
    try {
      await hold?.(path);
      const body = pages[path] ?? await readFile(join(folder, path.endsWith('/') ? `${path}index.html` : path));
      response.writeHead(200, { 'content-type': kTypes[extname(path) || '.html'] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/`,
      close: () => new Promise((done) => server.close(done)),
    }));
  });
}

// Headless Chromium with WebGL2 on SwiftShader, a CPU emulation of a GPU, the
// same on every machine. The page is composited in software (--disable-gpu),
// as the tests have it, unless `gpuCompositing`: then the GPU process (on
// SwiftShader too) composites it, as on a device with a GPU. In software,
// Chromium reads each WebGL frame a canvas is given back to the CPU, waiting
// for the GPU (see docs/performance.md).
export function launchBrowser({ gpuCompositing = false } = {}) {
  return chromium.launch({
    executablePath: process.env.PONDREL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [...(gpuCompositing ? [] : ['--disable-gpu']), '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
           '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// FNV-1a over an RGBA frame read as little-endian 32-bit words, in
// hexadecimal: web/tests/scenario_hashes.cpp prints the same for its frames.
// Runs in the page (every page of watchedPage has it as window.frameHash).
export function frameHash(rgba) {
  const words = new Uint32Array(rgba.buffer, rgba.byteOffset, rgba.length / 4);
  let h = 2166136261;
  for (let i = 0; i < words.length; ++i) h = Math.imul(h ^ words[i], 16777619);
  return (h >>> 0).toString(16).padStart(8, '0');
}

// The native engine's frame hashes for `script` (see web/tests/scenario_hashes.cpp),
// from the native build the test command made.
export function nativeHashes(args, script) {
  const tool = join(process.env.PONDREL_NATIVE_BUILD ?? join(repository, 'build'), 'web',
                    'scenario_hashes');
  const run = spawnSync(tool, args, { input: script, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${tool} failed: ${run.stderr || run.error}`);
  return run.stdout.trim().split('\n');
}

// A scratch project in a new temporary folder with the packed package
// installed from its file (no registry: it has no dependencies), and `files`
// ({ name: text or Buffer }) written into it. Returns its folder.
export function scratchProject(files = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'pondrel-consumer-'));
  writeFileSync(join(folder, 'package.json'), JSON.stringify({ name: 'pondrel-consumer', private: true, type: 'module' }));
  for (const [name, content] of Object.entries(files)) writeFileSync(join(folder, name), content);
  const npm = spawnSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', tarball],
                        { cwd: folder, encoding: 'utf8' });
  if (npm.status !== 0) throw new Error(`npm install ${tarball} failed: ${npm.stderr || npm.error}`);
  return folder;
}

// A picture file from the browser's own encoder (OffscreenCanvas's
// convertToBlob): width x height pixels, transparent but for `rects`, each
// [x, y, width, height, CSS colour], as `type`. Resolves to a Buffer.
export async function encodedPicture(page, width, height, rects, type = 'image/png') {
  const base64 = await page.evaluate(async (picture) => {
    const canvas = new OffscreenCanvas(picture.width, picture.height);
    const context = canvas.getContext('2d');
    for (const [x, y, w, h, colour] of picture.rects) {
      context.fillStyle = colour;
      context.fillRect(x, y, w, h);
    }
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: picture.type })).arrayBuffer());
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return btoa(text);
  }, { width, height, rects, type });
  return Buffer.from(base64, 'base64');
}

// A new page whose console errors and uncaught exceptions are collected in
// `problems`, for the test to assert there are none.
export async function watchedPage(browser, options = {}) {
  const context = await browser.newContext(options);
  await context.addInitScript({ content: `window.frameHash = ${frameHash.toString()};` });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  return { page, problems, close: () => context.close() };
}

// What a describe block of tests on the page shares: the site served, a
// browser, a watched page of it at ?rain=0 (no drops but the test's) and a
// scratch folder pondrel-NAME-*. close() ends them all and removes the folder.
export async function pageOfSite(name) {
  const scratch = mkdtempSync(join(tmpdir(), `pondrel-${name}-`));
  let server;
  let browser;
  const close = async () => {
    await browser?.close();
    await server?.close();
    rmSync(scratch, { recursive: true, force: true });
  };
  try {
    server = await serveSite();
    browser = await launchBrowser();
    const watched = await watchedPage(browser);
    await watched.page.goto(`${server.url}?rain=0`);
    return { server, browser, watched, scratch, close };
  } catch (error) {
    await close();
    throw error;
  }
}

// A photo as a phone stores it: a JPEG from the browser's encoder, 64 x 32
// pixels in four solid quadrants (top red, green; bottom blue, yellow), with
// an EXIF orientation tag (1 to 8) saying how to turn those pixels to show
// them. Resolves to a Buffer.
export async function orientedPhoto(page, orientation) {
  const jpeg = await encodedPicture(page, 64, 32, [
    [0, 0, 32, 16, photoColours.red], [32, 0, 32, 16, photoColours.green],
    [0, 16, 32, 16, photoColours.blue], [32, 16, 32, 16, photoColours.yellow],
  ], 'image/jpeg');
  // APP1 "Exif": a big-endian TIFF header and one IFD of one entry,
  // Orientation (0x0112), a SHORT.
  const exif = Buffer.from([
    0xff, 0xe1, 0x00, 0x22, ...Buffer.from('Exif\0\0', 'latin1'),
    0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08,
    0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, orientation, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
  ]);
  // After SOI and the JFIF APP0 segment, which comes first.
  const at = jpeg[3] === 0xe0 ? 4 + jpeg.readUInt16BE(4) : 2;
  return Buffer.concat([jpeg.subarray(0, at), exif, jpeg.subarray(at)]);
}

// The orientations tested: the tag, the size the photo shows at, and the
// colours of its quadrants as shown (top left, top right, bottom left,
// bottom right).
export const orientedPhotos = [
  [6, 32, 64, ['blue', 'red', 'yellow', 'green']],  // a quarter turn clockwise
  [3, 64, 32, ['yellow', 'blue', 'green', 'red']],  // a half turn
];

export const photoColours = {
  red: 'rgb(220, 40, 40)', green: 'rgb(40, 200, 40)', blue: 'rgb(40, 40, 220)', yellow: 'rgb(230, 220, 40)',
};

// Where a picture of `width` x `height` has the middles of its four
// quadrants: top left, top right, bottom left, bottom right, as [x, y].
export function quadrantMiddles(width, height) {
  const [left, right, top, bottom] = [width >> 2, (3 * width) >> 2, height >> 2, (3 * height) >> 2];
  return [[left, top], [right, top], [left, bottom], [right, bottom]];
}

// The name of the photo colour nearest to an [r, g, b] that JPEG has blurred.
export function photoColourOf(rgb) {
  const distance = (name) => {
    const wanted = photoColours[name].match(/\d+/g).map(Number);
    return wanted.reduce((sum, value, i) => sum + (value - rgb[i]) ** 2, 0);
  };
  return Object.keys(photoColours).reduce((best, name) => (distance(name) < distance(best) ? name : best));
}

// Init scripts for the element's paths, as the browser allows them: each
// takes away what a browser does without. WebGL2 refused: every context
// of that kind is null, as where the browser has none or blocklists the GPU.
export const kNoWebgl2 = `
  for (const type of [HTMLCanvasElement, OffscreenCanvas]) {
    const getContext = type.prototype.getContext;
    type.prototype.getContext = function (kind, ...rest) {
      return kind === 'webgl2' ? null : getContext.call(this, kind, ...rest);
    };
  }
`;
// No worker to run the water in.
export const kNoWorker = `
  delete window.Worker;
  delete HTMLCanvasElement.prototype.transferControlToOffscreen;
`;
// Keeps every WebGL2 context the page makes, in `contexts`.
export const kRecordContexts = `
  window.contexts = [];
  const getContext = OffscreenCanvas.prototype.getContext;
  OffscreenCanvas.prototype.getContext = function (...args) {
    const context = getContext.apply(this, args);
    if (args[0] === 'webgl2' && context) contexts.push(context);
    return context;
  };
`;
