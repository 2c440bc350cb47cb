# Loading the files named by a load option, on both tiers.
vetra_efi_test(efi_file_loading_test ${CMAKE_CURRENT_LIST_DIR}/efi_file_loading_test.cpp)

# Arbitrary load options over two small volumes of the fake firmware, every
# stub source built with AddressSanitizer.
vetra_fuzz_target(efi_file_loading SECONDS 30
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_file_loading.cpp ${VETRA_EFI_FUZZ_SOURCES} ${VETRA_FAKE_FIRMWARE_SOURCES}
  INCLUDES ${CMAKE_SOURCE_DIR}/tests/unit
  LIBS -lgtest -pthread)

# Seeds for its corpus: a flags byte ('!' converter, '"' "dtb=", '(' a
# terminating unit, '0' a soft limit), 'd' for no failure, a spare byte, then
# load options as text, one unit per byte.
set(file_loading_seeds
  [=[!d initrd=a initrd=b initrd=e initrd=d/f]=]
  [=[!d initrd=V/x dtb=V/d/y initrd=//d\f initrd=W initrd=V]=]
  [=["d dtb=a dtb=s dtb=h]=]
  [=[(d xinitrd=b	initrd=m initrd=]=]
  [=[0d initrd=b initrd=b initrd=a]=])
set(file_loading_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_efi_file_loading_corpus)
set(index 0)
foreach(seed ${file_loading_seeds})
  file(WRITE ${file_loading_corpus}/seed_${index} "${seed}")
  math(EXPR index "${index} + 1")
endforeach()
