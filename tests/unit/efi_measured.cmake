# The TPM measurements, the event log's copy and the initial RAM disk, on
# both tiers.
vetra_efi_test(efi_tpm_test ${CMAKE_CURRENT_LIST_DIR}/efi_tpm_test.cpp)
vetra_efi_test(efi_initrd_test ${CMAKE_CURRENT_LIST_DIR}/efi_initrd_test.cpp)
