# The fake firmware's own tests, on both tiers and under AddressSanitizer.
vetra_efi_test(fake_firmware_test ${CMAKE_CURRENT_LIST_DIR}/fake_firmware_test.cpp)
vetra_asan_test(fake_firmware_asan_test ${CMAKE_CURRENT_LIST_DIR}/fake_firmware_asan_test.cpp
  ${CMAKE_SOURCE_DIR}/efi/system_table.cpp ${CMAKE_SOURCE_DIR}/efi/printer.cpp
  ${CMAKE_SOURCE_DIR}/efi/console.cpp ${CMAKE_SOURCE_DIR}/efi/format.cpp)
