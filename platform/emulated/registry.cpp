/*
 * Emulates a Windows registry hive in one JSON file under the prefix root, laid out as described
 * below. Queries read the whole document through json_store::read, and changes edit it inside a
 * json_store::update callback. storeFile seeds the standard keys the first time it finds no file.
 * Key paths pass through normalKey and names are matched through storedName, so differently cased
 * requests reach the same stored entry.
 */
#include "platform/registry.h"

#include <cwctype>
#include <vector>

#include "platform/encoding.h"
#include "platform/emulated/json_store.h"
#include "platform/prefix.h"

namespace tl::platform::registry {
namespace {

// registry.json: {"keys": {"SOFTWARE\\Vendor\\App": {"ValueName": "data"}}}; every key, parents included, has
// an entry, so a key with no values still exists. Names keep the case they were created with.
using json = nlohmann::json;

// Keys every Windows machine has from the start; a new machine gets them with its first registry access.
constexpr const char* kStandardKeys[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

// Declared ahead so that storeFile's seeding callback can use it before its definition below.
json& keysOf(json& document);

std::filesystem::path storeFile() {
  std::filesystem::path file = prefixRoot() / "registry.json";
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    // Under the store's lock and adding only what is missing, so two processes seeding at once agree. A seed
    // that cannot be written leaves the keys missing, which every later operation already reports.
    static_cast<void>(json_store::update(file, [](json& document) {
      json& keys = keysOf(document);
      for (const std::string key : kStandardKeys) {
        // For SOFTWARE\Microsoft\Windows the prefixes are SOFTWARE, then SOFTWARE\Microsoft, then
        // the whole key once find returns npos, which ends the loop.
        for (size_t end = key.find('\\');; end = key.find('\\', end + 1)) {
          const std::string prefix = key.substr(0, end);
          if (!keys.contains(prefix)) keys[prefix] = json::object();
          if (end == std::string::npos) break;
        }
      }
      return true;
    }));
  }
  return file;
}

std::string fold(std::string_view utf8) {
  std::wstring wide = fromUtf8(utf8);
  // Upper-cases each wide character with towupper, so two names compare equal when they match
  // character by character after that step.
  for (auto& c : wide) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return toUtf8(wide);
}

// "\\A\\\\B\\" -> "A\\B"; empty for the root of the hive.
std::string normalKey(std::wstring_view key) {
  std::string out;
  std::wstring part;
  // Empty parts, whether from leading, trailing or doubled backslashes, are dropped, and the kept
  // parts are joined with single backslashes.
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out.push_back('\\');
    out += toUtf8(part);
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

json& keysOf(json& document) {
  // A missing or non-object keys member is replaced by an empty object, so callers inside update
  // can always index into it.
  if (!document.contains("keys") || !document["keys"].is_object()) document["keys"] = json::object();
  return document["keys"];
}

const json* keysOf(const json& document) {
  const auto keys = document.find("keys");
  return keys != document.end() && keys->is_object() ? &*keys : nullptr;
}

// The stored spelling of a name in an object, compared without regard to case.
template <typename Object>
std::optional<std::string> storedName(Object& object, const std::string& name) {
  // An exact match avoids folding every stored name; otherwise the scan returns the first stored
  // name that folds equal.
  if (object.contains(name)) return name;
  const std::string folded = fold(name);
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (fold(it.key()) == folded) return it.key();
  }
  return std::nullopt;
}

// A key is within a parent when it is equal to it, or when the parent is followed by a backslash,
// so SOFTWARE\TESS covers SOFTWARE\TESS\SUB but not SOFTWARE\TESSALUNE.
bool isWithin(const std::string& foldedKey, const std::string& foldedParent) {
  return foldedKey == foldedParent ||
         (foldedKey.size() > foldedParent.size() && foldedKey.compare(0, foldedParent.size(), foldedParent) == 0 &&
          foldedKey[foldedParent.size()] == '\\');
}

}  // namespace

bool keyExists(std::wstring_view key) {
  const std::string name = normalKey(key);
  // The empty name is the hive root, which exists without any entry.
  if (name.empty()) return true;
  const json document = json_store::read(storeFile());
  const json* keys = keysOf(document);
  return keys != nullptr && storedName(*keys, name).has_value();
}

bool createKey(std::wstring_view key) {
  const std::string name = normalKey(key);
  if (name.empty()) return true;
  return json_store::update(storeFile(), [&](json& document) {
    json& keys = keysOf(document);
    // Parents first, each keeping the spelling it already has.
    for (size_t end = name.find('\\'); ; end = name.find('\\', end + 1)) {
      const std::string prefix = name.substr(0, end);
      // Because matching goes through storedName, a parent stored as Software is not added again
      // as SOFTWARE, though a new child keeps the caller's spelling.
      if (!storedName(keys, prefix)) keys[prefix] = json::object();
      if (end == std::string::npos) break;
    }
    return true;
  });
}

bool deleteKey(std::wstring_view key) {
  const std::string name = normalKey(key);
  if (name.empty()) return false;
  bool found = false;
  const bool written = json_store::update(storeFile(), [&](json& document) {
    json& keys = keysOf(document);
    const std::string folded = fold(name);
    // Names are gathered first and erased after the scan, since erasing during the scan would
    // invalidate the iterator.
    std::vector<std::string> doomed;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (isWithin(fold(it.key()), folded)) doomed.push_back(it.key());
    }
    for (const auto& entry : doomed) keys.erase(entry);
    found = !doomed.empty();
    return found;
  });
  // Succeeds only when the update succeeded and at least one key, the named one or a subkey, was
  // removed.
  return written && found;
}

std::optional<std::wstring> queryString(std::wstring_view key, std::wstring_view valueName) {
  const json document = json_store::read(storeFile());
  const json* keys = keysOf(document);
  if (keys == nullptr) return std::nullopt;
  const auto keyName = storedName(*keys, normalKey(key));
  if (!keyName) return std::nullopt;
  const json& values = (*keys)[*keyName];
  if (!values.is_object()) return std::nullopt;
  const auto name = storedName(values, toUtf8(valueName));
  // A value stored as anything other than a string reads as absent.
  if (!name || !values[*name].is_string()) return std::nullopt;
  return fromUtf8(values[*name].get<std::string>());
}

bool setString(std::wstring_view key, std::wstring_view valueName, std::wstring_view value) {
  const std::string keyText = normalKey(key);
  const std::string nameText = toUtf8(valueName);
  const std::string valueText = toUtf8(value);
  return json_store::update(storeFile(), [&](json& document) {
    json& keys = keysOf(document);
    const auto keyName = storedName(keys, keyText);
    // Values can be set only under an existing key; setString never creates one.
    if (!keyName) return false;
    json& values = keys[*keyName];
    if (!values.is_object()) values = json::object();
    // An existing value name keeps its stored spelling, so setting MIRABO PLATFORM overwrites
    // Mirabo Platform; an empty name is stored as given.
    values[storedName(values, nameText).value_or(nameText)] = valueText;
    return true;
  });
}

bool deleteValue(std::wstring_view key, std::wstring_view valueName) {
  const std::string keyText = normalKey(key);
  const std::string nameText = toUtf8(valueName);
  return json_store::update(storeFile(), [&](json& document) {
    json& keys = keysOf(document);
    const auto keyName = storedName(keys, keyText);
    if (!keyName || !keys[*keyName].is_object()) return false;
    json& values = keys[*keyName];
    const auto name = storedName(values, nameText);
    if (!name) return false;
    values.erase(*name);
    return true;
  });
}

}  // namespace tl::platform::registry
