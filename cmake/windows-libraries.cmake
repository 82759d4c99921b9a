# The static libraries of the Windows SDK prefix (scripts/install-windows-sdk.sh). Static archives do not carry
# their dependencies, so each imported target is given the ones it needs, down to the Windows system libraries.
set(TL_WINDOWS_SYSTEM_LIBS ws2_32 crypt32 bcrypt advapi32 gdi32 user32)

# FindZLIB prefers the import library of zlib1.dll; the program must not need that DLL.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package(ZLIB REQUIRED)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${TESSALUNE_WINDOWS_SDK})
find_package(OpenSSL REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${TL_WINDOWS_SYSTEM_LIBS})

find_package(PNG REQUIRED)

find_package(CURL REQUIRED)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ${TL_WINDOWS_SYSTEM_LIBS})

find_package(LibArchive REQUIRED)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB ${TL_WINDOWS_SYSTEM_LIBS})

# The single header; its server and client use Winsock, its TLS the SDK's OpenSSL.
find_path(TL_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TL_HTTPLIB_INCLUDE_DIR}
  INTERFACE_COMPILE_DEFINITIONS "CPPHTTPLIB_OPENSSL_SUPPORT;CPPHTTPLIB_ZLIB_SUPPORT"
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;${TL_WINDOWS_SYSTEM_LIBS}")
