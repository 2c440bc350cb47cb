# The RNG seed for the kernel.
vetra_efi_test(efi_rng_seed_test ${CMAKE_CURRENT_LIST_DIR}/efi_rng_seed_test.cpp)
