# The dependency rule (docs/architecture.md, "Dependency rule"):
#   entry -> mods/<m> -> production/<piece> -> {pdf, geometry, svg, image}
#         -> core -> platform
# Read by the configure step (cmake/layering.cmake) and by the `layering`
# test, which runs this file's check with `cmake -P` over the sources as they
# are at that moment, so an include added to an existing file fails the next
# `make test` without a new configure.
#
# The links cannot be read in script mode: the configure step writes them to
# a file (qv_write_layering_links), and both checks read that file.

# A module includes its own folder and the layers below, never another
# module's folder (nor links its library). The exceptions are named here,
# each with its reason.
#   sticker_pipeline -> remove_background: phase 1 of the sticker pipeline is
#   background removal on its own threads, over the module's job builder and
#   the one model session it shares across its jobs. (Phase 2, the cut line,
#   runs the cut-line library's job worker: production/cutline.)
set(QV_MODULE_INCLUDE_EXCEPTIONS
  sticker_pipeline/remove_background)

# The files that may name a module by its full name: the registry and the
# dispatch over it, and the list that registers the modules. Anywhere else a
# module's name in quotes is a lookup of another module by string.
set(QV_MODULE_NAME_HOMES
  core/registry.hpp core/registry.cpp core/runner.cpp mods/module_list.cpp)

# Sets `out` to the area of a path below quorvane_tool/: "entry",
# "platform", "core", "pdf", "geometry", "svg", "image", "production/<piece>"
# or "mods/<module>" ("" for a path outside quorvane_tool/).
function(qv_layer_area rel out)
  if(rel MATCHES "^(mods|production)/([^/]+)/")
    set(area "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
  elseif(rel MATCHES "^(platform|core|pdf|geometry|svg|image)/")
    set(area "${CMAKE_MATCH_1}")
  elseif(rel MATCHES "^[^/]+$")
    set(area "entry")
  else()
    set(area "")
  endif()
  set(${out} "${area}" PARENT_SCOPE)
endfunction()

# The areas an area may include besides itself.
function(qv_layer_allowed area out)
  if(area STREQUAL "platform")
    set(allowed "")
  elseif(area STREQUAL "core")
    set(allowed platform)
  elseif(area MATCHES "^(geometry|svg|image)$")
    set(allowed core platform)
  elseif(area STREQUAL "pdf")
    # The PDF layer may use geometry's points and matrix.
    set(allowed geometry core platform)
  elseif(area MATCHES "^production/")
    set(allowed pdf geometry svg image core platform)
  elseif(area MATCHES "^mods/")
    set(allowed production pdf geometry svg image core platform)
  else()
    set(allowed ALL)
  endif()
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

# Appends to `problems_var` one line per include of `file` that breaks the
# rule. `src` is the quorvane_tool/ folder.
function(qv_check_file_includes src file problems_var)
  file(RELATIVE_PATH rel ${src} ${file})
  qv_layer_area("${rel}" area)
  qv_layer_allowed("${area}" allowed)
  get_filename_component(dir ${file} DIRECTORY)
  get_filename_component(root ${src} DIRECTORY)
  set(problems ${${problems_var}})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    # Where the compiler finds it: quoted includes next to the file first,
    # then (both forms) below the project's root, the one include folder.
    set(target "")
    if(quote STREQUAL "\"" AND EXISTS ${dir}/${path})
      get_filename_component(target ${dir}/${path} ABSOLUTE)
    elseif(EXISTS ${root}/${path} AND path MATCHES "^quorvane_tool/")
      get_filename_component(target ${root}/${path} ABSOLUTE)
    endif()
    if(target STREQUAL "")
      continue()
    endif()
    file(RELATIVE_PATH target_rel ${src} ${target})
    if(target_rel MATCHES "^\\.\\./")
      continue()
    endif()
    qv_layer_area("${target_rel}" target_area)
    if(target_area STREQUAL area OR target_area STREQUAL "" OR allowed STREQUAL "ALL")
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" target_layer "${target_area}")
    if(target_layer IN_LIST allowed)
      continue()
    endif()
    if(area MATCHES "^mods/([^/]+)$")
      set(owner "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^mods/" "" other "${target_area}")
      if("${owner}/${other}" IN_LIST QV_MODULE_INCLUDE_EXCEPTIONS)
        continue()
      endif()
      if(target_area MATCHES "^mods/")
        list(APPEND problems "${file}: module ${owner} includes ${target_area}'s folder (${line}): "
                             "move the piece down to production/ first")
        continue()
      endif()
    endif()
    if(target_area STREQUAL "entry")
      list(APPEND problems "${file}: ${area} includes the entry's header (${line})")
    else()
      list(APPEND problems "${file}: ${area} may not include ${target_area} (${line})")
    endif()
  endforeach()
  set(${problems_var} "${problems}" PARENT_SCOPE)
endfunction()

# Appends a line to `problems_var` for each quoted full module name in `file`
# other than its own module's, outside the registry's files.
function(qv_check_module_names src file problems_var)
  file(RELATIVE_PATH rel ${src} ${file})
  if(rel IN_LIST QV_MODULE_NAME_HOMES)
    return()
  endif()
  qv_layer_area("${rel}" area)
  set(problems ${${problems_var}})
  file(STRINGS ${file} hits REGEX "\"quorvane_tool\\.mods\\.[A-Za-z0-9_]+\"")
  foreach(hit IN LISTS hits)
    string(REGEX MATCHALL "\"quorvane_tool\\.mods\\.[A-Za-z0-9_]+\"" names "${hit}")
    foreach(name IN LISTS names)
      string(REGEX REPLACE "^\"quorvane_tool\\.mods\\.([A-Za-z0-9_]+)\"$" "\\1" module "${name}")
      if(NOT area STREQUAL "mods/${module}")
        list(APPEND problems "${file}: names module ${module} as a string (${name}): "
                             "call its code in C++ through production/, or go through the registry")
      endif()
    endforeach()
  endforeach()
  set(${problems_var} "${problems}" PARENT_SCOPE)
endfunction()

# Every check; `links_file` holds what qv_write_layering_links wrote. Ends
# with FATAL_ERROR naming every broken rule.
function(qv_layering_check source_dir links_file)
  set(src ${source_dir}/quorvane_tool)
  include(${links_file})
  set(problems)
  file(GLOB_RECURSE files ${src}/*.cpp ${src}/*.hpp ${src}/*.h)
  foreach(file IN LISTS files)
    qv_check_file_includes(${src} ${file} problems)
    qv_check_module_names(${src} ${file} problems)
    # An owner that includes a production piece's folder links that piece's
    # library, so that the build shows which module calls which piece.
    file(RELATIVE_PATH rel ${src} ${file})
    qv_layer_area("${rel}" area)
    if(area MATCHES "^(mods|production)/([^/]+)$")
      if(CMAKE_MATCH_1 STREQUAL "mods")
        set(owner_target qv_mod_${CMAKE_MATCH_2})
      else()
        set(owner_target qv_production_${CMAKE_MATCH_2})
      endif()
      file(STRINGS ${file} hits REGEX "#[ \t]*include[ \t]*[\"<]quorvane_tool/production/")
      foreach(hit IN LISTS hits)
        string(REGEX REPLACE ".*quorvane_tool/production/([^/\">]+)/.*" "\\1" piece "${hit}")
        if(NOT "production/${piece}" STREQUAL area AND NOT qv_production_${piece} IN_LIST QV_LINKS_${owner_target})
          list(APPEND problems "${file}: ${owner_target} includes production piece ${piece} (${hit}) "
                               "but does not link qv_production_${piece}")
        endif()
      endforeach()
    endif()
  endforeach()

  # Links follow the same rule.
  foreach(target IN LISTS QV_LAYERING_TARGETS)
    foreach(lib IN LISTS QV_LINKS_${target})
      set(rule "")
      if(target MATCHES "^qv_production_" AND lib MATCHES "^qv_mod_")
        set(rule "a production piece links no module")
      elseif(target MATCHES "^qv_(core|pdf|geometry|svg|image)$" AND lib MATCHES "^qv_(production|mod)_")
        set(rule "the layers below the production pieces link none of them")
      elseif(target STREQUAL "qv_core" AND lib MATCHES "^qv_(pdf|geometry|svg|image)$")
        set(rule "core links only platform below it")
      elseif(target STREQUAL "qv_platform" AND lib MATCHES
             "^(qv_(pdf|geometry|svg|image|core)|qv::(qpdf|poppler_cpp|poppler_glib|cairo|opencv|geos|polyclipping|xml2|lcms2))$")
        set(rule "platform links no PDF, image or geometry library")
      elseif(target STREQUAL "qv_geometry" AND lib MATCHES "^(qv_(pdf|svg|image|mod_.*)|qv::(qpdf|poppler_cpp|poppler_glib|cairo|opencv))$")
        set(rule "geometry links no module, PDF or image library")
      elseif(target MATCHES "^(addon|nfp_geometry|clipper_reference)$" AND lib MATCHES "^qv_")
        set(rule "the add-on links none of the program's libraries")
      elseif(target MATCHES "^qv_mod_(.+)$" AND lib MATCHES "^qv_mod_(.+)$")
        string(REGEX REPLACE "^qv_mod_" "" module ${target})
        string(REGEX REPLACE "^qv_mod_" "" other ${lib})
        if(NOT "${module}/${other}" IN_LIST QV_MODULE_INCLUDE_EXCEPTIONS)
          set(rule "a module links no other module's library: move the piece down to production/ first")
        endif()
      endif()
      if(rule)
        list(APPEND problems "${target} links ${lib}: ${rule}")
      endif()
    endforeach()
  endforeach()

  if(problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "The dependency rule is broken:\n${text}")
  endif()
endfunction()
