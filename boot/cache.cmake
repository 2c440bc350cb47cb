# The processor table and the per-processor cache and MMU routines, one
# object library that the image and the CP15 trace harness both link.
add_library(vetra_cache OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/cpu_table.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_section_table.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_mmu_v4.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_flush_v4.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_mpu.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_v7.S)
vetra_check_pc_relative(vetra_cache)
