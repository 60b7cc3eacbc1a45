# Plugins: libraries of our own that carry a heavy dependency, loaded when a
# step first needs them (platform/plugin.hpp). Each is libqv_<name>.so in
# build/plugins, links its dependency and no qv_ library (the program's
# state lives once, in the executable), and exports its entry function only.
set(QV_PLUGIN_DIR ${PROJECT_BINARY_DIR}/plugins)
add_custom_target(qv_plugins)

function(qv_add_plugin name)
  cmake_parse_arguments(PLUGIN "" "" "SOURCES;LIBS" ${ARGN})
  add_library(qv_plugin_${name} MODULE ${PLUGIN_SOURCES})
  set_target_properties(qv_plugin_${name} PROPERTIES
    OUTPUT_NAME qv_${name}
    LIBRARY_OUTPUT_DIRECTORY ${QV_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(qv_plugin_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(qv_plugin_${name} PRIVATE ${PLUGIN_LIBS})
  # Everything a plugin uses it links itself (sanitizer runtimes come from
  # the executable in instrumented builds).
  if(NOT QV_FUZZ AND NOT QV_SANITIZE)
    target_link_options(qv_plugin_${name} PRIVATE -Wl,--no-undefined)
  endif()
  add_dependencies(qv_plugins qv_plugin_${name})
endfunction()

# Every executable of the program may load a plugin when it runs (the tool,
# the test and benchmark programs, a module's own command line), so each
# waits for them; the libraries below them do not, and compile from the
# start of a build. Called once every target is defined.
function(qv_executables_wait_for_plugins dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "EXECUTABLE")
      add_dependencies(${target} qv_plugins)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qv_executables_wait_for_plugins(${subdir})
  endforeach()
endfunction()
