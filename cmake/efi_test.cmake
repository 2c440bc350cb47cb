# vetra_efi_test(name source... [LIBS lib...] [DEFINITIONS def...] [INCLUDES dir...]):
# an EFI-stub test against the fake firmware, registered on both tiers at
# once: built for the host (one CTest test per test case), and built for
# 32-bit ARM and run under qemu-arm (one CTest test per binary, arm_<name>),
# so that the 32-bit layouts of the UEFI records are what is tested there.
# Give everything the test needs through these arguments: the ARM build
# repeats exactly this call.
set(VETRA_ARM_TIER_DIR ${CMAKE_BINARY_DIR}/arm-tier)
set_property(GLOBAL PROPERTY VETRA_ARM_TIER_CALLS "")
function(vetra_efi_test name)
  cmake_parse_arguments(arg "" "" "LIBS;DEFINITIONS;INCLUDES" ${ARGN})
  set(sources)
  foreach(source ${arg_UNPARSED_ARGUMENTS})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
  endforeach()
  vetra_unit_test(${name} ${sources} LIBS vetra_fake_firmware ${arg_LIBS})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  set(line "vetra_efi_test(${name}")
  foreach(word ${sources} LIBS ${arg_LIBS} DEFINITIONS ${arg_DEFINITIONS} INCLUDES ${arg_INCLUDES})
    string(APPEND line " [=[${word}]=]")
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY VETRA_ARM_TIER_CALLS "${line})\n")
  add_test(NAME arm_${name}
    COMMAND timeout 600 qemu-arm -L /usr/arm-linux-gnueabihf ${VETRA_ARM_TIER_DIR}/bin/${name})
endfunction()

# The ARM build, driven from here once every test is registered. Its list
# of tests is rewritten only when it changes, so an unchanged list keeps
# the ARM build (GoogleTest included) as it was.
function(vetra_add_arm_tier)
  get_property(calls GLOBAL PROPERTY VETRA_ARM_TIER_CALLS)
  set(list ${CMAKE_BINARY_DIR}/arm_tier_tests.cmake)
  file(CONFIGURE OUTPUT ${list} CONTENT "@calls@" @ONLY)
  vetra_external_build(arm-tier arm-linux-gnueabihf -DVETRA_ARM_TIER=ON -DVETRA_ARM_TIER_TESTS=${list})
endfunction()

# vetra_asan_test(name source...): a GoogleTest program built with clang and
# AddressSanitizer, as the fuzz targets are, against the fake firmware.
function(vetra_asan_test name)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(flags -g -O1 -fsanitize=address -DVETRA_HOST -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/tests/unit)
  vetra_clang_objects(objects ${out} "${flags}" SOURCES ${ARGN} ${VETRA_FAKE_FIRMWARE_SOURCES})
  add_custom_command(OUTPUT ${out}
    COMMAND ${VETRA_CLANGXX} -fsanitize=address ${objects} -o ${out} -lgtest -lgtest_main -pthread
    DEPENDS ${objects} VERBATIM)
  add_custom_target(${name}_build ALL DEPENDS ${out})
  add_test(NAME ${name} COMMAND ${out})
endfunction()
