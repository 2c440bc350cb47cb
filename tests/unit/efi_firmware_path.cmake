# The EFI stub's firmware path: entry and boot sequence, kernel placement
# and CPU-mode record, device tree, exit from boot services and virtual
# map, each against the fake firmware with the processor and the rest of
# the image played by the test.
set(firmware_path_support ${CMAKE_CURRENT_LIST_DIR}/firmware_path.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_processor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_image.cpp)
foreach(name efi_kernel_placement_test)
  vetra_efi_test(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${firmware_path_support})
endforeach()
