#!/usr/bin/env bash
# The shared library exports its public API and nothing else: its dynamic
# symbols, demangled, are exactly the list in libpondrel.symbols (Pondrel's
# classes and functions; no helper of the engine's, nothing of the standard
# library's). A change of the API changes the list, on purpose.
# Usage: exported_symbols_test.sh PREFIX
set -euo pipefail
prefix=$1
here=$(cd "$(dirname "$0")" && pwd)

library=$(find "$prefix" -name 'libpondrel.so.*.*.*' | head -n 1)
[[ -n $library ]] || { echo "no libpondrel.so.VERSION in $prefix" >&2; exit 1; }
# Fields: address, type, name; the name may hold spaces.
exported=$(nm -D --defined-only "$library" | c++filt | cut -d' ' -f3- | LC_ALL=C sort -u)
if ! diff -u <(grep -v '^#' "$here/libpondrel.symbols") <(echo "$exported"); then
  echo "libpondrel.so exports other symbols than libpondrel.symbols lists (- listed, + exported)" >&2
  exit 1
fi
echo "libpondrel.so exports the $(echo "$exported" | wc -l) symbols of its public API"
