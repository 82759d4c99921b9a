#pragma once
// Shell links (.lnk files). On Windows the shell writes them (IShellLinkW, IPersistFile; COM is set up for the
// calling thread on first use). The emulated machine writes the published shell-link binary format itself, so
// the files are what Windows' shell writes for the same request and can be read by any reader of that format.
// Stateless; any thread may call these.
#include <cstdint>
#include <string>
#include <string_view>

namespace tl::platform {

struct ShellLinkRequest {
  std::wstring target;       // full Windows path of the program; required
  std::wstring description;  // empty: not stored
  std::wstring arguments;    // empty: not stored
  std::wstring iconPath;     // empty: not stored
  int32_t iconIndex = 0;
};

// Writes (or replaces) the link file. False when the target is empty, the link's name holds a character
// Windows refuses in file names (\ / : * ? " < > | or a control character), its folder does not exist or the
// file cannot be written. The file is replaced atomically, so readers never see half a link.
[[nodiscard]] bool saveShellLink(const ShellLinkRequest& request, std::wstring_view linkPath);

}  // namespace tl::platform
