#!/usr/bin/env bash
# Builds the example in a project that takes Pondrel in as a subproject,
# with add_subdirectory of the source tree or with FetchContent from its git
# clone, on a machine where nothing but CMake, the compiler and threads can
# be found: SDL2, the test and benchmark libraries are disabled, and
# pkg-config finds nothing (no stb, no libwebp). The frame it draws must be
# the reference program's.
# Usage: subproject_test.sh add_subdirectory|fetchcontent SOURCE_DIR CXX GENERATOR REFERENCE_PROGRAM
set -euo pipefail
mode=$1 source=$2 cxx=$3 generator=$4 reference=$5
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

args=(-G "$generator" -DCMAKE_CXX_COMPILER="$cxx")
for package in SDL2 GTest benchmark X11; do
  args+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done
case $mode in
  add_subdirectory) args+=(-S "$here/subproject" "-DPONDREL_SOURCE_DIR=$source") ;;
  fetchcontent)
    # The committed tree, as a user fetches it: changes not yet committed
    # are not in the clone.
    if ! tag=$(git -C "$source" rev-parse HEAD 2>/dev/null); then
      echo "the source tree is not a git clone: nothing to fetch"
      exit 77
    fi
    args+=(-S "$here/fetchcontent" "-DPONDREL_GIT_REPOSITORY=$source" "-DPONDREL_GIT_TAG=$tag")
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

if ! PKG_CONFIG_LIBDIR='' PKG_CONFIG_PATH='' cmake "${args[@]}" -B "$work/build" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "$mode: configuring the consumer failed" >&2
  exit 1
fi
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

"$reference" "$work/reference.ppm" >/dev/null
"$work/build/ripple_example" "$work/consumer.ppm" >/dev/null
cmp "$work/reference.ppm" "$work/consumer.ppm"
echo "$mode: the consumer draws the reference frame"
