/*
 * Parses one command-line fault rule "PATH:key[=value],..." into a PathFault and throws
 * std::invalid_argument with a readable message on any malformed part. The path runs up to the
 * first colon, so values after it may hold colons but the path cannot. Each comma-separated item
 * sets one field of the Fault, and a later repeat of a key overwrites the earlier value.
 */
#include "tools/release/fault.h"

#include <charconv>
#include <stdexcept>

namespace tl::release {
namespace {

uint64_t parseCount(std::string_view key, std::string_view value) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Empty values, signs, trailing text and numbers beyond uint64_t all throw alike.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
    throw std::invalid_argument("fault key '" + std::string(key) + "' needs a whole number, got '" +
                                std::string(value) + "'");
  }
  return n;
}

}  // namespace

PathFault parseFaultRule(std::string_view rule) {
  const auto colon = rule.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    throw std::invalid_argument("fault '" + std::string(rule) + "' must look like PATH:key=value,...");
  }
  PathFault result;
  result.path = std::string(rule.substr(0, colon));
  // The path always has at least one character here, because a colon at position 0 was refused
  // above.
  if (result.path != "*" && result.path.front() != '/') {
    throw std::invalid_argument("fault path must start with '/' or be '*': " + result.path);
  }
  std::string_view rest = rule.substr(colon + 1);
  bool any = false;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Empty items from doubled or trailing commas are skipped, so "/a:drop=5," parses, and they do
    // not set any.
    if (item.empty()) continue;
    const auto eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    // A key without '=' gets an empty value. Flag keys ignore it, and numeric keys then throw
    // through parseCount.
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    Fault& f = result.fault;
    if (key == "drop") {
      f.dropAfterBytes = parseCount(key, value);
    } else if (key == "ignore-range") {
      f.ignoreRange = true;
    } else if (key == "status") {
      const uint64_t code = parseCount(key, value);
      if (code < 400 || code > 599) throw std::invalid_argument("fault status must be 400..599");
      f.errorStatus = static_cast<int>(code);
    } else if (key == "stall") {
      // The value is in seconds, so "stall=3" becomes 3000 ms. "forever" uses kStallForever
      // instead.
      f.stallFor = value == "forever" ? Fault::kStallForever
                                      : std::chrono::milliseconds(parseCount(key, value) * 1000);
    } else if (key == "stall-after") {
      f.stallAfterBytes = parseCount(key, value);
    } else if (key == "rate") {
      f.bytesPerSecond = parseCount(key, value);
    } else if (key == "lower-case-content-range") {
      f.lowerCaseContentRange = true;
    } else if (key == "other-range") {
      f.otherRange = true;
    } else if (key == "short-range") {
      f.shortRange = true;
    } else if (key == "no-validators") {
      f.noValidators = true;
    } else if (key == "redirect") {
      if (value.empty()) throw std::invalid_argument("fault key 'redirect' needs a target");
      f.redirectTo = std::string(value);
    } else if (key == "from-byte") {
      f.onlyFromByte = parseCount(key, value);
    } else if (key == "times") {
      f.times = static_cast<unsigned>(parseCount(key, value));
    } else {
      throw std::invalid_argument("unknown fault key '" + std::string(key) + "'");
    }
    any = true;
  }
  // Rules such as "/a:" or "/a:,," set nothing and are refused.
  if (!any) throw std::invalid_argument("fault '" + std::string(rule) + "' names no misbehaviour");
  return result;
}

}  // namespace tl::release
