#!/usr/bin/env bash
# The shared library exports its public API and nothing else: its exported
# symbols, demangled, are exactly the list in libpondrel.symbols (Pondrel's
# classes and functions; no helper of the engine's, nothing of the standard
# library's). A change of the API changes the list, on purpose.
#   PREFIX: libpondrel.so.VERSION under PREFIX, its dynamic symbols (nm -D);
#   PREFIX OBJDUMP: libpondrel.dll under PREFIX, its export table, read by
#     the target's OBJDUMP. The list is written with Linux's 64-bit size_t,
#     unsigned long; Windows' is unsigned long long, which is read as that.
# Usage: exported_symbols_test.sh PREFIX [OBJDUMP]
set -euo pipefail
prefix=$1 objdump=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

if [[ -z $objdump ]]; then
  library=$(find "$prefix" -name 'libpondrel.so.*.*.*' | head -n 1)
  [[ -n $library ]] || { echo "no libpondrel.so.VERSION in $prefix" >&2; exit 1; }
  # Fields: address, type, name; the name may hold spaces.
  mangled=$(nm -D --defined-only "$library" | cut -d' ' -f3-)
else
  library=$(find "$prefix" -name 'libpondrel.dll' | head -n 1)
  [[ -n $library ]] || { echo "no libpondrel.dll in $prefix" >&2; exit 1; }
  # The export table's name pointers: lines "[ordinal] hint name".
  mangled=$("$objdump" -p "$library" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] *[0-9]* *//p')
  [[ -n $mangled ]] || { echo "no export table read from $library" >&2; exit 1; }
fi
# Constructors and destructors come twice (complete and base object); once here.
exported=$(echo "$mangled" | c++filt | sed 's/unsigned long long/unsigned long/g; s/ull>/ul>/g' |
  LC_ALL=C sort -u)
name=${library##*/}
if ! diff -u <(grep -v '^#' "$here/libpondrel.symbols") <(echo "$exported"); then
  echo "$name exports other symbols than libpondrel.symbols lists (- listed, + exported)" >&2
  exit 1
fi
echo "$name exports the $(echo "$exported" | wc -l) symbols of its public API"
