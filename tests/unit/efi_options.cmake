# The EFI stub's command line and boot options.
vetra_efi_test(efi_option_text_test ${CMAKE_CURRENT_LIST_DIR}/efi_option_text_test.cpp)
vetra_efi_test(efi_options_test ${CMAKE_CURRENT_LIST_DIR}/efi_options_test.cpp)

# Arbitrary load options through the conversion and the parser, against the
# fake firmware, every stub source built with AddressSanitizer.
vetra_fuzz_target(efi_options SECONDS 30
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_options.cpp ${VETRA_EFI_FUZZ_SOURCES} ${VETRA_FAKE_FIRMWARE_SOURCES}
  INCLUDES ${CMAKE_SOURCE_DIR}/tests/unit
  LIBS -lgtest -pthread)
