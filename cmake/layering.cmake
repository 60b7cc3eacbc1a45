# The dependency rule (docs/architecture.md, "Dependency rule"), kept at
# configure time:
#   entry -> mods/<m> -> {pdf, geometry, svg, image} -> core -> platform
# A broken rule stops the configure step with the file and the include.

# Refuses any `#include "quorvane_tool/<pattern>` in the sources of `dir`.
function(qv_forbid_includes dir rule pattern)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.hpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} hits REGEX "#include \"quorvane_tool/${pattern}")
    if(hits)
      message(FATAL_ERROR "${file}: ${rule} (${hits})")
    endif()
  endforeach()
endfunction()

# A module includes its own folder and the layers below, never another
# module's folder. The exceptions are named here, each with its reason.
#   sticker_pipeline -> creating_cutline, remove_background: the sticker
#   pipeline is the composition of those two steps (background removal in
#   its own threads, then the cut-line worker by name); it calls their
#   entry-level headers only.
set(QV_MODULE_INCLUDE_EXCEPTIONS
  sticker_pipeline/creating_cutline
  sticker_pipeline/remove_background)

function(qv_check_module_includes mods_dir)
  file(GLOB module_dirs LIST_DIRECTORIES true ${mods_dir}/*)
  foreach(dir IN LISTS module_dirs)
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(module ${dir} NAME)
    file(GLOB_RECURSE files ${dir}/*.cpp ${dir}/*.hpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} hits REGEX "#include \"quorvane_tool/mods/")
      foreach(hit IN LISTS hits)
        string(REGEX REPLACE ".*quorvane_tool/mods/([^/\"]+)/.*" "\\1" other "${hit}")
        if(NOT other STREQUAL module AND NOT "${module}/${other}" IN_LIST QV_MODULE_INCLUDE_EXCEPTIONS)
          message(FATAL_ERROR "${file}: module ${module} includes module ${other}'s folder (${hit}); "
                              "move the piece down a layer first")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# Refuses direct links of `target` to any library whose name matches `regex`.
function(qv_forbid_links target rule regex)
  if(NOT TARGET ${target})
    return()
  endif()
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${property})
    if(NOT libs)
      continue()
    endif()
    foreach(lib IN LISTS libs)
      if(lib MATCHES "${regex}")
        message(FATAL_ERROR "${target} links ${lib}: ${rule}")
      endif()
    endforeach()
  endforeach()
endfunction()

function(qv_check_layering)
  set(src ${PROJECT_SOURCE_DIR}/quorvane_tool)
  qv_forbid_includes(${src}/platform "platform is the lowest layer" "(core|mods|pdf|geometry|svg|image)/")
  qv_forbid_includes(${src}/core "core includes only platform below it" "(mods|pdf|geometry|svg|image)/")
  qv_forbid_includes(${src}/geometry "geometry includes no module, PDF, SVG or image layer" "(mods|pdf|svg|image)/")
  qv_forbid_includes(${src}/pdf "pdf/ includes no module" "mods/")
  qv_forbid_includes(${src}/svg "svg/ includes no module" "mods/")
  qv_forbid_includes(${src}/image "image/ includes no module" "mods/")
  qv_check_module_includes(${src}/mods)
  qv_forbid_links(qv_platform "platform links no PDF, image or geometry library"
    "^(qv_(pdf|geometry|svg|image|core)|qv::(qpdf|poppler_cpp|poppler_glib|cairo|opencv|geos|polyclipping|xml2|lcms2))$")
  qv_forbid_links(qv_geometry "geometry links no module, PDF or image library"
    "^(qv_(pdf|svg|image|mod_.*)|qv::(qpdf|poppler_cpp|poppler_glib|cairo|opencv))$")
  # The add-on is loaded into the host's JavaScript runtime: none of the
  # program's libraries belongs in it.
  foreach(target addon nfp_geometry clipper_reference)
    qv_forbid_links(${target} "the add-on links none of the program's libraries" "^qv_")
  endforeach()
endfunction()
