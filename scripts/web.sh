#!/usr/bin/env bash
# Installs what is missing, builds the web files and serves the demo page on
# localhost: open the URL it prints. Ctrl+C stops the server. The port is
# the first argument (default 8000).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/web_build.sh
port=${1:-8000}
echo "Pondrel in the browser: http://localhost:$port/"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build-web/site
