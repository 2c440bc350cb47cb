# Loading the files named by a load option, on both tiers.
vetra_efi_test(efi_file_loading_test ${CMAKE_CURRENT_LIST_DIR}/efi_file_loading_test.cpp)
