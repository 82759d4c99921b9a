#pragma once
// What the server changes in page files on their way to the browser, so pages written for the "@sciter"
// script dialect run there: the bare module name "@sciter" points at the engine's module, and
// <include src="..."> elements are replaced by the file they name.
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>

namespace tl::ui {

inline constexpr std::string_view kScriptModulePath = "/__tl/sciter.js";

// "text/html; charset=utf-8" for "index.htm", "image/png" for "a.png", ...; octet-stream when unknown.
std::string contentTypeFor(std::string_view path);

// Rewrites quoted "@sciter" module names in script text.
std::string rewriteModuleNames(std::string script);

// Replaces <include src="x.htm"></include> (or <include src="x.htm"/>) with the text load(x.htm) returns,
// relative names resolved against the including file's folder; nested up to a small depth.
std::string expandIncludes(std::string html, std::string_view folder,
                           const std::function<std::optional<std::string>(const std::string& path)>& load,
                           int depth = 0);

// The window size a page asks for with window-width / window-height attributes on its root element
// ("963px" or "963"), when it asks for both.
std::optional<std::pair<int, int>> requestedWindowSize(std::span<const std::uint8_t> html);

}  // namespace tl::ui
