# The cross build: everything that runs on the ARM processor.
set(VETRA_BARE_METAL ON)
set(VETRA_CPU_BASELINE armv7-a CACHE STRING "processor baseline of the compiled code: armv7-a or armv4")
set_property(CACHE VETRA_CPU_BASELINE PROPERTY STRINGS armv7-a armv4)
set(VETRA_DEBUG_CONSOLE none CACHE STRING "decompressor character output: none, semihosting or pl011:<address>")

if(NOT VETRA_CPU_BASELINE MATCHES "^(armv7-a|armv4)$")
  message(FATAL_ERROR "VETRA_CPU_BASELINE must be armv7-a or armv4, not ${VETRA_CPU_BASELINE}")
endif()

set(CMAKE_CXX_EXTENSIONS OFF)

# Freestanding ARM-state code, position independent, no library behind it.
# Unaligned accesses fault while the MMU is off, so the compiler must not
# make any.
set(VETRA_TARGET_FLAGS
  -march=${VETRA_CPU_BASELINE} -marm -mfloat-abi=soft -mno-unaligned-access
  -ffreestanding -fpic -fno-common -fno-stack-protector
  -fno-unwind-tables -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections -Os -fstack-usage)
set(VETRA_TARGET_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)
add_compile_options(${VETRA_TARGET_FLAGS} "$<$<COMPILE_LANGUAGE:CXX>:${VETRA_TARGET_CXX_FLAGS}>")
add_link_options(-nostdlib -nostartfiles -static -Wl,--no-dynamic-linker -Wl,--build-id=none)

# Code that runs before any address has been fixed up (the EFI stub, the
# RAM-start check, libfdt and lib/) must reach its globals relative to the
# program counter: this forced include makes every symbol hidden.
set(VETRA_PC_RELATIVE_FLAGS -include ${CMAKE_SOURCE_DIR}/lib/pc_relative.h)

include(cmake/relocation_check.cmake)

include(cmake/third_party.cmake)
include(boot/cache.cmake)
add_subdirectory(lib)
add_subdirectory(efi)
add_subdirectory(tests/target)
add_subdirectory(tests/probe)
add_subdirectory(tests/shim)
include(cmake/image.cmake)
add_subdirectory(tests/boot/target)
add_subdirectory(bench EXCLUDE_FROM_ALL)
