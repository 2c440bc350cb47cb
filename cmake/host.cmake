# The host build: unit tests of the logic against libfdt and XZ Embedded,
# the cross builds of the image as external projects, and the CTest
# registration of every test tier.
include(ExternalProject)
enable_testing()

# vetra_external_build(name toolchain cmake-argument...): the source tree
# configured again in build/<name> with cmake/<toolchain>.cmake (Release),
# and built on every build of this one.
function(vetra_external_build name toolchain)
  ExternalProject_Add(${name}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/${toolchain}.cmake
      -DCMAKE_BUILD_TYPE=Release
      ${ARGN}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
endfunction()

# Cross builds: name, processor baseline, debug console.
set(VETRA_TARGET_BUILDS
  "armv7-a|armv7-a|none"
  "armv7-a-semihosting|armv7-a|semihosting"
  "armv4-semihosting|armv4|semihosting"
  "armv7-a-pl011|armv7-a|pl011:0x09000000")
foreach(build ${VETRA_TARGET_BUILDS})
  string(REPLACE "|" ";" parts "${build}")
  list(GET parts 0 name)
  list(GET parts 1 baseline)
  list(GET parts 2 console)
  vetra_external_build(target-${name} arm-none-eabi
    -DVETRA_CPU_BASELINE=${baseline} -DVETRA_DEBUG_CONSOLE=${console})
  string(REPLACE "-" "_" var ${name})
  set(VETRA_TARGET_DIR_${var} ${CMAKE_BINARY_DIR}/target-${name})
endforeach()

include(cmake/third_party.cmake)
add_subdirectory(tests/build)
add_subdirectory(tests/target/host)
add_subdirectory(tests/image)
add_subdirectory(tests/boot)

# vetra_unit_test(name source... [LIBS lib...]): a GoogleTest executable
# registered with CTest, one CTest test per test case.
find_package(GTest REQUIRED)
include(GoogleTest)
include(cmake/gtest_program.cmake)
function(vetra_unit_test name)
  vetra_gtest_program(${name} ${ARGN})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
endfunction()
include(cmake/fuzz.cmake)
add_subdirectory(efi)
include(cmake/fake_firmware.cmake)
include(cmake/efi_test.cmake)
add_subdirectory(tests/unit)
vetra_add_arm_tier()
