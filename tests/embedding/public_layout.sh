#!/usr/bin/env bash
# The layout of Pondrel's public classes (TPondrel, TBitmap, TRect and the
# types they hold by value): each one's size and alignment, and each member's
# offset, type and name, private members too, as clang lays them out for
# this machine's ABI. libpondrel.layout records it with the soname it belongs
# to, since a program compiled against the headers builds these objects
# itself: under one soname the layout must stay as recorded.
#
#   check:  fails, showing the difference, when the layout is not the one
#           recorded (a test);
#   record: writes the layout into the record, with the current soname. It
#           refuses a changed layout under the soname recorded, which would
#           break programs built against that soname: raise the version first
#           (see the ABI rule in engine/ripple_engine.h). While that soname
#           has not been released yet, `record --unreleased` writes anyway.
#
# Usage: public_layout.sh check|record [--unreleased] CLANG SOURCE_DIR
#          GENERATED_INCLUDEDIR VERSION
# (`cmake --build build --target pondrel_record_layout` runs `record`.)
set -euo pipefail
mode=$1
shift
unreleased=false
if [[ $mode == record && ${1:-} == --unreleased ]]; then
  unreleased=true
  shift
fi
clang=$1 source=$2 generated=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
record=$here/libpondrel.layout

# The soname rule of engine/CMakeLists.txt: 0.MINOR before 1.0, then MAJOR.
soname=libpondrel.so.${version%%.*}
[[ ${version%%.*} == 0 ]] && soname=libpondrel.so.${version%.*}

# clang prints the layout of every record the probe needs, each nested type
# expanded beneath its member. Kept: Pondrel's own records, and of each only
# its members (depth 1) and its size.
layout=$("$clang" -std=c++20 -fsyntax-only -Xclang -fdump-record-layouts \
  -I "$source" -I "$generated" "$here/public_layout_probe.cpp" | awk '
  /^\*\*\* Dumping AST Record Layout/ { keep = 0; next }
  /^ +0 \| (class|struct) pondrel::[A-Za-z0-9_:]+$/ && !keep {
    keep = 1; name = $NF; lines = ""; next
  }
  !keep { next }
  /^ +[0-9]+ \|   [^ ]/ {
    offset = $1
    sub(/^ +[0-9]+ \|   /, "")
    # Without the words class, struct, enum and union before a type name,
    # which clang versions print differently: each one met at the start of
    # a name is marked, then the marked ones go (awk has no word boundary).
    gsub(/(^|[ <,])(class|struct|enum|union) /, "&#")
    gsub(/(class|struct|enum|union) #/, "")
    lines = lines sprintf("  %5d  %s\n", offset, $0)
    next
  }
  /^ +\| \[sizeof=/ {
    size = $0; sub(/.*sizeof=/, "", size); sub(/,.*/, "", size)
    align = $0; sub(/.*align=/, "", align); sub(/[],].*/, "", align)
    records[name] = sprintf("%s size %s align %s\n%s", name, size, align, lines)
    keep = 0
  }
  END {
    n = 0
    for (r in records) sorted[++n] = r
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
        t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
      }
    for (i = 1; i <= n; i++) printf "%s", records[sorted[i]]
  }')
[[ $layout == *"pondrel::TPondrel size"* ]] || { echo "clang's layout dump was not understood" >&2; exit 1; }

recorded_layout() { grep -v '^#' "$record" | grep -v '^soname '; }
recorded_soname=$(sed -n 's/^soname //p' "$record")

case $mode in
  check)
    if ! diff -u <(recorded_layout) <(echo "$layout"); then
      echo "the layout of the public classes is not the one libpondrel.layout records" \
        "(- recorded, + now): a changed layout needs a new soname; raise the version," \
        "then run: cmake --build build --target pondrel_record_layout" >&2
      exit 1
    fi
    if [[ $recorded_soname != "$soname" ]]; then
      echo "libpondrel.layout is recorded for $recorded_soname, the library is $soname:" \
        "run cmake --build build --target pondrel_record_layout" >&2
      exit 1
    fi
    echo "the public classes keep the layout recorded for $soname"
    ;;
  record)
    if [[ $recorded_soname == "$soname" && $(recorded_layout) != "$layout" ]] && ! $unreleased; then
      diff -u <(recorded_layout) <(echo "$layout") >&2 || true
      echo "the layout changed under the soname $soname, which programs built against it" \
        "would load: raise the version first (a minor one before 1.0, the major one from" \
        "1.0); if $soname has not been released yet, run this with 'record --unreleased'" >&2
      exit 1
    fi
    {
      echo "# The layout of Pondrel's public classes under one soname: size, alignment,"
      echo "# and each member's offset, type and name. Written by public_layout.sh"
      echo "# (cmake --build build --target pondrel_record_layout); checked by the test"
      echo "# InstalledPackage.PublicLayoutAsRecorded."
      echo "soname $soname"
      echo "$layout"
    } >"$record"
    echo "recorded the layout of the public classes for $soname in $record"
    ;;
  *)
    echo "usage: public_layout.sh check|record [--unreleased] CLANG SOURCE_DIR GENERATED_INCLUDEDIR VERSION" >&2
    exit 2
    ;;
esac
