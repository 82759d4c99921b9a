#pragma once
// String values under HKEY_LOCAL_MACHINE keys: on Windows the registry itself (32-bit view, as this program
// runs); when emulated one file in the prefix, replaced atomically and locked against other processes. Key paths use "\" ("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
// key and value names compare without regard to case, as Windows does.
#include <optional>
#include <string>
#include <string_view>

// Threads: any thread.

namespace tl::platform::registry {

bool keyExists(std::wstring_view key);
[[nodiscard]] bool createKey(std::wstring_view key);   // with its parents; true when it exists afterwards
[[nodiscard]] bool deleteKey(std::wstring_view key);   // with its sub-keys
[[nodiscard]] std::optional<std::wstring> queryString(std::wstring_view key, std::wstring_view valueName);
[[nodiscard]] bool setString(std::wstring_view key, std::wstring_view valueName, std::wstring_view value);  // key must exist
[[nodiscard]] bool deleteValue(std::wstring_view key, std::wstring_view valueName);                         // false if absent

}  // namespace tl::platform::registry
