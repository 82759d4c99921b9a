#pragma once
// The main window's private messages: the only way from worker threads and from the folder page's native
// bodies to the page. Posted from any thread; handled in order on the UI thread by CMainWnd::OnMessage.
#include <cstdint>

namespace tl {

enum WindowMessage : std::uint32_t {
  WM_DOWNLOAD_PROGRESS = 0x500,  // percent, bytes per second
  WM_INSTALL_PROGRESS = 0x501,   // percent, 0
  WM_CONFIRM_RECONNECT = 0x502,  // stop the worker, then ask the user
  WM_RECONNECTING = 0x503,       // 1 = show the indicator, 0 = close it
  WM_PACKAGE_SPACE = 0x504,      // high, low 32 bits of the bytes the installation needs
  WM_DISK_SPACE = 0x505,         // high, low 32 bits of the free bytes
  WM_INSTALL_FINISHED = 0x506,
  WM_CHECK_FILE_ERROR = 0x507,
  WM_PATH_INVALID = 0x508,       // 1 = show a dialog, 0 = mark inline
  WM_CONFIG_INVALID = 0x509,
  WM_RETRY_DOWNLOAD = 0x50A,
  WM_INSTALL_FAILED = 0x50B,     // the reason waits in the window's queue of failure reasons
  WM_QUIT = 0x12,                // ends the message loop with wParam as the exit code
};

}  // namespace tl
