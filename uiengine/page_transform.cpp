/*
 * Turns page files into what a browser can use: a content type from the path's extension, the
 * "@sciter" module name replaced by the engine's module path, include elements replaced by loaded
 * text, and a window size read off the root element. Each function stands alone. expandIncludes
 * reaches files only through the load callback it is given, and recurses on what it loads, passing
 * down the included file's own folder.
 */
#include "uiengine/page_transform.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>

namespace tl::ui {

std::string contentTypeFor(std::string_view path) {
  static const std::map<std::string, std::string> kTypes{
      {"htm", "text/html; charset=utf-8"}, {"html", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},  {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"ico", "image/x-icon"}, {"svg", "image/svg+xml"},
      {"txt", "text/plain; charset=utf-8"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
      {"ttf", "font/ttf"}};
  // Only the last path segment is searched for a dot, so a dot in a folder name ("a.b/readme") is
  // not taken as an extension.
  const auto slash = path.find_last_of('/');
  const auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Lower-cased so "icon.ICO" finds "ico"; only the text after the last dot counts, so
  // "sciter.d.ts" looks up "ts" and gets octet-stream.
  std::string ext(base.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string rewriteModuleNames(std::string script) {
  for (const char quote : {'"', '\''}) {
    const std::string from = std::string(1, quote) + "@sciter" + quote;
    const std::string to = std::string(1, quote) + std::string(kScriptModulePath) + quote;
    // The search resumes past the inserted text, so it is never scanned again; only the exact
    // quoted name matches, so '@sciter/x' stays as it is.
    for (std::size_t pos = script.find(from); pos != std::string::npos; pos = script.find(from, pos + to.size()))
      script.replace(pos, from.size(), to);
  }
  return script;
}

std::string expandIncludes(std::string html, std::string_view folder,
                           const std::function<std::optional<std::string>(const std::string& path)>& load,
                           int depth) {
  static const std::regex kInclude(R"re(<include\s+src\s*=\s*["']([^"']+)["']\s*(/>|>\s*</include\s*>))re",
                                   std::regex::icase);
  constexpr int kMaxDepth = 4;
  std::string out;
  auto begin = html.cbegin();
  std::smatch match;
  while (std::regex_search(begin, html.cend(), match, kInclude)) {
    out.append(begin, match[0].first);
    const std::string src = match[1].str();
    // A leading "/" resolves from the archive root; otherwise the including file's folder, empty
    // or ending in "/", is prefixed: folder "" with "main.htm" gives "main.htm".
    std::string path = src.starts_with("/") ? src.substr(1) : std::string(folder) + src;
    std::optional<std::string> text;
    // Past the depth limit, or with ".." anywhere in the path, load is never called; then, as
    // after a failed load, the element is dropped with nothing in its place.
    if (depth < kMaxDepth && path.find("..") == std::string::npos) text = load(path);
    if (text) {
      const auto slash = path.find_last_of('/');
      // The folder keeps its trailing slash, so names inside "inner/part.htm" resolve under
      // "inner/".
      const std::string inner = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
      out += expandIncludes(std::move(*text), inner, load, depth + 1);
    }
    begin = match[0].second;
  }
  out.append(begin, html.cend());
  return out;
}

std::optional<std::pair<int, int>> requestedWindowSize(std::span<const std::uint8_t> html) {
  // Copied into a std::string so that std::smatch can hold the match.
  const std::string text(html.begin(), html.end());
  static const std::regex kRoot(R"re(<html\b[^>]*>)re", std::regex::icase);
  std::smatch root;
  // Only the first <html ...> tag is searched, so the same attributes on any other element are
  // ignored.
  if (!std::regex_search(text, root, kRoot)) return std::nullopt;
  const std::string tag = root.str();
  const auto attribute = [&](const char* name) -> std::optional<int> {
    // Two to five digits, with optional quotes and "px": window-width="963px" captures 963, and
    // five digits always fit in an int.
    const std::regex pattern(std::string(name) + R"re(\s*=\s*["']?\s*(\d{2,5})\s*(px)?["']?)re", std::regex::icase);
    std::smatch m;
    if (!std::regex_search(tag, m, pattern)) return std::nullopt;
    return std::stoi(m[1].str());
  };
  const auto width = attribute("window-width");
  const auto height = attribute("window-height");
  // Both attributes must be present; one alone yields nothing.
  if (!width || !height) return std::nullopt;
  return std::make_pair(*width, *height);
}

}  // namespace tl::ui
