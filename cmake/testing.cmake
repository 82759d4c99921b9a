# tl_add_test(NAME <name> LABEL <folder> [<more labels...>] SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
# One gtest executable, run by CTest with its folder's label (and any further subsystem it exercises); the shared
# test main gives every test its own emulated machine (prefix) in a temporary folder.
function(tl_add_test)
  if(NOT TESSALUNE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABEL;SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tl_test_support GTest::gmock)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TESSALUNE_SOURCE_DIR=${CMAKE_SOURCE_DIR};TESSALUNE_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
