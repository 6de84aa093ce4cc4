#!/usr/bin/env bash
# Installs what is missing (Debian packages, and Node.js with npm when either
# is missing: see install_packages.sh), then configures and builds.
# Usage: setup.sh [CMAKE_CONFIGURE_ARGUMENT...]
# Quick and quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_packages.sh

# The normal tree of CMakePresets.json; arguments go to its configure step.
cmake --preset normal "$@" >/dev/null
cmake --build --preset normal
