# The EFI stub's text: formatter, levelled printer and console output,
# character classes and number reader.
vetra_unit_test(efi_format_test ${CMAKE_CURRENT_LIST_DIR}/efi_format_test.cpp LIBS vetra_efi)
vetra_efi_test(efi_printer_test ${CMAKE_CURRENT_LIST_DIR}/efi_printer_test.cpp)
vetra_unit_test(efi_char_class_test ${CMAKE_CURRENT_LIST_DIR}/efi_char_class_test.cpp LIBS vetra_efi)
vetra_fuzz_target(efi_format SECONDS 60
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_format.cpp ${CMAKE_SOURCE_DIR}/efi/format.cpp)
