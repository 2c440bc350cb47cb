# The decompressor's allocator, CRC-32, XZ wrapper, driver and fatal stop on
# the host, over real XZ streams made by xz at build time.
set(samples ${CMAKE_CURRENT_BINARY_DIR}/xz_samples)
add_custom_command(OUTPUT ${samples}/sample.bin ${samples}/sample.payload ${samples}/sample_crc64.payload
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/make_xz_samples.py ${CMAKE_SOURCE_DIR}/image/make_payload.py ${samples}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_xz_samples.py ${CMAKE_SOURCE_DIR}/image/make_payload.py
  VERBATIM)
add_custom_target(xz_samples DEPENDS ${samples}/sample.payload)

vetra_unit_test(decompressor_test
  ${CMAKE_CURRENT_SOURCE_DIR}/heap_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decompress_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fake_boot_console.cpp
  ${CMAKE_SOURCE_DIR}/boot/heap.cpp
  ${CMAKE_SOURCE_DIR}/boot/crc32.cpp
  ${CMAKE_SOURCE_DIR}/boot/xz_buffer.cpp
  ${CMAKE_SOURCE_DIR}/boot/decompress.cpp
  ${CMAKE_SOURCE_DIR}/boot/halt.cpp
  LIBS vetra_xz)
target_compile_definitions(decompressor_test PRIVATE XZ_SAMPLES="${samples}")
add_dependencies(decompressor_test xz_samples)
