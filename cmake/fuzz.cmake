# vetra_fuzz_target(name SECONDS n SOURCES file... [C_SOURCES file...] [INCLUDES dir...]
#                   [FLAGS flag...] [LIBS flag...]):
# a libFuzzer target built with clang and AddressSanitizer (the host build
# itself uses g++), run by CTest for a bounded time. FLAGS add compiler
# options, such as further sanitizers, to every source; LIBS end the link
# command. Inputs that crashed it are kept in tests/fuzz/<name>/ and replayed
# first, as regression cases.
find_program(VETRA_CLANGXX clang++ REQUIRED)
find_program(VETRA_CLANG clang REQUIRED)
function(vetra_fuzz_target name)
  cmake_parse_arguments(arg "" "SECONDS" "SOURCES;C_SOURCES;INCLUDES;FLAGS;LIBS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name})
  set(flags -g -O1 -fsanitize=fuzzer,address ${arg_FLAGS} -DVETRA_HOST -I${CMAKE_SOURCE_DIR})
  foreach(dir ${arg_INCLUDES})
    list(APPEND flags -I${dir})
  endforeach()
  set(objects)
  foreach(src ${arg_C_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    set(obj ${out}.${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${VETRA_CLANG} ${flags} -fsanitize=fuzzer-no-link -c ${src} -o ${obj}
      DEPENDS ${src} VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${VETRA_CLANGXX} -std=c++17 ${flags} ${arg_SOURCES} ${objects} -o ${out} ${arg_LIBS}
    DEPENDS ${arg_SOURCES} ${objects} VERBATIM)
  add_custom_target(fuzz_${name} ALL DEPENDS ${out})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name}_corpus)
  set(regressions ${CMAKE_SOURCE_DIR}/tests/fuzz/${name})
  add_test(NAME fuzz_${name}
    COMMAND sh -c "mkdir -p ${corpus} ${regressions} && ${out} -max_total_time=${arg_SECONDS} -timeout=10 -artifact_prefix=${regressions}/ ${corpus} ${regressions}")
endfunction()
