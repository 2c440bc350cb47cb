# The boot image: start-up road, decompressor and headers, linked around one
# compressed kernel by vetra_image().

# Debug console of the decompressor's character output.
if(VETRA_DEBUG_CONSOLE STREQUAL "none" OR VETRA_DEBUG_CONSOLE STREQUAL "semihosting")
  set(console_source boot/char_output_${VETRA_DEBUG_CONSOLE}.cpp)
  set(console_definitions)
elseif(VETRA_DEBUG_CONSOLE MATCHES "^pl011:(0x[0-9a-fA-F]+|[0-9]+)$")
  set(console_source boot/char_output_pl011.cpp)
  set(console_definitions VETRA_PL011_BASE=${CMAKE_MATCH_1}u)
else()
  message(FATAL_ERROR "VETRA_DEBUG_CONSOLE must be none, semihosting or pl011:<address>, not ${VETRA_DEBUG_CONSOLE}")
endif()

# Code that runs before the fix-up: hand-written, position independent.
add_library(vetra_road OBJECT boot/start.S boot/exit.S boot/hyp.S boot/handover.S boot/hyp_exit.S
  image/header.S)

# The decompressor's compiled routines reach their globals through the GOT.
# The decoder as the driver calls it (single-call wrapper, CRC-32, allocator)
# is a library of its own: the benchmark runs the same objects outside the
# boot.
add_library(vetra_decoder OBJECT boot/xz_buffer.cpp boot/crc32.cpp boot/heap.cpp)
# The CRC runs over every unpacked byte; at -Os the compiler keeps its table
# step out of line and reloads the table's address through the GOT per byte.
set_source_files_properties(boot/crc32.cpp PROPERTIES COMPILE_OPTIONS -O3)
add_library(vetra_decompressor OBJECT
  boot/decompress.cpp boot/payload.cpp boot/halt.cpp boot/halt_spin.cpp ${console_source})
target_compile_definitions(vetra_decompressor PRIVATE ${console_definitions})
foreach(library vetra_decoder vetra_decompressor)
  target_compile_options(${library} PRIVATE ${VETRA_WARNINGS})
  target_include_directories(${library} PRIVATE
    ${CMAKE_SOURCE_DIR}/boot ${CMAKE_SOURCE_DIR}/lib ${VETRA_THIRD_PARTY}/xz)
  # An address stored in data or code would escape the GOT fix-up.
  vetra_check_got_relative(${library})
endforeach()
vetra_check_got_relative(vetra_xz)

# The RAM-start check runs before the fix-up: PC-relative only.
add_library(vetra_ram_start OBJECT boot/dt_ram_start.cpp)
target_compile_options(vetra_ram_start PRIVATE ${VETRA_WARNINGS} ${VETRA_PC_RELATIVE_FLAGS})
target_include_directories(vetra_ram_start PRIVATE ${CMAKE_SOURCE_DIR}/boot ${CMAKE_SOURCE_DIR}/lib
  ${VETRA_THIRD_PARTY}/libfdt)
vetra_check_pc_relative(vetra_ram_start)

set(VETRA_IMAGE_OBJECTS
  $<TARGET_OBJECTS:vetra_road> $<TARGET_OBJECTS:vetra_cache> $<TARGET_OBJECTS:vetra_decompressor>
  $<TARGET_OBJECTS:vetra_decoder> $<TARGET_OBJECTS:vetra_ram_start>
  $<TARGET_OBJECTS:vetra_xz> $<TARGET_OBJECTS:vetra_libfdt> $<TARGET_OBJECTS:vetra_efi> $<TARGET_OBJECTS:vetra_lib>)

# vetra_image(<name> KERNEL <raw binary> KERNEL_BSS <bytes> [DEPENDS <target>...]):
# <name>.elf, <name>.map and the boot image <name>.img in this build directory.
function(vetra_image name)
  cmake_parse_arguments(arg "" "KERNEL;KERNEL_BSS" "DEPENDS" ${ARGN})
  if(NOT arg_KERNEL OR NOT arg_KERNEL_BSS MATCHES "^(0x[0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "vetra_image(${name}) needs KERNEL and a number of bytes as KERNEL_BSS")
  endif()
  if(NOT arg_DEPENDS AND NOT EXISTS ${arg_KERNEL})
    message(FATAL_ERROR "vetra_image(${name}): no kernel binary at ${arg_KERNEL}")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
  set(payload ${dir}/payload.bin)
  add_custom_command(OUTPUT ${payload}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/image/make_payload.py ${arg_KERNEL} ${payload}
    DEPENDS ${arg_KERNEL} ${CMAKE_SOURCE_DIR}/image/make_payload.py ${arg_DEPENDS}
    COMMENT "Compressing ${arg_KERNEL} for ${name}.img" VERBATIM)
  # A copy per image, so that each .incbin depends on its own payload only.
  configure_file(${CMAKE_SOURCE_DIR}/image/payload.S ${dir}/payload.S COPYONLY)
  set_source_files_properties(${dir}/payload.S PROPERTIES OBJECT_DEPENDS ${payload})

  add_executable(${name}.elf ${dir}/payload.S ${CMAKE_SOURCE_DIR}/image/extension.S ${VETRA_IMAGE_OBJECTS})
  target_compile_definitions(${name}.elf PRIVATE VETRA_PAYLOAD="${payload}" VETRA_KERNEL_BSS=${arg_KERNEL_BSS})
  target_link_options(${name}.elf PRIVATE -T${CMAKE_SOURCE_DIR}/image/image.ld
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${name}.map -Wl,--gc-sections)
  set_target_properties(${name}.elf PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/image/image.ld)

  # What the image was made from, for the layout check.
  file(GENERATE OUTPUT ${dir}/inputs.txt CONTENT "kernel=${arg_KERNEL}\nkernel_bss=${arg_KERNEL_BSS}\n")

  set(image ${CMAKE_CURRENT_BINARY_DIR}/${name}.img)
  add_custom_command(OUTPUT ${image}
    COMMAND ${CMAKE_OBJCOPY} -O binary ${name}.elf ${image}
    DEPENDS ${name}.elf VERBATIM)
  add_custom_target(${name}_img ALL DEPENDS ${image})
endfunction()

add_subdirectory(tests/kernel)
set(VETRA_KERNEL ${CMAKE_BINARY_DIR}/tests/probe/probe.bin CACHE FILEPATH
  "raw binary of the kernel that the default image carries")
set(VETRA_KERNEL_BSS ${VETRA_PROBE_BSS} CACHE STRING "the kernel's zero-initialised size in bytes beyond its raw binary")
if(VETRA_KERNEL STREQUAL "${CMAKE_BINARY_DIR}/tests/probe/probe.bin")
  set(kernel_target probe_bin)
endif()
vetra_image(vetra KERNEL ${VETRA_KERNEL} KERNEL_BSS ${VETRA_KERNEL_BSS} DEPENDS ${kernel_target})

# The same road and decompressor around a kernel that is not the probe: the
# layout check shows that it unpacks to exactly that binary.
vetra_image(test_kernel_image KERNEL ${CMAKE_BINARY_DIR}/tests/kernel/test_kernel.bin KERNEL_BSS 0 DEPENDS test_kernel_bin)

# The compiled routines that run on the 4 KiB stack (from the road: the
# RAM-start check and the decompression driver) must stay within 3 KiB.
add_custom_target(stack_depth_check ALL
  COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/stack_depth.py ${CMAKE_READELF} ${CMAKE_OBJDUMP} 3072
    decompress_payload,dt_select_ram_start
    $<TARGET_OBJECTS:vetra_decompressor> $<TARGET_OBJECTS:vetra_decoder> $<TARGET_OBJECTS:vetra_ram_start>
    $<TARGET_OBJECTS:vetra_xz>
    $<TARGET_OBJECTS:vetra_libfdt> $<TARGET_OBJECTS:vetra_lib>
  COMMAND_EXPAND_LISTS
  COMMENT "Checking the decompressor's worst-case stack depth")
add_dependencies(stack_depth_check vetra.elf)
