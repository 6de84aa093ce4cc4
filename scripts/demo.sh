#!/usr/bin/env bash
# Installs what is missing, builds, and starts the demo window; arguments
# go to the demo (a picture file, --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec build/demo/pondrel-demo "$@"
