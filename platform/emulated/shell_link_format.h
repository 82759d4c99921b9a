#pragma once
// The emulated machine writes shell links itself, in the published shell-link binary format.
// Stateless; any thread may call it.
#include <string>
#include <string_view>

#include "platform/shell_link.h"

namespace tl::platform {

// The bytes of the link file: header, link information (volume and local path, in the ANSI code page and as
// UTF-16), then the relative path (from linkFolder, when target and link share a drive), arguments and icon
// location as UTF-16 string data.
std::string encodeShellLink(const ShellLinkRequest& request, std::wstring_view linkFolder);

}  // namespace tl::platform
