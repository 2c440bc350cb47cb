# The TPM measurements, the event log's copy and the initial RAM disk, on
# both tiers.
vetra_efi_test(efi_tpm_test ${CMAKE_CURRENT_LIST_DIR}/efi_tpm_test.cpp)
vetra_efi_test(efi_initrd_test ${CMAKE_CURRENT_LIST_DIR}/efi_initrd_test.cpp)

# Arbitrary event logs of both formats and final-events tables through the
# copy for the kernel, against the fake firmware's TCG2 protocol, the stub
# built with AddressSanitizer.
vetra_fuzz_target(tpm_event_log SECONDS 30
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/tpm_event_log.cpp ${VETRA_FAKE_FIRMWARE_SOURCES}
  INCLUDES ${CMAKE_SOURCE_DIR}/tests/unit ${CMAKE_SOURCE_DIR}/lib ${VETRA_THIRD_PARTY}/libfdt
  ARCHIVES efi LIBS -lgtest -pthread)

# Seeds for its corpus: logs as firmware keeps them, made with the tests'
# own record builders.
add_executable(tpm_event_log_seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/tpm_event_log_seeds.cpp)
target_include_directories(tpm_event_log_seeds PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
target_compile_options(tpm_event_log_seeds PRIVATE ${VETRA_WARNINGS})
set(tpm_event_log_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_tpm_event_log_corpus)
add_custom_command(OUTPUT ${tpm_event_log_corpus}/seed_0
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tpm_event_log_corpus}
  COMMAND tpm_event_log_seeds ${tpm_event_log_corpus}
  DEPENDS tpm_event_log_seeds VERBATIM)
add_custom_target(fuzz_tpm_event_log_seeds ALL DEPENDS ${tpm_event_log_corpus}/seed_0)

# The fake's TCG2 protocol under AddressSanitizer.
vetra_asan_test(fake_firmware_tcg2_test ${CMAKE_CURRENT_LIST_DIR}/fake_firmware_tcg2_test.cpp
  ${CMAKE_SOURCE_DIR}/efi/system_table.cpp ${CMAKE_SOURCE_DIR}/efi/printer.cpp
  ${CMAKE_SOURCE_DIR}/efi/console.cpp ${CMAKE_SOURCE_DIR}/efi/format.cpp)
