// Assembles the npm package `pondrel` in a folder of its own, for `npm pack`:
//
//   node web/assemble_package.mjs VERSION SITE PACKAGE
//
// VERSION is the project's; SITE the built web files (the module's two
// WebAssembly builds, the built-in picture and the webgl2 kernel's
// self-check); PACKAGE the folder to fill, emptied first. The manifest is
// package-template.json beside this script with VERSION put in; its `files`
// are what goes in, taken from SITE (the built files), from the top of the
// repository (CHANGELOG.md and LICENSE) or from beside this script (the
// rest), with package-readme.md as the package's README.md.
//
// The template's `sideEffects` name the element's file, which registers
// <pondrel-water>; importing the module and the engine's builds only defines
// functions.
import { chmodSync, copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [version, site, folder] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node web/assemble_package.mjs VERSION SITE PACKAGE');
  process.exit(2);
}
const sources = fileURLToPath(new URL('.', import.meta.url));
const repository = fileURLToPath(new URL('..', import.meta.url));
const { name, ...template } = JSON.parse(readFileSync(join(sources, 'package-template.json'), 'utf8'));

const fromSite = (file) => /^pondrel-((simd|plain)\.(js|wasm)|picture\.ppm|webgl2-check\.js)$/.test(file);
const fromRepository = (file) => file === 'CHANGELOG.md' || file === 'LICENSE';
rmSync(folder, { recursive: true, force: true });
mkdirSync(folder, { recursive: true });
for (const file of template.files) {
  const from = fromSite(file) ? site : fromRepository(file) ? repository : sources;
  copyFileSync(join(from, file), join(folder, file));
  chmodSync(join(folder, file), 0o644);  // the linker marks .wasm files executable
}
copyFileSync(join(sources, 'package-readme.md'), join(folder, 'README.md'));

const manifest = { name, version, ...template };
writeFileSync(join(folder, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
