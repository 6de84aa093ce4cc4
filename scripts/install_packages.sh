#!/usr/bin/env bash
# Installs the Debian packages that are missing: the ones named as arguments,
# or with none, every package of scripts/packages.txt and, when `node` or
# `npm` is missing, Debian's `nodejs` and `npm` (Debian ships npm apart from
# Node.js); a node that is already there, from Debian or not, is left alone.
# Quick and quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

wanted=("$@")
if ((${#wanted[@]} == 0)); then
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    wanted+=("$pkg")
  done < scripts/packages.txt
fi

missing=()
for pkg in "${wanted[@]}"; do
  if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]]; then
    missing+=("$pkg")
  fi
done
if (($# == 0)); then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  # Another apt (an unattended upgrade, say) may hold the package database:
  # wait up to five minutes for it rather than fail at once.
  apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300)
  "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
