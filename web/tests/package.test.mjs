// The npm package as its users get it: the packed tarball installed from its
// file into a scratch project, type-checked against a typed consumer, built
// into an app by Vite and run in Chromium, frame for frame the native
// engine's; and used with no bundler at all, through an import map.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { build, createServer as createViteServer } from 'vite';

import {
  launchBrowser, nativeHashes, repository, scratchProject, serveFolder, tarball, version, watchedPage,
} from './harness.mjs';
import { nativeScript, replayScenario, scenarioCalls, scenarioPicture } from './scenario.mjs';

const consumer = fileURLToPath(new URL('consumer/', import.meta.url));
const [kWidth, kHeight, kFrames] = [333, 241, 200];

describe('the npm package', () => {
  let browser;
  let folder;
  let scenario;
  let native;

  before(async () => {
    const files = Object.fromEntries(readdirSync(consumer).map((name) => [name, readFileSync(join(consumer, name))]));
    folder = scratchProject(files);
    // The element's types, when the package has them, resolve under their
    // export name too.
    if (existsSync(join(folder, 'node_modules', 'pondrel', 'element.d.ts'))) {
      writeFileSync(join(folder, 'element.ts'), "import 'pondrel/element';\n");
    }
    browser = await launchBrowser();
    const picture = scenarioPicture(kWidth, kHeight);
    const calls = scenarioCalls(kWidth, kHeight, kFrames);
    writeFileSync(join(folder, 'scenario.rgba'), picture);
    native = nativeHashes([join(folder, 'scenario.rgba'), String(kWidth), String(kHeight), 'plain'],
                          nativeScript(calls));
    // No module URL: the replay goes through the app's window.pondrel.
    scenario = { picture: Buffer.from(picture).toString('base64'), width: kWidth, height: kHeight, calls };
  });

  after(async () => {
    await browser?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  // Opens `url`, waits for the app to make its first water, and replays the
  // scenario on each of `kernels`: every frame hash must be the native one.
  async function holdsToNative(url, kernels) {
    const { page, problems, close } = await watchedPage(browser);
    const files = [];  // the engine's modules and the built-in picture
    page.on('request', (request) => {
      if (/\.(wasm|ppm)$/.test(request.url())) files.push(new URL(request.url()).pathname);
    });
    await page.goto(url);
    await page.waitForFunction(() => document.body.dataset.ready);
    assert.equal(await page.evaluate(() => document.body.dataset.ready), 'simd');
    assert.equal(await page.evaluate(() => document.getElementById('pond').width), 435);
    for (const kernel of kernels) {
      const { hashes, running } = await page.evaluate(replayScenario, { ...scenario, kernel });
      assert.equal(running, kernel);
      assert.equal(hashes.length, kFrames);
      const first = hashes.findIndex((hash, i) => hash !== native[i]);
      assert.equal(first, -1, `kernel ${kernel}, frame ${first + 1}: ${hashes[first]}, native ${native[first]}`);
    }
    assert.deepEqual(problems, []);
    await close();
    return files;
  }

  it(`is packed as pondrel-${version}.tgz with the module, its types, both builds, the picture and the MIT licence`, () => {
    assert.ok(existsSync(tarball), `${tarball} is built`);
    const installed = join(folder, 'node_modules', 'pondrel');
    const manifest = JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8'));
    const element = existsSync(join(installed, 'element.js'));
    assert.equal(manifest.version, version);
    assert.equal(manifest.type, 'module');
    assert.deepEqual(manifest.exports['.'], { types: './pondrel.d.ts', default: './pondrel.js' });
    assert.deepEqual(manifest.sideEffects, element ? ['./element.js'] : false);
    assert.equal(manifest.license, 'MIT');
    assert.equal(readFileSync(join(installed, 'LICENSE'), 'utf8'), readFileSync(join(repository, 'LICENSE'), 'utf8'));
    const expected = ['README.md', 'CHANGELOG.md', 'LICENSE', 'package.json', 'pondrel.js', 'pondrel.d.ts',
                      'pondrel-simd.js', 'pondrel-simd.wasm', 'pondrel-plain.js', 'pondrel-plain.wasm',
                      'pondrel-picture.ppm', 'webgl2_water.js', 'pondrel-webgl2-check.js',
                      ...(element ? ['element.js', 'element_worker.js', 'element.d.ts'] : [])];
    assert.deepEqual(readdirSync(installed).sort(), expected.sort());
    const changelog = readFileSync(join(installed, 'CHANGELOG.md'), 'utf8');
    assert.match(changelog, new RegExp(`^## ${version.replaceAll('.', '\\.')}$`, 'm'),
                 `the changelog has a section for ${version}`);
  });

  it('type-checks a typed consumer with tsc --noEmit, and refuses what the API refuses', () => {
    const tsc = fileURLToPath(new URL('../node_modules/typescript/bin/tsc', import.meta.url));
    const run = spawnSync(process.execPath, [tsc, '--noEmit', '-p', folder], { encoding: 'utf8' });
    assert.equal(run.stdout + run.stderr, '');
    assert.equal(run.status, 0);
  });

  it("builds with Vite into an app whose frames are the native engine's, for every kernel", async () => {
    await build({ root: folder, configFile: false, logLevel: 'error' });
    const assets = readdirSync(join(folder, 'dist', 'assets'));
    for (const file of ['pondrel-simd.wasm', 'pondrel-plain.wasm', 'pondrel-picture.ppm']) {
      const [name, extension] = file.split('.');
      assert.ok(assets.some((asset) => asset.startsWith(name) && asset.endsWith(`.${extension}`)),
                `${file} is copied into the app: ${assets}`);
    }
    const server = await serveFolder(join(folder, 'dist'));
    try {
      await holdsToNative(server.url, ['simd', 'vector', 'plain']);
    } finally {
      await server.close();
    }
  });

  it("builds with Vite, with no configuration, an app of the element whose water runs in the package's worker", async (t) => {
    const app = scratchProject({
      'index.html': '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">' +
                    '<script type="module" src="./main.js"></script>' +
                    '<pondrel-water rain="0"><canvas width="64" height="48"></canvas></pondrel-water>',
      'main.js': "import { inspectWorker } from 'pondrel/element';\nwindow.inspectWorker = inspectWorker;\n",
    });
    t.after(() => rmSync(app, { recursive: true, force: true }));
    await build({ root: app, configFile: false, logLevel: 'error' });
    const server = await serveFolder(join(app, 'dist'));
    t.after(() => server.close());
    const { page, problems, close } = await watchedPage(browser);
    // Without WebGL2, the water goes to the worker.
    await page.addInitScript(() => {
      const getContext = OffscreenCanvas.prototype.getContext;
      OffscreenCanvas.prototype.getContext = function (kind, ...rest) {
        return kind === 'webgl2' ? null : getContext.call(this, kind, ...rest);
      };
    });
    await page.goto(server.url);
    const seen = await page.evaluate(async () => {
      const water = document.querySelector('pondrel-water');
      while (water.runningOn === '' || water.steps === 0) await new Promise((resolve) => requestAnimationFrame(resolve));
      const { frame, waters } = await water[inspectWorker]();
      return { on: water.runningOn, size: [frame.width, frame.height], waters };
    });
    assert.deepEqual(seen, { on: 'worker', size: [64, 48], waters: 1 });
    assert.deepEqual(problems, []);
    await close();
  });

  it('runs under vite dev once optimizeDeps excludes it, as its README says', async () => {
    const vite = await createViteServer({
      root: folder, configFile: false, logLevel: 'error', appType: 'spa',
      server: { middlewareMode: true, hmr: false }, optimizeDeps: { exclude: ['pondrel'] },
    });
    const server = createServer(vite.middlewares);
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      await holdsToNative(`http://127.0.0.1:${server.address().port}/`, ['simd']);
    } finally {
      await new Promise((resolve) => server.close(resolve));
      await vite.close();
    }
  });

  it('works with no bundler through an import map, its .wasm files and picture from another folder', async () => {
    const installed = join(folder, 'node_modules', 'pondrel');
    mkdirSync(join(folder, 'cdn'));
    for (const file of ['pondrel-simd.wasm', 'pondrel-plain.wasm', 'pondrel-picture.ppm']) {
      copyFileSync(join(installed, file), join(folder, 'cdn', file));
    }
    const server = await serveFolder(folder);
    try {
      const beside = await holdsToNative(`${server.url}importmap.html`, ['simd']);
      assert.deepEqual(beside, ['/node_modules/pondrel/pondrel-simd.wasm', '/node_modules/pondrel/pondrel-picture.ppm']);
      const fetched = await holdsToNative(`${server.url}importmap.html?wasmBase=cdn`, ['simd', 'plain']);
      assert.deepEqual(fetched, ['/cdn/pondrel-simd.wasm', '/cdn/pondrel-picture.ppm', '/cdn/pondrel-plain.wasm']);

      const { page, close } = await watchedPage(browser);
      const failure = page.waitForEvent('pageerror');
      await page.goto(`${server.url}importmap.html?wasmBase=nowhere/`);
      assert.match((await failure).message, new RegExp(`^Pondrel's engine module ${server.url}nowhere/pondrel-simd.wasm ` +
                                       'could not be loaded \\(.*\\)\\.$'));
      await close();
    } finally {
      await server.close();
    }
  });
});
