# The test programs' precompiled header (see tests/CMakeLists.txt for what it
# holds and when it is on). Its owner, an object library of one empty unit,
# is declared from the top directory: ninja starts ready edges in the order
# of its build file, which lists the top directory's first, so the header is
# among a clean build's first compiles and no test object waits for it.
function(qv_add_test_pch)
  if(NOT QV_TEST_PCH)
    return()
  endif()
  set(tests_dir ${PROJECT_SOURCE_DIR}/tests)
  get_property(flags DIRECTORY ${tests_dir} PROPERTY QV_TEST_FLAGS)
  get_property(users DIRECTORY ${tests_dir} PROPERTY QV_TEST_PCH_USERS)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/test_pch.cpp
       CONTENT "// Compiles the test programs' precompiled header.\n")
  add_library(qv_test_pch OBJECT ${PROJECT_BINARY_DIR}/test_pch.cpp)
  # The users' flags and definitions: a definition the header was built with
  # and a user lacks makes it unusable. Compiled as the executables that use
  # it are (-fPIE, not a library's -fPIC).
  target_link_libraries(qv_test_pch PRIVATE qv_test_support GTest::gtest)
  set_target_properties(qv_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(qv_test_pch PRIVATE ${flags} -fPIE)
  target_precompile_headers(qv_test_pch PRIVATE
    <algorithm> <filesystem> <functional> <map> <memory> <optional> <string> <string_view> <vector>
    <gtest/gtest.h> <nlohmann/json.hpp> <qpdf/QPDF.hh> <qpdf/QPDFObjectHandle.hh>)
  foreach(program IN LISTS users)
    target_precompile_headers(${program} REUSE_FROM qv_test_pch)
  endforeach()
endfunction()
