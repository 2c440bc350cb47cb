# The two dependencies, compiled from the sources scripts/setup extracted,
# with the project's own configuration headers in front of theirs.
set(VETRA_LIBFDT_SOURCES fdt.c fdt_ro.c fdt_rw.c fdt_wip.c fdt_sw.c fdt_empty_tree.c)
list(TRANSFORM VETRA_LIBFDT_SOURCES PREPEND ${VETRA_THIRD_PARTY}/libfdt/)
set(VETRA_XZ_SOURCES xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c)
list(TRANSFORM VETRA_XZ_SOURCES PREPEND ${VETRA_THIRD_PARTY}/xz/)

if(VETRA_BARE_METAL)
  set(kind OBJECT)
else()
  set(kind STATIC)
endif()

add_library(vetra_libfdt ${kind} ${VETRA_LIBFDT_SOURCES})
target_include_directories(vetra_libfdt BEFORE PUBLIC ${CMAKE_SOURCE_DIR}/lib ${VETRA_THIRD_PARTY}/libfdt)

add_library(vetra_xz ${kind} ${VETRA_XZ_SOURCES})
target_include_directories(vetra_xz BEFORE PUBLIC ${CMAKE_SOURCE_DIR}/boot ${CMAKE_SOURCE_DIR}/lib ${VETRA_THIRD_PARTY}/xz)

if(VETRA_BARE_METAL)
  target_compile_options(vetra_libfdt PRIVATE ${VETRA_PC_RELATIVE_FLAGS})
  vetra_check_pc_relative(vetra_libfdt)
  # Options chosen by bench/boot_cost.py's counts for what runs per unpacked
  # byte and per device-tree tag; everything else keeps -Os. At -O3 the
  # LZMA2 decoder inlines its match copy (-O2 counts more than -Os), the
  # branch filter's loop gains from unrolling, and the tag walker inlines
  # the bounds check and header reads it makes for every byte of a node name.
  set_source_files_properties(${VETRA_THIRD_PARTY}/xz/xz_dec_lzma2.c PROPERTIES COMPILE_OPTIONS -O3)
  set_source_files_properties(${VETRA_THIRD_PARTY}/xz/xz_dec_bcj.c PROPERTIES COMPILE_OPTIONS "-O3;-funroll-loops")
  set_source_files_properties(${VETRA_THIRD_PARTY}/libfdt/fdt.c PROPERTIES COMPILE_OPTIONS -O3)
else()
  target_compile_definitions(vetra_libfdt PUBLIC VETRA_HOST)
  target_compile_definitions(vetra_xz PUBLIC VETRA_HOST)
endif()
