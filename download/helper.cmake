# The helper-process download engine and the pure parts it is built from.
add_library(tl_aria2 STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/aria2_download.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/helper_command.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/helper_output.cpp
)
target_link_libraries(tl_aria2 PUBLIC tl_platform tl_threading)

tl_add_test(NAME helper_output_test LABEL download
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/helper_output_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/helper_command_test.cpp
  LIBS tl_aria2)

# With the real aria2 downloader as the helper, against the loopback release server.
tl_add_test(NAME aria2_download_test LABEL download
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/aria2_download_test.cpp
  LIBS tl_aria2 tl_release_server)

tl_add_fuzzer(NAME helper_output_fuzzer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/helper_output_fuzzer.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/helper_output.cpp CORPUS fuzz/helper_output)
