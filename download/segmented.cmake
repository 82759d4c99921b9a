# The segmented downloader: plan, resume file, shared temporary file, segment workers and the engine.
add_library(tl_downloader STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/download_state.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/download_writer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/range_worker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/downloader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/md5_digest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/prefix_hasher.cpp
)
target_link_libraries(tl_downloader PUBLIC tl_http tl_platform nlohmann_json::nlohmann_json CURL::libcurl OpenSSL::Crypto
  Threads::Threads)

tl_add_test(NAME download_state_test LABEL download SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/download_state_test.cpp
  LIBS tl_downloader)
tl_add_test(NAME download_writer_test LABEL download SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/download_writer_test.cpp
  LIBS tl_downloader)
tl_add_test(NAME downloader_test LABEL download SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/downloader_test.cpp
  LIBS tl_downloader tl_release_server)

tl_add_fuzzer(NAME resume_file_fuzzer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resume_file_fuzzer.cc LIBS tl_downloader
  CORPUS fuzz/resume_file)
tl_add_fuzzer(NAME header_lines_fuzzer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/header_lines_fuzzer.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/header_lines.cpp
  CORPUS fuzz/header_lines)
