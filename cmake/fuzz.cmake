# vetra_fuzz_target(name SECONDS n SOURCES file... [C_SOURCES file...] [INCLUDES dir...]
#                   [FLAGS flag...] [ARCHIVES name...] [LIBS flag...]):
# a libFuzzer target built with clang and AddressSanitizer (the host build
# itself uses g++), run by CTest for a bounded time. FLAGS add compiler
# options, such as further sanitizers, to every source; ARCHIVES names
# archives of vetra_fuzz_archive(), from which the link takes only what the
# target reaches; LIBS end the link command. Inputs that crashed it are kept
# in tests/fuzz/<name>/ and replayed first, as regression cases.
find_program(VETRA_CLANGXX clang++ REQUIRED)
find_program(VETRA_CLANG clang REQUIRED)
find_program(VETRA_AR ar REQUIRED)

# vetra_clang_objects(out_var prefix flags SOURCES file... [C_SOURCES file...]):
# compiles C and C++ sources with clang and these flags into
# <prefix>.<name>.o, again when a header they include changes; the objects'
# paths go to out_var.
function(vetra_clang_objects out_var prefix flags)
  cmake_parse_arguments(arg "" "" "SOURCES;C_SOURCES" ${ARGN})
  set(objects)
  foreach(src ${arg_C_SOURCES} ${arg_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    set(obj ${prefix}.${base}.o)
    if(src IN_LIST arg_C_SOURCES)
      set(compiler ${VETRA_CLANG})
      set(language C)
    else()
      set(compiler ${VETRA_CLANGXX} -std=c++17)
      set(language CXX)
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${compiler} ${flags} -c ${src} -o ${obj}
      DEPENDS ${src} IMPLICIT_DEPENDS ${language} ${src} VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

# vetra_fuzz_archive(name SOURCES file... [C_SOURCES file...] [INCLUDES dir...]):
# an archive of sources built for fuzz targets, so that a target links only
# the objects it reaches and needs no stand-in for the others.
function(vetra_fuzz_archive name)
  cmake_parse_arguments(arg "" "" "SOURCES;C_SOURCES;INCLUDES" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/fuzz_archive_${name}.a)
  list(TRANSFORM arg_INCLUDES PREPEND -I)
  set(flags -g -O1 -fsanitize=address -DVETRA_HOST -I${CMAKE_SOURCE_DIR} ${arg_INCLUDES} -fsanitize=fuzzer-no-link)
  vetra_clang_objects(objects ${CMAKE_BINARY_DIR}/fuzz_archive_${name} "${flags}"
    SOURCES ${arg_SOURCES} C_SOURCES ${arg_C_SOURCES})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${out}
    COMMAND ${VETRA_AR} rcs ${out} ${objects}
    DEPENDS ${objects} VERBATIM)
  add_custom_target(fuzz_archive_${name} DEPENDS ${out})
  set_property(GLOBAL PROPERTY VETRA_FUZZ_ARCHIVE_${name} ${out})
endfunction()

function(vetra_fuzz_target name)
  cmake_parse_arguments(arg "" "SECONDS" "SOURCES;C_SOURCES;INCLUDES;FLAGS;ARCHIVES;LIBS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name})
  list(TRANSFORM arg_INCLUDES PREPEND -I)
  set(flags -g -O1 -fsanitize=fuzzer,address ${arg_FLAGS} -DVETRA_HOST -I${CMAKE_SOURCE_DIR} ${arg_INCLUDES})
  vetra_clang_objects(objects ${out} "${flags};-fsanitize=fuzzer-no-link" C_SOURCES ${arg_C_SOURCES})
  set(archives)
  foreach(archive ${arg_ARCHIVES})
    get_property(path GLOBAL PROPERTY VETRA_FUZZ_ARCHIVE_${archive})
    list(APPEND archives ${path})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${VETRA_CLANGXX} -std=c++17 ${flags} ${arg_SOURCES} ${objects} ${archives} -o ${out} ${arg_LIBS}
    DEPENDS ${arg_SOURCES} ${objects} ${archives} VERBATIM)
  add_custom_target(fuzz_${name} ALL DEPENDS ${out})
  # The archives are made in their own directory: their targets come first.
  foreach(archive ${arg_ARCHIVES})
    add_dependencies(fuzz_${name} fuzz_archive_${archive})
  endforeach()
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name}_corpus)
  set(regressions ${CMAKE_SOURCE_DIR}/tests/fuzz/${name})
  add_test(NAME fuzz_${name}
    COMMAND sh -c "mkdir -p ${corpus} ${regressions} && ${out} -max_total_time=${arg_SECONDS} -timeout=10 -artifact_prefix=${regressions}/ ${corpus} ${regressions}")
endfunction()
