# tl_add_test(NAME <name> LABEL <folder> [<more labels...>] SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
# One gtest executable, run by CTest with its folder's label (and any further subsystem it exercises); the shared
# test main gives every test its own emulated machine (prefix) in a temporary folder.
# Built for Windows, the tests run under Wine in the build folder's prefix, with one Wine server kept alive for
# the whole run by the wine fixture (started before the first test, ended after the last).
if(TESSALUNE_BUILD_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(TL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME wineserver_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-server.sh start ${TL_WINEPREFIX})
  add_test(NAME wineserver_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-server.sh stop ${TL_WINEPREFIX})
  set_tests_properties(wineserver_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wineserver_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120)
  # Wine's drive Z: is the Linux root; tests see the checkout and the built programs through it
  # ("${TL_HOST_ROOT}$<TARGET_FILE:...>" names a program for a test on either system).
  set(TL_HOST_ROOT Z:)
else()
  set(TL_HOST_ROOT "")
endif()
set(TL_TEST_SOURCE_DIR ${TL_HOST_ROOT}${CMAKE_SOURCE_DIR})
set(TL_TEST_BUILD_DIR ${TL_HOST_ROOT}${CMAKE_BINARY_DIR})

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
    ENVIRONMENT "TESSALUNE_SOURCE_DIR=${TL_TEST_SOURCE_DIR};TESSALUNE_BUILD_DIR=${TL_TEST_BUILD_DIR}")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()
