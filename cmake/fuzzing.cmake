# tl_add_fuzzer(NAME <name> SOURCES <files...> [LIBS <targets...>] CORPUS <folder>)
# A libFuzzer target (clang, with the address and undefined sanitizers) built only with TESSALUNE_FUZZ; its seed
# corpus lives in the repository beside it. scripts/fuzz.sh runs every one; `fuzzers` builds them all.
if(TESSALUNE_FUZZ)
  add_custom_target(fuzzers)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "")
endif()

function(tl_add_fuzzer)
  if(NOT TESSALUNE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${F_NAME})
  # One line per target for scripts/fuzz.sh: the executable and its seed corpus.
  file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${CMAKE_CURRENT_BINARY_DIR}/${F_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS}\n")
endfunction()
