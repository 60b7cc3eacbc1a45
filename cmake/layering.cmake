# The dependency rule, kept twice: at configure time (a broken rule stops
# the configure step), and by the `layering` test on every `make test`,
# which reads the sources as they are then (cmake/layering_rules.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/layering_rules.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/program_targets.cmake)

# Writes the program's targets and their direct links to `out`, for the
# check in script mode, which cannot see targets.
function(qv_write_layering_links out)
  qv_piece_and_module_targets(pieces_and_modules)
  set(targets qv_platform qv_core qv_pdf qv_geometry qv_svg qv_image addon nfp_geometry clipper_reference
              ${pieces_and_modules})
  set(text "# Written by the configure step (cmake/layering.cmake).\n")
  set(present)
  foreach(target IN LISTS targets)
    if(NOT TARGET ${target})
      continue()
    endif()
    list(APPEND present ${target})
    set(libs)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(some ${target} ${property})
      if(some)
        list(APPEND libs ${some})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES libs)
    string(APPEND text "set(QV_LINKS_${target} [==[${libs}]==])\n")
  endforeach()
  string(APPEND text "set(QV_LAYERING_TARGETS [==[${present}]==])\n")
  file(WRITE ${out} "${text}")
endfunction()

function(qv_check_layering)
  set(links_file ${PROJECT_BINARY_DIR}/layering_links.cmake)
  qv_write_layering_links(${links_file})
  qv_layering_check(${PROJECT_SOURCE_DIR} ${links_file})
  add_test(NAME layering
           COMMAND ${CMAKE_COMMAND} -DQV_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DQV_LINKS_FILE=${links_file}
                   -P ${PROJECT_SOURCE_DIR}/cmake/layering_test.cmake)
  # The check itself, over a tree that breaks every rule once.
  add_test(NAME layering.rules_reported
           COMMAND ${CMAKE_COMMAND} -DQV_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -P ${PROJECT_SOURCE_DIR}/tests/layering/layering_rules_test.cmake)
endfunction()
