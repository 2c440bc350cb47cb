# The EFI stub's queries and changes of firmware state: Secure Boot, PCI
# bus masters, image relocation and memory protection.
vetra_efi_test(efi_secure_boot_test ${CMAKE_CURRENT_LIST_DIR}/efi_secure_boot_test.cpp)
vetra_efi_test(efi_pci_test ${CMAKE_CURRENT_LIST_DIR}/efi_pci_test.cpp)
vetra_efi_test(efi_relocate_test ${CMAKE_CURRENT_LIST_DIR}/efi_relocate_test.cpp)
