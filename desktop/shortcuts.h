#pragma once
// Desktop shortcuts: every shell link the installer writes goes through CreateShellShortcut, into the folder
// GetCommonDesktopFolder names. Stateless; any thread may call them.
#include <string>

namespace tl::desktop {

// Writes (or replaces) the link file. Empty description, arguments or icon are not stored. False when the
// target or link path is empty or the file cannot be written.
[[nodiscard]] bool CreateShellShortcut(const std::wstring& target, const std::wstring& linkPath,
                                       const std::wstring& description, const std::wstring& arguments,
                                       const std::wstring& icon);

// The all-users desktop folder without a trailing separator; empty when it cannot be told.
std::wstring GetCommonDesktopFolder();

}  // namespace tl::desktop
