# The EFI stub's command line and boot options.
vetra_efi_test(efi_option_text_test ${CMAKE_CURRENT_LIST_DIR}/efi_option_text_test.cpp)
vetra_efi_test(efi_options_test ${CMAKE_CURRENT_LIST_DIR}/efi_options_test.cpp)
