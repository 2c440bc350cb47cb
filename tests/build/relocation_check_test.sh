#!/usr/bin/env bash
# The relocation check accepts a PC-relative object and rejects one with an
# absolute relocation or a GOT load, naming the relocation; with --allow-got
# it rejects the absolute relocation only.
set -euo pipefail
src=$1/tests/build
out=$2
check=$1/cmake/check_relocations.py
flags=(-march=armv7-a -marm -fpic -Os -ffreestanding -c)
arm-none-eabi-g++ "${flags[@]}" -include "$1/lib/pc_relative.h" -o "$out/good.o" "$src/good_pc_relative.cpp"
arm-none-eabi-g++ "${flags[@]}" -o "$out/bad.o" "$src/bad_pointer.cpp"
python3 "$check" arm-none-eabi-readelf - "$out/good.o"
if python3 "$check" arm-none-eabi-readelf - "$out/bad.o" 2> "$out/bad.log"; then
  echo "FAIL: the check accepted an object with absolute relocations"; exit 1
fi
grep -q 'R_ARM_ABS32' "$out/bad.log" || { echo "FAIL: R_ARM_ABS32 not reported"; cat "$out/bad.log"; exit 1; }
grep -q 'R_ARM_GOT' "$out/bad.log" || { echo "FAIL: GOT load not reported"; cat "$out/bad.log"; exit 1; }
# With GOT loads allowed, the initialised pointer is still an error.
if python3 "$check" arm-none-eabi-readelf - --allow-got "$out/bad.o" 2> "$out/bad_got.log"; then
  echo "FAIL: --allow-got accepted an initialised pointer"; exit 1
fi
grep -q 'R_ARM_ABS32' "$out/bad_got.log" || { echo "FAIL: R_ARM_ABS32 not reported"; cat "$out/bad_got.log"; exit 1; }
if grep -q 'R_ARM_GOT' "$out/bad_got.log"; then
  echo "FAIL: --allow-got reported a GOT load"; cat "$out/bad_got.log"; exit 1
fi
echo "relocation check: good object accepted, bad object rejected, GOT loads allowed on request"
