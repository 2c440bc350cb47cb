# RAM-start check: a table of device trees compiled by dtc, and a fuzz target
# that feeds it arbitrary bytes as a tree and compares it with the reading
# through the library's lookups.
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
# Trees before version 16 name every node by its full path: one of the
# table's trees again in dtc's oldest layout.
set(tree ${ramstart_trees_dir}/range_in_bank_v3.dtb)
add_custom_command(OUTPUT ${tree}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ramstart_trees_dir}
  COMMAND ${VETRA_DTC} -q -V 3 -I dts -O dtb -o ${tree} ${CMAKE_CURRENT_LIST_DIR}/ramstart/range_in_bank.dts
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ramstart/range_in_bank.dts VERBATIM)
list(APPEND ramstart_trees ${tree})
add_custom_target(ramstart_trees DEPENDS ${ramstart_trees})

vetra_unit_test(ramstart_test ${CMAKE_CURRENT_LIST_DIR}/ramstart_test.cpp
  ${CMAKE_SOURCE_DIR}/boot/dt_ram_start.cpp LIBS vetra_libfdt)
target_include_directories(ramstart_test PRIVATE ${CMAKE_SOURCE_DIR}/boot)
target_compile_definitions(ramstart_test PRIVATE VETRA_RAMSTART_TREES="${ramstart_trees_dir}")
add_dependencies(ramstart_test ramstart_trees)

vetra_fuzz_target(ramstart SECONDS 60
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/ramstart.cpp ${CMAKE_SOURCE_DIR}/tests/fuzz/ramstart_lookups.cpp
    ${CMAKE_SOURCE_DIR}/boot/dt_ram_start.cpp
  C_SOURCES ${VETRA_LIBFDT_SOURCES}
  INCLUDES ${CMAKE_SOURCE_DIR}/boot ${CMAKE_SOURCE_DIR}/lib ${VETRA_THIRD_PARTY}/libfdt
  # Unaligned word loads fault on the target while the MMU is off.
  FLAGS -fsanitize=alignment -fno-sanitize-recover=alignment)

# The table's trees, behind a guess of 128 MiB, seed the fuzzer's corpus.
set(ramstart_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_ramstart_corpus)
set(ramstart_seeds)
foreach(tree ${ramstart_trees})
  get_filename_component(name ${tree} NAME_WE)
  set(seed ${ramstart_corpus}/seed_${name})
  add_custom_command(OUTPUT ${seed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ramstart_corpus}
    COMMAND python3 -c "import sys; open(sys.argv[2], 'wb').write((0x08000000).to_bytes(4, 'little') + open(sys.argv[1], 'rb').read())" ${tree} ${seed}
    DEPENDS ${tree} VERBATIM)
  list(APPEND ramstart_seeds ${seed})
endforeach()
add_custom_target(fuzz_ramstart_seeds ALL DEPENDS ${ramstart_seeds})
