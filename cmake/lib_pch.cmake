# One precompiled header for the program's libraries (QV_LIB_PCH): the JSON
# library and the standard headers most units include, about a sixth of a
# library unit's compile time. QPDF's headers stay out: they depend on a
# definition (POINTERHOLDER_TRANSITION) that the libraries without QPDF lack,
# and one header serves every library. Its owner, an object library of one
# empty unit, is declared from the top directory so that it compiles among a
# build's first edges (see cmake/test_pch.cmake). Off by default under a
# compiler launcher and for other compilers, as the test programs' header is
# (a launcher's build compiles the libraries without it), and in a sanitizer
# build, whose inlining it was not tried with.
if(CMAKE_CXX_COMPILER_LAUNCHER OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR QV_FUZZ OR QV_SANITIZE)
  set(qv_lib_pch_default OFF)
else()
  set(qv_lib_pch_default ON)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/program_targets.cmake)

option(QV_LIB_PCH "Precompile the common headers of the program's libraries" ${qv_lib_pch_default})

# The libraries whose units include the JSON library; the platform, geometry,
# svg and image layers have (nearly) none that do.
function(qv_add_lib_pch)
  if(NOT QV_LIB_PCH)
    return()
  endif()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/lib_pch.cpp
       CONTENT "// Compiles the libraries' precompiled header.\n")
  add_library(qv_lib_pch OBJECT ${PROJECT_BINARY_DIR}/lib_pch.cpp)
  target_link_libraries(qv_lib_pch PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(qv_lib_pch PRIVATE
    <algorithm> <cmath> <filesystem> <functional> <map> <memory> <optional> <string> <string_view>
    <vector> <nlohmann/json.hpp>)
  qv_piece_and_module_targets(pieces_and_modules)
  set(users qv_core qv_pdf qv_app qv_modules ${pieces_and_modules})
  foreach(lib IN LISTS users)
    target_precompile_headers(${lib} REUSE_FROM qv_lib_pch)
  endforeach()
  # With the header GCC 12 inlines some string building of these units
  # differently and then raises its false -Warray-bounds on std::string's
  # copy (an error under -Werror); they compile without it, as before.
  set(skip
    qv_app diagnostics.cpp
    qv_mod_add_spot_color mods/add_spot_color/command_line.cpp
    qv_mod_convert_pdf_svg mods/convert_pdf_svg/multipage_run.cpp
    qv_mod_watch_hotfolder mods/watch_hotfolder/watcher.cpp)
  while(skip)
    list(POP_FRONT skip target source)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/quorvane_tool/${source} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endwhile()
endfunction()
