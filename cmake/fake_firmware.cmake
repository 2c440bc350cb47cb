# The fake firmware every EFI-stub test runs against: every
# tests/unit/fake_firmware*.cpp but the fake's own tests, so that a protocol
# fake added in a file of its own is part of it.
file(GLOB VETRA_FAKE_FIRMWARE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/fake_firmware*.cpp)
list(FILTER VETRA_FAKE_FIRMWARE_SOURCES EXCLUDE REGEX "_test\\.cpp$")
add_library(vetra_fake_firmware STATIC ${VETRA_FAKE_FIRMWARE_SOURCES})
target_compile_options(vetra_fake_firmware PRIVATE ${VETRA_WARNINGS})
target_include_directories(vetra_fake_firmware PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/unit)
target_link_libraries(vetra_fake_firmware PUBLIC vetra_efi GTest::gtest)
