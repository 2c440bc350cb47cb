# vetra_check_pc_relative(target): the build fails when any object of the
# object library holds an absolute or GOT relocation. The check is cheap and
# runs on every build.
function(vetra_check_pc_relative target)
  add_custom_target(${target}_relocations ALL
    COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/check_relocations.py ${CMAKE_READELF} - $<TARGET_OBJECTS:${target}>
    COMMAND_EXPAND_LISTS
    COMMENT "Checking ${target} for absolute and GOT relocations")
  add_dependencies(${target}_relocations ${target})
endfunction()

# vetra_check_got_relative(target): the same, but loads through the GOT pass.
function(vetra_check_got_relative target)
  add_custom_target(${target}_relocations ALL
    COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/check_relocations.py ${CMAKE_READELF} - --allow-got $<TARGET_OBJECTS:${target}>
    COMMAND_EXPAND_LISTS
    COMMENT "Checking ${target} for absolute relocations")
  add_dependencies(${target}_relocations ${target})
endfunction()
