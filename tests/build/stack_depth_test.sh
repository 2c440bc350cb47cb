#!/usr/bin/env bash
# The stack-depth check counts a frame reached only through a function
# pointer, fails above its limit and rejects recursion.
set -euo pipefail
out=$2
check=$1/cmake/stack_depth.py
arm-none-eabi-gcc -march=armv7-a -marm -fpic -Os -ffreestanding -ffunction-sections -fstack-usage \
  -c -o "$out/stack_frames.o" "$1/tests/build/stack_frames.c"
python3 "$check" arm-none-eabi-readelf arm-none-eabi-objdump 4096 shallow_root "$out/stack_frames.o"
if python3 "$check" arm-none-eabi-readelf arm-none-eabi-objdump 3072 shallow_root "$out/stack_frames.o"; then
  echo "FAIL: a 3000-byte frame behind a function pointer passed a 3 KiB limit"; exit 1
fi
if python3 "$check" arm-none-eabi-readelf arm-none-eabi-objdump 4096 recursive_root "$out/stack_frames.o" 2> "$out/recursion.log"; then
  echo "FAIL: recursion passed"; exit 1
fi
grep -q recursion "$out/recursion.log" || { cat "$out/recursion.log"; exit 1; }
echo "stack-depth check: indirect frame counted, limit and recursion enforced"
