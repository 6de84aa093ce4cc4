#!/usr/bin/env bash
# Builds the web files into build-web/site/: the page, its JavaScript module
# and the engine as two WebAssembly modules, one for WebAssembly SIMD and one
# without. Installs what is missing first: the Debian packages (setup.sh,
# which also builds the native tree) and Playwright, pinned by web/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Debian's emscripten runs its JavaScript helpers (acorn) from Debian's node
# modules, which a node that is not Debian's does not look in.
export NODE_PATH=/usr/share/nodejs
# Playwright's browser comes from Debian: never download one.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [[ ! -d web/node_modules/playwright-core || web/package-lock.json -nt web/node_modules/.package-lock.json ]]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi

site=build-web/site
mkdir -p "$site"
for variant in simd plain; do
  simd=ON
  [[ $variant == plain ]] && simd=OFF
  if [[ ! -f build-web/$variant/build.ninja ]]; then
    # Under emscripten the picture maker runs on Node.js; Node's own fetch
    # would make the generated loader look for its .wasm over the network.
    emcmake cmake -S . -B "build-web/$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPONDREL_WASM_SIMD=$simd "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch" >/dev/null
  fi
  cmake --build "build-web/$variant"
  cp "build-web/$variant/web/pondrel-$variant.js" "build-web/$variant/web/pondrel-$variant.wasm" "$site/"
done
cp web/index.html web/page.js web/pondrel.js "$site/"
cp web/element.html web/element.js web/element.d.ts "$site/"
