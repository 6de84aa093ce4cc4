#!/usr/bin/env bash
# Builds the engine alone as a shared library from the source tree, at the
# top level with the programs turned off and on a machine where nothing but
# CMake, the compiler and threads can be found, and installs it into OUT/prefix
# for the tests that use it. A cross build passes its toolchain file.
# Usage: shared_library_build.sh SOURCE_DIR CXX GENERATOR WERROR OUT [TOOLCHAIN_FILE]
set -euo pipefail
source=$1 cxx=$2 generator=$3 werror=$4 out=$5 toolchain=${6:-}

rm -rf "$out"
mkdir -p "$out"
args=(-S "$source" -B "$out/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx"
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DPONDREL_BUILD_PROGRAMS=OFF -DPONDREL_BUILD_TESTS=OFF
  -DPONDREL_WERROR="$werror")
[[ -n $toolchain ]] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
for package in SDL2 GTest benchmark X11; do
  args+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done
if ! PKG_CONFIG_LIBDIR='' PKG_CONFIG_PATH='' cmake "${args[@]}" >"$out/configure.log" 2>&1; then
  cat "$out/configure.log" >&2
  exit 1
fi
cmake --build "$out/build"
cmake --install "$out/build" --prefix "$out/prefix" >/dev/null
