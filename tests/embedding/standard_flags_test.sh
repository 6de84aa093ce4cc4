#!/usr/bin/env bash
# pkg-config's flags keep the standard a consumer asks for: with g++ and
# clang, C++20 and C++23, the standard's flag before and after the .pc's, the
# program is compiled for the standard asked for. Before C++20 the header
# stops the compile, first of all with its own #error saying what to add.
# Usage: standard_flags_test.sh PREFIX
set -euo pipefail
prefix=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pc_dir=$(dirname "$(find "$prefix" -name pondrel.pc)")
PKG_CONFIG_LIBDIR=$pc_dir LD_LIBRARY_PATH=$(dirname "$pc_dir")
export PKG_CONFIG_LIBDIR LD_LIBRARY_PATH
read -r -a cflags <<<"$(pkg-config --cflags pondrel)"
read -r -a libs <<<"$(pkg-config --libs pondrel)"
probe=$here/standard_probe.cpp
failed=0

# compiler, its C++23 flag
for entry in "g++ -std=c++23" "clang++ -std=c++2b"; do
  read -r cxx cxx23 <<<"$entry"
  for standard in -std=c++20 "$cxx23"; do
    for order in before after; do
      if [[ $order == before ]]; then
        command=("$cxx" "$standard" "$probe" "${cflags[@]}" "${libs[@]}")
      else
        command=("$cxx" "${cflags[@]}" "$probe" "$standard" "${libs[@]}")
      fi
      "${command[@]}" -o "$work/probe"
      level=$("$work/probe")
      if [[ $standard == -std=c++20 ]]; then
        want="202002" ok=$((level == 202002))
      else
        want="after 202002" ok=$((level > 202002))
      fi
      if ((ok)); then
        echo "ok: ${command[*]} -> __cplusplus $level"
      else
        echo "FAILED: ${command[*]} -> __cplusplus $level, wanted $want"
        failed=1
      fi
    done
  done
  # Before C++20: one clear message, the compile's first error.
  if "$cxx" -std=c++17 -c "$probe" "${cflags[@]}" -o "$work/probe.o" 2>"$work/errors"; then
    echo "FAILED: $cxx -std=c++17 compiled the engine's header"
    failed=1
  elif [[ $(grep -m 1 'error' "$work/errors") != *'Pondrel needs C++20: add -std=c++20'* ]]; then
    echo "FAILED: $cxx -std=c++17 did not begin with the header's #error:"
    head -n 3 "$work/errors"
    failed=1
  else
    echo "ok: $cxx -std=c++17 stops at: $(grep -m 1 -o 'Pondrel needs C++20[^"]*' "$work/errors")"
  fi
done
exit $failed
