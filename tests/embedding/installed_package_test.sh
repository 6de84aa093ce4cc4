#!/usr/bin/env bash
# Pondrel installed, as a consumer meets it: copies the install into a fresh
# prefix elsewhere (so a moved prefix must work), builds the examples against
# it twice, through find_package(Pondrel) and through pkg-config, runs them,
# and compares their frames with the same programs built in this tree. Also
# builds and runs a consumer that catches the engine's exceptions, and checks
# that the licence is installed.
#   static: INSTALL is a build tree of the static library, installed here,
#           with the picture loader;
#   shared: INSTALL is a prefix of the shared library.
# Usage: installed_package_test.sh static|shared INSTALL SOURCE_DIR CXX GENERATOR
#          RIPPLE_REFERENCE PHOTO_REFERENCE PHOTO_WRITER
set -euo pipefail
linkage=$1 install=$2 source=$3 cxx=$4 generator=$5
ripple_reference=$6 photo_reference=$7 photo_writer=$8
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "$linkage: $*" >&2; exit 1; }

case $linkage in
  static) cmake --install "$install" --prefix "$work/staging" >/dev/null ;;
  shared) cp -a "$install" "$work/staging" ;;
  *) fail "unknown linkage" ;;
esac
mv "$work/staging" "$prefix"
pc_dir=$(dirname "$(find "$prefix" -name pondrel.pc)")
libdir=$(dirname "$pc_dir")

# The library is what was asked for, and only that.
case $linkage in
  static)
    [[ -f $libdir/libpondrel.a && -z $(find "$prefix" -name 'libpondrel.so*') ]] ||
      fail "not the static library alone: $(cd "$libdir" && ls)"
    [[ -f $pc_dir/pondrel-picture.pc ]] || fail "the picture loader is not installed"
    ;;
  shared)
    [[ -z $(find "$prefix" -name libpondrel.a) ]] || fail "a static library beside the shared one"
    version=$(PKG_CONFIG_LIBDIR=$pc_dir pkg-config --modversion pondrel)
    soname=libpondrel.so.${version%.*}
    [[ ${version%%.*} == 0 ]] || soname=libpondrel.so.${version%%.*}
    [[ -f $libdir/libpondrel.so.$version ]] || fail "no libpondrel.so.$version"
    # grep reads all of its input (no -q), so that pipefail never sees the
    # writer end on a closed pipe.
    readelf -d "$libdir/libpondrel.so.$version" | grep "Library soname: \[$soname\]" >/dev/null ||
      fail "soname is not $soname"
    ;;
esac

headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
expected="./pondrel/engine/bitmap_access.h ./pondrel/engine/pondrel_api.h ./pondrel/engine/pondrel_version.h ./pondrel/engine/ripple_engine.h "
[[ -f $pc_dir/pondrel-picture.pc ]] && expected+="./pondrel/picture/picture_file.h "
[[ $headers == "$expected" ]] || fail "unexpected installed headers: $headers"
cmp -s "$source/LICENSE" "$prefix/share/doc/Pondrel/LICENSE" ||
  fail "the licence is not installed as share/doc/Pondrel/LICENSE"

"$ripple_reference" "$work/reference.ppm" >/dev/null
"$photo_writer" "$work/photo.png"
"$photo_reference" "$work/photo.png" "$work/photo_reference.ppm" >/dev/null

# find_package: CMake's build tree RPATH finds a shared library by itself.
cmake -S "$source/examples" -B "$work/cmake" -G "$generator" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
grep -q "^Pondrel_DIR:PATH=$prefix/" "$work/cmake/CMakeCache.txt" ||
  fail "find_package(Pondrel) did not use the fresh prefix"
cmake --build "$work/cmake" >/dev/null
if [[ $linkage == shared ]]; then
  ldd "$work/cmake/ripple_example" | grep "$soname => $libdir/" >/dev/null ||
    fail "the example does not load $soname from the prefix"
fi
"$work/cmake/ripple_example" "$work/cmake.ppm" >/dev/null
cmp "$work/reference.ppm" "$work/cmake.ppm"
if [[ -f $pc_dir/pondrel-picture.pc ]]; then
  "$work/cmake/photo_under_water" "$work/photo.png" "$work/cmake_photo.ppm" >/dev/null
  cmp "$work/photo_reference.ppm" "$work/cmake_photo.ppm"
fi

# pkg-config, with the standard given on the command line as the README
# does; a shared library is found at run time through LD_LIBRARY_PATH.
# PKG_CONFIG_LIBDIR, not _PATH: the fresh prefix answers first, and the
# system's own folders only for the picture loader's decoders.
PKG_CONFIG_LIBDIR=$pc_dir:$(pkg-config --variable pc_path pkg-config)
export PKG_CONFIG_LIBDIR LD_LIBRARY_PATH=$libdir
pc_build() {
  local program=$1 module=$2
  # shellcheck disable=SC2046  # the flags are words
  "$cxx" -std=c++20 "$program" $(pkg-config --cflags --libs "$module") -o "$work/pc_$(basename "$program" .cpp)"
}
pc_build "$source/examples/ripple_example.cpp" pondrel
"$work/pc_ripple_example" "$work/pc.ppm" >/dev/null
cmp "$work/reference.ppm" "$work/pc.ppm"
if [[ -f $pc_dir/pondrel-picture.pc ]]; then
  pc_build "$source/examples/photo_under_water.cpp" pondrel-picture
  "$work/pc_photo_under_water" "$work/photo.png" "$work/pc_photo.ppm" >/dev/null
  cmp "$work/photo_reference.ppm" "$work/pc_photo.ppm"
fi

pc_build "$here/engine_exceptions.cpp" pondrel
"$work/pc_engine_exceptions"

# The headers' version macros name the version pkg-config and the CMake
# package give.
pc_build "$here/version_probe.cpp" pondrel
pc_version=$(pkg-config --modversion pondrel)
cmake_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$(find "$prefix" -name PondrelConfigVersion.cmake)")
[[ $cmake_version == "$pc_version" ]] ||
  fail "the CMake package is version '$cmake_version', pkg-config's '$pc_version'"
headers_version=$("$work/pc_version_probe")
[[ $headers_version == "$pc_version $pc_version" ]] ||
  fail "the headers give version '$headers_version' (parts, string), the package $pc_version"
echo "$linkage: find_package and pkg-config builds draw the reference frames; headers and package are $pc_version"
