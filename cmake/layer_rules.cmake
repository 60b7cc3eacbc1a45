# The dependency rule between the program's layers, checked when CMake
# configures: a layer's files may not include what `pattern` matches.
function(qv_forbid_includes folder pattern what)
  file(GLOB files CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.hpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} hits REGEX "#include [<\"](${pattern})")
    if(hits)
      message(FATAL_ERROR "${file}: ${what} (${hits})")
    endif()
  endforeach()
endfunction()
