#!/usr/bin/env bash
# Installs what is missing (Debian packages), then configures and builds.
# Usage: setup.sh [CMAKE_CONFIGURE_ARGUMENT...]
# Quick and quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]]; then
    missing+=("$pkg")
  fi
done < scripts/packages.txt

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The normal tree of CMakePresets.json; arguments go to its configure step.
cmake --preset normal "$@" >/dev/null
cmake --build --preset normal
