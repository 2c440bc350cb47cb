# The ARM tier of the EFI-stub tests: the host tests' sources, the stub's
# sources and the fake firmware built as a 32-bit ARM Linux program (hosted,
# as on the host, but with the ARM layouts the static_asserts pin), run by
# the host build's CTest under qemu-arm. GoogleTest is compiled from the
# sources the googletest package installs.
enable_language(C CXX)
# -Wpsabi only notes an ABI change of GCC 7 that nothing here crosses.
list(APPEND VETRA_WARNINGS -Wno-psabi)
set(CMAKE_CXX_FLAGS_RELEASE -O2)

# It defines GTest::gtest and GTest::gtest_main itself.
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

include(cmake/third_party.cmake)
add_subdirectory(efi)
include(cmake/fake_firmware.cmake)
include(cmake/gtest_program.cmake)

function(vetra_efi_test name)
  cmake_parse_arguments(arg "" "" "LIBS;DEFINITIONS;INCLUDES" ${ARGN})
  vetra_gtest_program(${name} ${arg_UNPARSED_ARGUMENTS} LIBS vetra_fake_firmware ${arg_LIBS})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
include(${VETRA_ARM_TIER_TESTS})
