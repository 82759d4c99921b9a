# 32-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-i686). The -posix compilers are the ones whose libstdc++
# has std::thread, std::mutex and std::condition_variable. Libraries come from the Windows SDK prefix that
# scripts/install-windows-sdk.sh builds ($TESSALUNE_WINDOWS_SDK, else the stable link in the user's cache).
# Programs link statically: under Wine a missing runtime DLL shows only as exit code 53.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TESSALUNE_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${TESSALUNE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSALUNE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSALUNE_MINGW_TRIPLE}-windres)

if(DEFINED ENV{TESSALUNE_WINDOWS_SDK})
  set(TESSALUNE_WINDOWS_SDK "$ENV{TESSALUNE_WINDOWS_SDK}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(TESSALUNE_WINDOWS_SDK "$ENV{XDG_CACHE_HOME}/tessalune/windows-sdk")
else()
  set(TESSALUNE_WINDOWS_SDK "$ENV{HOME}/.cache/tessalune/windows-sdk")
endif()
if(NOT EXISTS "${TESSALUNE_WINDOWS_SDK}/sdk-ready")
  message(FATAL_ERROR "No Windows SDK at ${TESSALUNE_WINDOWS_SDK}: run scripts/install-windows-sdk.sh first")
endif()
# try_compile projects read the toolchain again; they must see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALUNE_WINDOWS_SDK)

set(CMAKE_FIND_ROOT_PATH "${TESSALUNE_WINDOWS_SDK}" /usr/${TESSALUNE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Only the SDK's own .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${TESSALUNE_WINDOWS_SDK}/lib/pkgconfig:/usr/${TESSALUNE_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows programs built here run under Wine, in a 32-bit prefix of the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
