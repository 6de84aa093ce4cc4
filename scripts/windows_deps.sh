#!/usr/bin/env bash
# Builds what the Windows demo needs besides the engine, for 64-bit Windows,
# and prints the folder it is installed in as its last line: the picture
# loader's decoders (zlib, libpng, libjpeg-turbo and libexif, as static
# libraries) from Debian's own source packages with mingw-w64, and the
# headers of CLI11 and stb_image_resize from Debian's packages, which need no
# building. The folder is a cache under ~/.cache/pondrel (XDG_CACHE_HOME when
# set), named after the source versions and this script: a second run, from
# this clone or another, prints it at once.
#
# apt-get source needs deb-src lines; when none are there, a sources file
# with them is added next to Debian's own (through sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_packages.sh g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build \
  autoconf automake libtool autopoint nasm make libcli11-dev libstb-dev

sources=(zlib libpng1.6 libjpeg-turbo libexif)
host=x86_64-w64-mingw32
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)

# The version of each source package as apt would fetch it; empty while apt
# knows of no deb-src lines.
source_versions() {
  local pkg version
  for pkg in "${sources[@]}"; do
    version=$(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1)
    [[ -n $version ]] || return 1
    echo "$pkg=$version"
  done
}

if ! versions=$(source_versions); then
  echo "Adding Debian's source lines (deb-src) so that apt-get source works"
  "${sudo[@]}" tee /etc/apt/sources.list.d/pondrel-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${sudo[@]}" apt-get update -qq
  versions=$(source_versions)
fi

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/pondrel
headers=$(dpkg-query -W -f='${Package}=${Version}\n' libcli11-dev libstb-dev)
# A change of this script builds anew too.
key=$(echo "$host $versions $headers $(sha256sum <"$0")" | sha256sum | cut -c1-16)
prefix=$cache_root/windows-deps-$key
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Building the Windows demo's decoders from Debian's sources (a minute or two, once)"
jobs=$(nproc)
log=$work/build.log

# Runs a build step with its output kept in the log, shown only on failure.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "building the Windows demo's decoders failed at: $*" >&2
    exit 1
  fi
}

(cd "$work" && quietly apt-get source "${sources[@]}")
rm -rf "$prefix"
mkdir -p "$prefix"

# Configures, builds and installs one CMake project for Windows; with a
# target, builds that one alone and leaves the installing to the caller.
cmake_for_windows() {
  local src=$1 target=$2
  shift 2
  quietly cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_RC_COMPILER=$host-windres \
    -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  if [[ -n $target ]]; then
    quietly cmake --build "$src/build" -j "$jobs" --target "$target"
  else
    quietly cmake --build "$src/build" -j "$jobs"
    quietly cmake --install "$src/build"
  fi
}

# Debian's zlib source has no Windows resource file, so only the static
# library is built.
zlib_src=$(echo "$work"/zlib-*/)
cmake_for_windows "$zlib_src" zlibstatic
mkdir -p "$prefix/lib" "$prefix/include"
cp "$zlib_src/build/libzlibstatic.a" "$prefix/lib/libz.a"
cp "$zlib_src/zlib.h" "$zlib_src/build/zconf.h" "$prefix/include/"
mkdir -p "$prefix/lib/pkgconfig"
cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
Name: zlib
Description: zlib compression library
Version: $(basename "$zlib_src" | sed 's/^zlib-//; s/\.dfsg$//')
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
EOF

cmake_for_windows "$(echo "$work"/libpng1.6-*/)" "" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"

cmake_for_windows "$(echo "$work"/libjpeg-turbo-*/)" "" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=OFF -DCMAKE_ASM_NASM_COMPILER=nasm

cd "$(echo "$work"/libexif-*/)"
quietly autoreconf -fi
quietly ./configure --host=$host CC=$host-gcc-posix --prefix="$prefix" --disable-shared \
  --enable-static --disable-nls --disable-docs
quietly make -j "$jobs" -C libexif
quietly make -C libexif install
quietly make install-pkgconfigDATA
cd - >/dev/null

# CLI11 is headers only: they and its CMake package, which finds them
# relative to itself.
mkdir -p "$prefix/share/cmake"
cp -r /usr/include/CLI "$prefix/include/"
cp -r /usr/share/cmake/CLI11 "$prefix/share/cmake/"

# stb_image_resize as the library Debian's libstb is, compiled from its header.
mkdir -p "$prefix/include/stb"
cp /usr/include/stb/stb_image_resize.h "$prefix/include/stb/"
printf '#define STB_IMAGE_RESIZE_IMPLEMENTATION\n#include <stb_image_resize.h>\n' >"$work/stb.c"
quietly $host-gcc-posix -O2 -I"$prefix/include/stb" -c "$work/stb.c" -o "$work/stb.o"
quietly $host-ar rcs "$prefix/lib/libstb.a" "$work/stb.o"
cat >"$prefix/lib/pkgconfig/stb.pc" <<EOF
prefix=$prefix
Name: stb
Description: stb_image_resize
Version: $(dpkg-query -W -f='${Version}' libstb-dev)
Libs: -L\${prefix}/lib -lstb
Cflags: -I\${prefix}/include/stb
EOF

touch "$prefix/.complete"
echo "$prefix"
