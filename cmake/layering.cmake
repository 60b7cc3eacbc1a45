# The dependency rule (docs/architecture.md, "Dependency rule"), kept at
# configure time:
#   entry -> mods/<m> -> production/<piece> -> {pdf, geometry, svg, image}
#         -> core -> platform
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
# module's folder (nor links its library). The exceptions are named here,
# each with its reason.
#   sticker_pipeline -> remove_background: phase 1 of the sticker pipeline is
#   background removal on its own threads, over the module's job builder and
#   the one model session it shares across its jobs. (Phase 2, the cut line,
#   runs the cut-line library's job worker: production/cutline.)
set(QV_MODULE_INCLUDE_EXCEPTIONS
  sticker_pipeline/remove_background)

# Walks the folders below `dir` (the modules, or the production pieces; the
# owner's library is `target_prefix`<folder>):
# - a module includes no other module's folder (but for the exceptions);
# - an owner that includes a production piece's folder links that piece's
#   library (qv_production_<piece>), so that the build shows which module
#   calls which piece; a piece includes no other piece.
function(qv_check_owner_includes dir target_prefix)
  file(GLOB owner_dirs LIST_DIRECTORIES true ${dir}/*)
  foreach(owner_dir IN LISTS owner_dirs)
    if(NOT IS_DIRECTORY ${owner_dir})
      continue()
    endif()
    get_filename_component(owner ${owner_dir} NAME)
    set(target ${target_prefix}${owner})
    set(links)
    if(TARGET ${target})
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    file(GLOB_RECURSE files ${owner_dir}/*.cpp ${owner_dir}/*.hpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} hits REGEX "#include \"quorvane_tool/(mods|production)/")
      foreach(hit IN LISTS hits)
        string(REGEX REPLACE ".*quorvane_tool/(mods|production)/([^/\"]+)/.*" "\\1" area "${hit}")
        string(REGEX REPLACE ".*quorvane_tool/(mods|production)/([^/\"]+)/.*" "\\2" other "${hit}")
        if(target_prefix STREQUAL "qv_mod_" AND area STREQUAL "mods")
          if(NOT other STREQUAL owner AND NOT "${owner}/${other}" IN_LIST QV_MODULE_INCLUDE_EXCEPTIONS)
            message(FATAL_ERROR "${file}: module ${owner} includes module ${other}'s folder (${hit}); "
                                "move the piece down to production/ first")
          endif()
        elseif(area STREQUAL "production")
          if(target_prefix STREQUAL "qv_production_" AND NOT other STREQUAL owner)
            message(FATAL_ERROR "${file}: production piece ${owner} includes piece ${other}'s folder (${hit})")
          endif()
          if(NOT other STREQUAL owner AND NOT qv_production_${other} IN_LIST links)
            message(FATAL_ERROR "${file}: ${target} includes production piece ${other} (${hit}) "
                                "but does not link qv_production_${other}")
          endif()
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
  qv_forbid_includes(${src}/platform "platform is the lowest layer" "(core|mods|production|pdf|geometry|svg|image)/")
  qv_forbid_includes(${src}/core "core includes only platform below it" "(mods|production|pdf|geometry|svg|image)/")
  qv_forbid_includes(${src}/geometry "geometry includes no module, production, PDF, SVG or image layer"
    "(mods|production|pdf|svg|image)/")
  qv_forbid_includes(${src}/pdf "pdf/ includes no module or production piece" "(mods|production)/")
  qv_forbid_includes(${src}/svg "svg/ includes no module or production piece" "(mods|production)/")
  qv_forbid_includes(${src}/image "image/ includes no module or production piece" "(mods|production)/")
  qv_forbid_includes(${src}/production "production/ includes no module" "mods/")
  qv_check_owner_includes(${src}/mods qv_mod_)
  qv_check_owner_includes(${src}/production qv_production_)
  # Links follow the same rule: a production piece links no module, and a
  # module links another module's library only where it may include it.
  file(GLOB piece_dirs LIST_DIRECTORIES true ${src}/production/*)
  foreach(dir IN LISTS piece_dirs)
    get_filename_component(piece ${dir} NAME)
    qv_forbid_links(qv_production_${piece} "a production piece links no module" "^qv_mod_")
  endforeach()
  foreach(lower qv_core qv_pdf qv_geometry qv_svg qv_image)
    qv_forbid_links(${lower} "the layers below the production pieces link none of them" "^qv_(production|mod)_")
  endforeach()
  get_property(module_libs GLOBAL PROPERTY QV_MODULE_LIBS)
  foreach(target IN LISTS module_libs)
    string(REGEX REPLACE "^qv_mod_" "" module ${target})
    set(allowed)
    foreach(exception IN LISTS QV_MODULE_INCLUDE_EXCEPTIONS)
      if(exception MATCHES "^${module}/(.+)$")
        list(APPEND allowed qv_mod_${CMAKE_MATCH_1})
      endif()
    endforeach()
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(lib IN LISTS links)
      if(lib MATCHES "^qv_mod_" AND NOT lib IN_LIST allowed)
        message(FATAL_ERROR "${target} links ${lib}: a module links no other module's library; "
                            "move the piece down to production/ first")
      endif()
    endforeach()
  endforeach()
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
