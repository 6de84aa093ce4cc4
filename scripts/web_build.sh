#!/usr/bin/env bash
# Builds the web files into build-web/site/: the page, its JavaScript modules,
# the engine as two WebAssembly modules, one for WebAssembly SIMD and one
# without, the built-in picture as a file of its own, and the GPU kernel's
# self-check with the engine's frame hashes. Then assembles the npm package
# `pondrel` in build-web/package/ and
# packs it into build-web/pondrel-VERSION.tgz, VERSION being the project's.
# Installs what is missing first: the Debian packages (setup.sh, which also
# builds the native tree the browser tests compare with) and the test tools
# pinned by web/package-lock.json.
#
#   bash scripts/web_build.sh --site   only the site: what serving the page needs
#
# -D arguments go to the configure step of both trees (presets web-simd and
# web-plain). PONDREL_SETUP_DONE=1: the native tree is already built.
set -euo pipefail
cd "$(dirname "$0")/.."
site_only=0
configure=()
for argument; do
  case $argument in
    --site) site_only=1 ;;
    -D*) configure+=("$argument") ;;
    *) echo "usage: bash scripts/web_build.sh [--site] [-DNAME=VALUE...]" >&2; exit 2 ;;
  esac
done

if ((site_only)); then
  bash scripts/install_packages.sh cmake ninja-build emscripten node-acorn
elif [[ -z ${PONDREL_SETUP_DONE:-} ]]; then
  bash scripts/setup.sh
fi

# Debian's emscripten runs its JavaScript helpers (acorn) from Debian's node
# modules, which a node that is not Debian's does not look in.
export NODE_PATH=/usr/share/nodejs

site=build-web/site
mkdir -p "$site"
# copy FOLDER FILE...: only the files that changed, since tests may be
# reading the site meanwhile.
copy() {
  local folder=$1 file
  shift
  for file; do
    cmp -s "$file" "$folder/${file##*/}" || cp "$file" "$folder/"
  done
}
for variant in simd plain; do
  if [[ ! -f build-web/$variant/build.ninja ]]; then
    # Under emscripten the picture maker runs on Node.js; Node's own fetch
    # would make the generated loader look for its .wasm over the network.
    emcmake cmake --preset "web-$variant" \
      "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch" "${configure[@]}" >/dev/null
  fi
  cmake --build --preset "web-$variant"
  copy "$site" "build-web/$variant/web/pondrel-$variant.js" "build-web/$variant/web/pondrel-$variant.wasm"
done
copy "$site" build-web/simd/web/pondrel-picture.ppm build-web/simd/web/pondrel-webgl2-check.js
copy "$site" web/index.html web/page.js web/pondrel.js web/webgl2_water.js
copy "$site" web/element.html web/element.js web/element_worker.js web/element.d.ts
((site_only)) && exit 0

# Playwright's browser comes from Debian: never download one.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [[ ! -d web/node_modules/vite || web/package-lock.json -nt web/node_modules/.package-lock.json ]]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-web/simd/CMakeCache.txt)
node web/assemble_package.mjs "$version" "$site" build-web/package
rm -f build-web/pondrel-*.tgz
(cd build-web/package && npm pack --pack-destination .. --loglevel=error >/dev/null)
echo "npm package: build-web/pondrel-$version.tgz"
