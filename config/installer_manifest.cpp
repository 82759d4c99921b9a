/*
 * Parses the two update-server JSON documents into a ParsedPackageDocument. Each parser reads its
 * members through requiredString and requiredSize, which throw on a missing or mistyped member,
 * and passes the URL through rewriteDomain. It builds a PackageRecord only when the rewritten URL
 * is non-empty. Any exception from parsing, lookup or type checks is caught and yields an empty
 * result, so a rejected document has declaredSize 0 and no record.
 */
#include "config/installer_manifest.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "config/domain_rewrite.h"

namespace tl {
namespace {

using nlohmann::json;

// document.at throws when the key is absent and also when document is not an object, so a JSON
// array or scalar is rejected here too.
std::string requiredString(const json& document, const char* key) {
  const json& value = document.at(key);
  if (!value.is_string()) throw std::runtime_error(std::string(key) + " is not a string");
  return value.get<std::string>();
}

// The JSON library would wrap a negative number or truncate a fraction into a size; neither is a size.
uint64_t requiredSize(const json& document, const char* key) {
  const json& value = document.at(key);
  if (!value.is_number_unsigned()) throw std::runtime_error(std::string(key) + " is not an unsigned integer");
  return value.get<uint64_t>();
}

// The name is taken from url before url is moved into the record; swapping the order would derive
// it from a moved-from string.
PackageRecord makeRecord(PackageKind kind, std::string url, std::string md5, uint64_t size) {
  PackageRecord record;
  record.name = packageNameFromUrl(url);
  record.kind = kind;
  record.size = size;
  record.url = std::move(url);
  record.md5 = std::move(md5);
  return record;
}

}  // namespace

std::string packageNameFromUrl(const std::string& url) {
  size_t slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

ParsedPackageDocument parseInstallerManifestText(const std::string& text) {
  try {
    const json document = json::parse(text);
    // The version's value is discarded, but a missing or non-string version still rejects the
    // whole document.
    requiredString(document, "version");
    std::string url = rewriteDomain(requiredString(document, "platform"));
    std::string md5 = requiredString(document, "md5");
    const uint64_t size = requiredSize(document, "size");
    // declaredSize is kept even when the URL is empty, so an empty platform with size 100 gives
    // 100 and no record.
    ParsedPackageDocument parsed{size, std::nullopt};
    if (!url.empty()) parsed.record = makeRecord(PackageKind::PlatformSetup, std::move(url), std::move(md5), size);
    return parsed;
  } catch (const std::exception&) {
    // The value-initialised result has size 0 and no record.
    return {};
  }
}

ParsedPackageDocument parsePatchListText(const std::string& text) {
  try {
    const json document = json::parse(text);
    std::string url = rewriteDomain(requiredString(document, "game_url"));
    std::string md5 = requiredString(document, "md5");
    // An absent size means 0, but a present one must still be an unsigned integer, so "size":"500"
    // rejects the document rather than defaulting.
    const uint64_t size = document.is_object() && document.contains("size") ? requiredSize(document, "size") : 0;
    ParsedPackageDocument parsed{size, std::nullopt};
    if (!url.empty()) parsed.record = makeRecord(PackageKind::GameArchive, std::move(url), std::move(md5), size);
    return parsed;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tl
