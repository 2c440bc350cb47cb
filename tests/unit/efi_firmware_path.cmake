# The EFI stub's firmware path: entry and boot sequence, kernel placement
# and CPU-mode record, device tree, exit from boot services and virtual
# map, each against the fake firmware with the processor and the rest of
# the image played by the test.
set(firmware_path_support ${CMAKE_CURRENT_LIST_DIR}/firmware_path.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_processor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_image.cpp)
foreach(name efi_entry_test efi_kernel_placement_test efi_device_tree_test efi_exit_boot_test
    efi_leave_firmware_test)
  vetra_efi_test(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${firmware_path_support})
endforeach()

# The tree build from whatever a "dtb=" file holds.
vetra_fuzz_target(efi_device_tree SECONDS 45
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_device_tree.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/lib ${VETRA_THIRD_PARTY}/libfdt
  ARCHIVES efi)

# Its corpus starts from a few boards' trees, in versions 17 and 16.
find_program(VETRA_DTC dtc REQUIRED)
file(GLOB device_tree_seed_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_device_tree_seeds/*.dts)
set(device_tree_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_efi_device_tree_corpus)
set(device_tree_seeds)
foreach(source ${device_tree_seed_sources})
  get_filename_component(name ${source} NAME_WE)
  foreach(version 17 16)
    set(seed ${device_tree_corpus}/seed_${name}_v${version})
    add_custom_command(OUTPUT ${seed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${device_tree_corpus}
      COMMAND ${VETRA_DTC} -q -I dts -O dtb -V ${version} -o ${seed} ${source}
      DEPENDS ${source} VERBATIM)
    list(APPEND device_tree_seeds ${seed})
  endforeach()
endforeach()
add_custom_target(fuzz_efi_device_tree_seeds ALL DEPENDS ${device_tree_seeds})
