#!/usr/bin/env bash
# A shared build's installed programs find libpondrel.so from their own place:
# installed into one prefix and moved to another, with no LD_LIBRARY_PATH,
# each loads the prefix's library and runs.
# Usage: installed_programs_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/staging" >/dev/null
mv "$work/staging" "$work/prefix"
unset LD_LIBRARY_PATH
for program in pondrel-render pondrel-demo; do
  path=$work/prefix/bin/$program
  # grep reads all of its input (no -q): pipefail must not see ldd end on
  # a closed pipe.
  ldd "$path" | grep "libpondrel\.so\.[0-9.]* => $work/prefix/" >/dev/null ||
    { echo "$program does not load libpondrel.so from its prefix:" >&2; ldd "$path" >&2; exit 1; }
  "$path" --version
done
