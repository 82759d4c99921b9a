# HTTP(S) transfers through libcurl's easy interface, with verified TLS.
add_library(tl_http STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/header_lines.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/http_transfer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/http_trust.cpp
)
target_link_libraries(tl_http PUBLIC CURL::libcurl OpenSSL::SSL OpenSSL::Crypto tl_environment tl_platform)

tl_add_test(NAME http_transfer_test LABEL download
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_transfer_test.cpp
  LIBS tl_http tl_release_server)
