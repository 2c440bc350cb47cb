# RAM-start check: a table of device trees compiled by dtc, and a fuzz target
# that feeds it arbitrary bytes as a tree.
find_program(VETRA_DTC dtc REQUIRED)
file(GLOB ramstart_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ramstart/*.dts)
set(ramstart_trees_dir ${CMAKE_CURRENT_BINARY_DIR}/ramstart_trees)
set(ramstart_trees)
foreach(source ${ramstart_sources})
  get_filename_component(name ${source} NAME_WE)
  set(tree ${ramstart_trees_dir}/${name}.dtb)
  add_custom_command(OUTPUT ${tree}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ramstart_trees_dir}
    COMMAND ${VETRA_DTC} -q -I dts -O dtb -o ${tree} ${source}
    DEPENDS ${source} VERBATIM)
  list(APPEND ramstart_trees ${tree})
endforeach()
add_custom_target(ramstart_trees DEPENDS ${ramstart_trees})

vetra_unit_test(ramstart_test ${CMAKE_CURRENT_LIST_DIR}/ramstart_test.cpp
  ${CMAKE_SOURCE_DIR}/boot/dt_ram_start.cpp LIBS vetra_libfdt)
target_include_directories(ramstart_test PRIVATE ${CMAKE_SOURCE_DIR}/boot)
target_compile_definitions(ramstart_test PRIVATE VETRA_RAMSTART_TREES="${ramstart_trees_dir}")
add_dependencies(ramstart_test ramstart_trees)
