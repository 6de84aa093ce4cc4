#!/usr/bin/env bash
# Usage: kernel_isa_check.sh OBJDUMP OBJECT...
#
# Fails when a function in the objects that lies outside the kernels' own
# namespace holds an AVX instruction (VEX or EVEX encoded: its mnemonic starts
# with v, or it names a ymm, zmm or mask register). Such a function would be a
# copy of a shared inline function compiled for a kernel's instruction set,
# which the linker may pick for the whole program. Also fails when no kernel
# function holds one, which would mean the disassembly was not understood.
set -euo pipefail
objdump=$1
shift
"$objdump" -d -C --no-show-raw-insn "$@" | awk '
  /^[0-9a-f]+ <.*>:$/ {
    name = substr($0, index($0, "<") + 1)
    sub(/>:$/, "", name)
    next
  }
  /^ *[0-9a-f]+:\t/ {
    split($0, field, "\t")
    if (field[2] !~ /^[vk][a-z]/ && field[2] !~ /%[yz]mm|%k[0-7]/) next
    # The name of a template instance starts with its return type.
    if (name ~ /(^|[ *&])pondrel::\(anonymous namespace\)::/) { kernel++; next }
    if (!(name in found)) { found[name] = 1; print "AVX instruction outside a kernel: " name; bad++ }
  }
  END {
    if (kernel == 0) { print "no AVX instruction found in any kernel"; exit 1 }
    if (bad > 0) exit 1
    print kernel " AVX instructions, all inside the kernels"
  }'
