#!/usr/bin/env bash
# Installs what is missing (Debian packages, and Node.js with npm when either
# is missing: see install_packages.sh), then configures and builds.
# Quick and quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_packages.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
