// The README's web snippets, as they are written: every ```html block of its
// "On your own page" section becomes the page of a scratch project that has
// the packed package installed from its file, beside the pictures the block
// names (held back until the page's scripts have run, so that the page meets
// its pictures still loading). Each must show its picture under moving water,
// with no console error; one that reads devicePixelRatio or has a
// <pondrel-water> runs at a density of 2 and must draw a canvas of device
// pixels. Its ```js blocks that begin by
// naming a test file (`// NAME.test.mjs: ...`) are Node tests: each is run by
// `node --test` in such a project, and must pass. A block added to the section is run the same
// way.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { encodedPicture, launchBrowser, repository, scratchProject, serveFolder, watchedPage } from './harness.mjs';

// The ```LANGUAGE blocks of the README's section `title`, in order.
function snippetsOf(title, language) {
  const readme = readFileSync(join(repository, 'README.md'), 'utf8');
  const start = readme.indexOf(`\n### ${title}\n`);
  assert.ok(start >= 0, `the README has a section "${title}"`);
  const end = readme.slice(start + 1).search(/\n#{2,3} /);
  const section = end < 0 ? readme.slice(start) : readme.slice(start, start + 1 + end);
  return [...section.matchAll(new RegExp(`\`\`\`${language}\\n([\\s\\S]*?)\`\`\``, 'g'))].map(([, code]) => code);
}

// The picture the test serves for each name a snippet gives: a left half
// green, a right half magenta, 160 x 120 pixels.
const kPictureSize = [160, 120];
const kHalves = [[0, 0, 80, 120, 'rgb(20, 200, 60)'], [80, 0, 80, 120, 'rgb(220, 40, 200)']];

// In the page: the screenshot's pixels near each half's colour.
async function pixelsOfHalves(base64) {
  const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))]));
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const near = (i, [r, g, b]) => Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 60;
  let green = 0;
  let magenta = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (near(i, [20, 200, 60])) ++green;
    if (near(i, [220, 40, 200])) ++magenta;
  }
  return { green, magenta };
}

describe("the README's web snippets", () => {
  const snippets = snippetsOf('On your own page', 'html');
  let browser;
  let folder;
  let server;
  let picture;
  let gate;  // what the pictures wait for

  before(async () => {
    folder = scratchProject();
    browser = await launchBrowser();
    const { page, close } = await watchedPage(browser);
    picture = await encodedPicture(page, ...kPictureSize, kHalves, 'image/jpeg');
    await close();
    server = await serveFolder(folder, {
      hold: (path) => (/\.(jpe?g|png)$/.test(path) ? gate.promise : null),
    });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it('has snippets to run', () => assert.ok(snippets.length > 0));

  snippets.forEach((html, index) => {
    const first = html.split('\n')[0];
    it(`runs snippet ${index + 1} (${first}) on a page whose pictures are still loading`, async () => {
      const page = `snippet-${index + 1}.html`;
      writeFileSync(join(folder, page), `<!doctype html>\n<meta charset="utf-8">\n<link rel="icon" href="data:,">\n${html}`);
      for (const [, name] of html.matchAll(/src="([^"]+\.(?:jpe?g|png))"/g)) writeFileSync(join(folder, name), picture);
      // A snippet that reads devicePixelRatio, or has the element, runs on a
      // screen of density 2.
      const dense = html.includes('devicePixelRatio') || html.includes('<pondrel-water');
      const watched = await watchedPage(browser, { viewport: { width: 400, height: 300 }, deviceScaleFactor: dense ? 2 : 1 });
      gate = {};
      gate.promise = new Promise((resolve) => { gate.open = resolve; });
      await watched.page.goto(`${server.url}${page}`, { waitUntil: 'domcontentloaded' });
      if (html.includes('<img')) {
        assert.equal(await watched.page.evaluate(() => [...document.images].some((image) => !image.complete)),
                     true, 'the page runs while its picture loads');
      }
      gate.open();
      // The picture shows, then the water moves over it.
      let seen = { green: 0, magenta: 0 };
      let shot = null;
      let moved = false;
      for (let attempt = 0; attempt < 100 && !moved; ++attempt) {
        const next = await watched.page.screenshot();
        seen = await watched.page.evaluate(pixelsOfHalves, next.toString('base64'));
        const shown = seen.green > 3000 && seen.magenta > 3000;
        moved = shown && shot !== null && !next.equals(shot);
        if (shown) shot = next;
      }
      assert.ok(seen.green > 3000 && seen.magenta > 3000, `the picture shows: ${JSON.stringify(seen)}`);
      assert.ok(moved, 'the water moves');
      if (dense) {
        assert.ok(await watched.page.evaluate(() => [...document.querySelectorAll('canvas'),
          ...[...document.querySelectorAll('pondrel-water')].flatMap((water) => [...water.shadowRoot.querySelectorAll('canvas')])]
          .some((canvas) => canvas.width === 2 * canvas.clientWidth && canvas.height === 2 * canvas.clientHeight)),
        'a canvas of the device\'s pixels, two a CSS pixel');
      }
      assert.deepEqual(watched.problems, []);
      await watched.close();
    });
  });
});

describe("the README's Node tests", () => {
  const tests = snippetsOf('On your own page', 'js')
    .map((code) => [/^\/\/ (\S+\.test\.mjs)/.exec(code)?.[1], code])
    .filter(([name]) => name);
  let folder;

  before(() => { folder = scratchProject(); });
  after(() => { if (folder) rmSync(folder, { recursive: true, force: true }); });

  it('has tests to run', () => assert.ok(tests.length > 0));

  for (const [name, code] of tests) {
    it(`passes ${name} under node --test`, () => {
      writeFileSync(join(folder, name), code);
      // As from a shell: not as a child of this test run, which would take
      // its results in the runner's own format.
      const env = { ...process.env };
      delete env.NODE_TEST_CONTEXT;
      const run = spawnSync(process.execPath, ['--test', name], { cwd: folder, encoding: 'utf8', env });
      assert.equal(run.status, 0, run.stdout + run.stderr);
      assert.match(run.stdout, /^# pass [1-9]/m);
      assert.match(run.stdout, /^# fail 0$/m);
    });
  }
});
