# The EFI stub's command line and boot options.
vetra_unit_test(efi_option_text_test ${CMAKE_CURRENT_LIST_DIR}/efi_option_text_test.cpp LIBS vetra_efi)
