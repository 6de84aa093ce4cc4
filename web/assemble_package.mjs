// Assembles the npm package `pondrel` in a folder of its own, for `npm pack`:
//
//   node web/assemble_package.mjs VERSION SITE PACKAGE
//
// VERSION is the project's; SITE the built web files (the module, both
// WebAssembly builds, the built-in picture and the webgl2 kernel's
// self-check); PACKAGE the folder to fill, emptied first. The project's
// LICENSE goes in beside the README. The element (element.js and element.d.ts
// beside this script) goes in when it is there.
import { chmodSync, copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [version, site, folder] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node web/assemble_package.mjs VERSION SITE PACKAGE');
  process.exit(2);
}
const sources = fileURLToPath(new URL('.', import.meta.url));
const withElement = existsSync(join(sources, 'element.js'));

const built = ['pondrel-simd.js', 'pondrel-simd.wasm', 'pondrel-plain.js', 'pondrel-plain.wasm',
               'pondrel-picture.ppm', 'pondrel-webgl2-check.js'];
const written = ['pondrel.js', 'pondrel.d.ts', 'webgl2_water.js',
                 ...(withElement ? ['element.js', 'element.d.ts'] : [])];

rmSync(folder, { recursive: true, force: true });
mkdirSync(folder, { recursive: true });
for (const file of built) {
  copyFileSync(join(site, file), join(folder, file));
  chmodSync(join(folder, file), 0o644);  // the linker marks .wasm files executable
}
for (const file of written) copyFileSync(join(sources, file), join(folder, file));
copyFileSync(join(sources, 'package-readme.md'), join(folder, 'README.md'));
copyFileSync(join(sources, '..', 'LICENSE'), join(folder, 'LICENSE'));

const manifest = {
  name: 'pondrel',
  version,
  description: 'Water ripples over a picture in the browser: the Pondrel engine as WebAssembly, ' +
               'bit-exact with its C++ build',
  type: 'module',
  exports: {
    '.': { types: './pondrel.d.ts', default: './pondrel.js' },
    ...(withElement && { './element': { types: './element.d.ts', default: './element.js' } }),
    './package.json': './package.json',
  },
  types: './pondrel.d.ts',
  files: [...written, ...built, 'LICENSE'],
  license: 'MIT',
  // Importing the module and the engine's builds only defines functions; the
  // element's file registers <pondrel-water>.
  sideEffects: withElement ? ['./element.js'] : false,
};
writeFileSync(join(folder, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
