/*
 * Keys and string values under HKEY_LOCAL_MACHINE, each key path first normalised so that stray
 * backslashes never reach the registry. Key opens a path for one access and closes it on
 * destruction; a failed open leaves it null, and each function using it then reports failure or
 * absence.
 */
#include "platform/registry.h"

#include <windows.h>

#include <vector>

namespace tl::platform::registry {
namespace {

// "\\A\\\\B\\" -> "A\\B": the registry takes no empty key names.
std::wstring normalKey(std::wstring_view key) {
  std::wstring out;
  std::wstring part;
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out.push_back(L'\\');
    out += part;
    part.clear();
  };
  for (wchar_t c : key) {
    if (c == L'\\') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  flush();
  return out;
}

// An open key of HKEY_LOCAL_MACHINE, closed on destruction.
class Key {
 public:
  Key(std::wstring_view name, REGSAM access) {
    const std::wstring path = normalKey(name);
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

// Any failure to open for reading, access denied included, counts as no key.
bool keyExists(std::wstring_view key) { return static_cast<bool>(Key(key, KEY_READ)); }

bool createKey(std::wstring_view key) {
  const std::wstring path = normalKey(key);
  // An empty path is the root key itself, which always exists.
  if (path.empty()) return true;
  HKEY created = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                        &created, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(created);
  return true;
}

bool deleteKey(std::wstring_view key) {
  const std::wstring path = normalKey(key);
  if (path.empty()) return false;
  // The sub-keys first, then the key itself through its parent.
  {
    Key opened(path, KEY_ALL_ACCESS);
    // With no sub-key name, the tree call empties the opened key of its sub-keys and values but
    // leaves the key, so it is deleted by path afterwards.
    if (!opened || ::RegDeleteTreeW(opened.get(), nullptr) != ERROR_SUCCESS) return false;
  }
  return ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

std::optional<std::wstring> queryString(std::wstring_view key, std::wstring_view valueName) {
  Key opened(key, KEY_READ);
  if (!opened) return std::nullopt;
  const std::wstring name(valueName);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD bytes = 0;
    // A first call with no buffer gives the value's type and its size in bytes.
    if (::RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // One spare unit: data stored without its terminating zero is still read as a whole string.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    // The size passed is the byte count, not the buffer's: a bare D:\x is 8 bytes, read into 5
    // units with the spare one left zero.
    DWORD size = bytes;
    const LSTATUS status =
        ::RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (status == ERROR_MORE_DATA) continue;  // changed between the two calls
    if (status != ERROR_SUCCESS) return std::nullopt;
    // Data ends at its first zero: a stored D:\x with its terminator gives 5 units, cut to 4.
    std::wstring value(buffer.data(), size / sizeof(wchar_t));
    if (const size_t end = value.find(L'\0'); end != std::wstring::npos) value.resize(end);
    return value;
  }
  // Four changes in a row between the size and the read make it give up.
  return std::nullopt;
}

bool setString(std::wstring_view key, std::wstring_view valueName, std::wstring_view value) {
  Key opened(key, KEY_SET_VALUE);
  if (!opened) return false;
  const std::wstring name(valueName);
  const std::wstring data(value);
  // The terminating zero is part of a string value's data; readers that expect it find it.
  const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(opened.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes) ==
         ERROR_SUCCESS;
}

// False both when the key cannot be opened for writing and when the value is missing.
bool deleteValue(std::wstring_view key, std::wstring_view valueName) {
  Key opened(key, KEY_SET_VALUE);
  if (!opened) return false;
  const std::wstring name(valueName);
  return ::RegDeleteValueW(opened.get(), name.c_str()) == ERROR_SUCCESS;
}

}  // namespace tl::platform::registry
