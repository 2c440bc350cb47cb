# vetra_gtest_program(name source... [LIBS lib...]): a GoogleTest executable
# built as every unit test is: the project's warnings, VETRA_HOST, the
# source tree and tests/unit on the include path.
function(vetra_gtest_program name)
  cmake_parse_arguments(arg "" "" "LIBS" ${ARGN})
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${VETRA_WARNINGS})
  target_compile_definitions(${name} PRIVATE VETRA_HOST)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/unit)
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gtest_main)
endfunction()
