#!/usr/bin/env bash
# Builds pondrel-demo.exe for 64-bit Windows and prints its path as the last
# line: installs what is missing (mingw-w64 and the tools that build the
# picture decoders), builds the decoders from Debian's sources once
# (scripts/windows_deps.sh, cached under ~/.cache/pondrel), then the demo in
# build-windows/. The .exe needs no DLL beside it: copy it to a Windows
# machine as it is, or run it here with `wine`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_packages.sh g++-mingw-w64-x86-64-posix cmake ninja-build googletest
deps=$(bash scripts/windows_deps.sh | tail -n 1)
cmake --preset windows -DPONDREL_WINDOWS_DEPS="$deps" "$@" >/dev/null
cmake --build --preset windows --target pondrel-demo
echo "$PWD/build-windows/demo/pondrel-demo.exe"
