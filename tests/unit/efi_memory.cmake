# The EFI stub's memory services: map snapshot, page allocations and release,
# configuration-table lookup.
vetra_efi_test(efi_memory_services_test ${CMAKE_CURRENT_LIST_DIR}/efi_memory_services_test.cpp)
