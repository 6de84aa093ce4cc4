#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds the example against it
# twice, through find_package(Pondrel) and through pkg-config, and runs both.
# Usage: installed_package_test.sh BUILD_DIR SOURCE_DIR CXX GENERATOR
set -euo pipefail
build=$1 source=$2 cxx=$3 generator=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the engine's two headers are public.
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
if [[ $headers != "./pondrel/engine/bitmap_access.h ./pondrel/engine/ripple_engine.h " ]]; then
  echo "unexpected installed headers: $headers" >&2
  exit 1
fi

cmake -S "$source/examples" -B "$work/cmake" -G "$generator" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
grep -q "^Pondrel_DIR:PATH=$prefix/" "$work/cmake/CMakeCache.txt" ||
  { echo "find_package(Pondrel) did not use the fresh prefix" >&2; exit 1; }
cmake --build "$work/cmake" >/dev/null
"$work/cmake/ripple_example" "$work/cmake.ppm"

# PKG_CONFIG_LIBDIR, not _PATH: nothing but the fresh prefix may answer.
pc_dir=$(dirname "$(find "$prefix" -name pondrel.pc)")
flags=$(PKG_CONFIG_LIBDIR=$pc_dir pkg-config --cflags --libs pondrel)
# No -std flag here: a consumer gets the language level from the .pc file.
# shellcheck disable=SC2086  # the flags are words
"$cxx" "$source/examples/ripple_example.cpp" $flags -o "$work/pc_example"
"$work/pc_example" "$work/pc.ppm"

cmp "$work/cmake.ppm" "$work/pc.ppm"
cmp -s -n 15 <(printf 'P6\n320 240\n255\n') "$work/cmake.ppm" ||
  { echo "the example wrote no 320 x 240 PPM" >&2; exit 1; }
[[ $(stat -c %s "$work/cmake.ppm") == $((15 + 320 * 240 * 3)) ]] ||
  { echo "the example's PPM has the wrong size" >&2; exit 1; }
echo "installed package: find_package and pkg-config builds agree"
