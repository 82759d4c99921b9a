#include "install/entry_path.h"

namespace tl {
namespace {

bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::vector<std::wstring> split(std::wstring_view text) {
  std::vector<std::wstring> parts;
  std::wstring current;
  for (wchar_t c : text) {
    if (isSeparator(c)) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  return parts;
}

bool rootedOrDrive(std::wstring_view text) {
  return text.empty() || isSeparator(text.front()) || text.find(L':') != std::wstring_view::npos ||
         text.find(L'\0') != std::wstring_view::npos;
}

}  // namespace

std::optional<std::vector<std::wstring>> safeEntryComponents(std::wstring_view name) {
  if (rootedOrDrive(name)) return std::nullopt;
  std::vector<std::wstring> out;
  for (std::wstring& part : split(name)) {
    if (part.empty() || part == L".") continue;
    if (part == L"..") return std::nullopt;
    out.push_back(std::move(part));
  }
  return out;
}

bool linkStaysInside(const std::vector<std::wstring>& link, std::wstring_view target) {
  if (link.empty() || rootedOrDrive(target)) return false;
  // Depth of the folder that holds the link, below the target folder. ".." may only lead the target: after a
  // name, which may itself be a link to a shallower folder, climbing could leave the tree.
  long depth = static_cast<long>(link.size()) - 1;
  bool descended = false;
  for (const std::wstring& part : split(target)) {
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (descended || --depth < 0) return false;
    } else {
      descended = true;
    }
  }
  return true;
}

}  // namespace tl
