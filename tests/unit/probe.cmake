# The probe kernel's summary of a section table, which scenarios compare.
vetra_unit_test(probe_section_table_test ${CMAKE_CURRENT_LIST_DIR}/probe_section_table_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/probe/section_table.cpp)
target_include_directories(probe_section_table_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/probe)
