# The frame-buffer step: graphics requests, pixel layouts, adapter and mode
# choice, the record, the mode list and its key wait.
vetra_efi_test(efi_video_options_test ${CMAKE_CURRENT_LIST_DIR}/efi_video_options_test.cpp)
vetra_efi_test(efi_framebuffer_test ${CMAKE_CURRENT_LIST_DIR}/efi_framebuffer_test.cpp)
vetra_efi_test(efi_key_wait_test ${CMAKE_CURRENT_LIST_DIR}/efi_key_wait_test.cpp)
vetra_fuzz_target(efi_video_options SECONDS 30
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_video_options.cpp ${CMAKE_SOURCE_DIR}/efi/video_options.cpp
    ${CMAKE_SOURCE_DIR}/efi/char_class.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/tests/unit)
