# The RAM-start check runs before the GOT fix-up and the bss clear: its code
# and the libfdt objects it calls must reach everything relative to the PC.
# The image links $<TARGET_OBJECTS:vetra_ramstart> beside vetra_libfdt.
add_library(vetra_ramstart OBJECT ${CMAKE_CURRENT_LIST_DIR}/dt_ram_start.cpp)
target_compile_options(vetra_ramstart PRIVATE ${VETRA_WARNINGS} ${VETRA_PC_RELATIVE_FLAGS})
target_include_directories(vetra_ramstart PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vetra_ramstart PUBLIC vetra_libfdt)
vetra_check_pc_relative(vetra_ramstart)
