# The fake firmware's own tests, and the memory services against it.
vetra_efi_test(fake_firmware_test ${CMAKE_CURRENT_LIST_DIR}/fake_firmware_test.cpp)
