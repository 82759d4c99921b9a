/*
 * Turns a publish request into a folder a static server can serve. Each package is checked,
 * hashed, sized, and linked or copied below the output folder at the base URL's path. Its URL, MD5
 * and size go into the environment's manifest and patch list, and each of those is written through
 * a temporary file. The documents' own paths come from the environment table, built on a
 * placeholder host. Custom games add a map-service reply and their images below baseUrl +
 * "/images".
 */
#include "tools/release/publisher.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/environment.h"
#include "tools/release/file_md5.h"
#include "tools/release/map_service.h"

namespace tl::release {
namespace {

namespace fs = std::filesystem;

// The host part of every table URL is the same placeholder, so what follows it is the path.
constexpr const char* kPlaceholderHost = "publisher.invalid";

std::string pathOf(const std::string& url) {
  const std::string prefix = std::string("https://") + kPlaceholderHost;
  return url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : std::string();
}

// Only unreserved URL characters pass (and / when allowSlash), so every byte of non-ASCII UTF-8
// text fails; an empty text passes, so callers test emptiness themselves.
bool urlSafe(const std::string& text, bool allowSlash) {
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == '~' || (allowSlash && c == '/');
    if (!ok) return false;
  }
  return true;
}

// The folder below the output folder that the base URL's path names ("" for the root).
fs::path folderOfBaseUrl(const std::string& baseUrl) {
  const auto scheme = baseUrl.find("://");
  const std::string scheme_name = scheme == std::string::npos ? "" : baseUrl.substr(0, scheme);
  if (scheme_name != "https" && scheme_name != "http") {
    throw std::invalid_argument("base URL must start with https:// (or http://): " + baseUrl);
  }
  const auto slash = baseUrl.find('/', scheme + 3);
  if (slash == scheme + 3) throw std::invalid_argument("base URL has no host: " + baseUrl);
  const std::string path = slash == std::string::npos ? "" : baseUrl.substr(slash);
  if (!urlSafe(path, true)) throw std::invalid_argument("base URL path must be plain letters, digits, . - _ ~ /");
  // relative_path drops the leading slash, so joining with outputDir stays below it instead of
  // replacing it.
  const fs::path relative = fs::path(path).relative_path().lexically_normal();
  for (const auto& part : relative) {
    if (part == ".." || part == ".") throw std::invalid_argument("base URL path must not hold . or ..");
  }
  return relative;
}

// Writes a sibling ".tmp" file and renames it over the target, so the document is replaced in one
// step. The inner scope closes the stream before the rename, and a failed write throws with the
// old target untouched.
void writeAtomically(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, file);
}

// Hard-links when it can (large archives), copies otherwise; leaves a package already in place alone.
void place(const fs::path& source, const fs::path& target) {
  fs::create_directories(target.parent_path());
  std::error_code ec;
  // A target that already is the source file, as after an earlier run's hard link, stays in place;
  // an error from equivalent lands in ec and counts as different.
  if (fs::exists(target) && fs::equivalent(source, target, ec)) return;
  fs::remove(target);
  fs::create_hard_link(source, target, ec);
  // Linking fails for example across file systems; the copy then throws if it fails too.
  if (ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing);
}

// The URL is baseUrl + "/" + name, so callers strip the base URL's trailing slashes first. The
// existence check runs before the name check, so a missing file is a runtime_error even if its
// name is bad.
PublishedPackage publishPackage(const fs::path& source, const std::string& baseUrl, const fs::path& outputDir,
                                const fs::path& folder) {
  if (!fs::is_regular_file(source)) throw std::runtime_error("no package file " + source.string());
  const std::string name = source.filename().string();
  // The installer takes the text after the URL's last "/" as the local file name; keep it plain.
  if (name.empty() || !urlSafe(name, false)) {
    throw std::invalid_argument("package file name must be plain letters, digits, . - _ ~: " + name);
  }
  PublishedPackage package;
  package.md5 = md5HexOfFile(source);
  package.size = fs::file_size(source);
  package.url = baseUrl + "/" + name;
  package.file = outputDir / folder / name;
  place(source, package.file);
  return package;
}

// Places an image and gives its URL; empty for no image.
std::string publishImage(const fs::path& source, const std::string& imageBaseUrl, const fs::path& outputDir,
                         const fs::path& folder) {
  if (source.empty()) return {};
  return publishPackage(source, imageBaseUrl, outputDir, folder).url;
}

}  // namespace

fs::path publishCustomGame(const CustomGamePublish& game, const std::string& imageBaseUrl, const fs::path& outputDir) {
  if (game.mapFileName.empty()) throw std::invalid_argument("a custom game needs its map file name");
  std::string base = imageBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const fs::path folder = folderOfBaseUrl(base);
  // ordered_json keeps this key order in the written file; the images are placed while the reply
  // is built, before it is written.
  const nlohmann::ordered_json reply = {
      {"code", 0},
      {"data",
       {{"gamePlayId", game.gamePlayId},
        {"downloadName", game.downloadName},
        {"gameIcon", publishImage(game.icon, base, outputDir, folder)},
        {"logo", publishImage(game.logo, base, outputDir, folder)}}}};
  const fs::path file = outputDir / fs::path(mapReplyPath(game.mapFileName)).relative_path();
  // Throws for text that is not UTF-8, which no reply may carry.
  writeAtomically(file, reply.dump(2) + "\n");
  return file;
}

// Every host is the placeholder so pathOf can cut it off. The name must match exactly ("Prod" is
// unknown), and the first matching entry wins.
std::optional<EndpointPaths> endpointPathsFor(const std::string& environment) {
  for (const EnvironmentEntry& entry : buildEnvironmentTable(EndpointHosts::allOn(kPlaceholderHost))) {
    if (entry.name == environment) return EndpointPaths{pathOf(entry.manifestUrl), pathOf(entry.patchListUrl)};
  }
  return std::nullopt;
}

PublishResult publishRelease(const PublishRequest& request) {
  const auto paths = endpointPathsFor(request.environment);
  // The environment is checked before anything is placed, so an unknown name leaves the output
  // folder untouched.
  if (!paths) throw std::invalid_argument("unknown environment '" + request.environment + "'");
  std::string baseUrl = request.baseUrl;
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
  const fs::path folder = folderOfBaseUrl(baseUrl);

  PublishResult result;
  result.manifestPath = paths->manifest;
  result.patchListPath = paths->patchList;
  // Packages are placed before the documents are written, so no written document names a package
  // not yet on disk.
  result.setup = publishPackage(request.setupProgram, baseUrl, request.outputDir, folder);
  result.game = publishPackage(request.gameArchive, baseUrl, request.outputDir, folder);

  const nlohmann::ordered_json manifest = {{"version", request.version},
                                           {"platform", result.setup.url},
                                           {"md5", result.setup.md5},
                                           {"size", result.setup.size}};
  nlohmann::ordered_json patchList = {{"game_url", result.game.url}, {"md5", result.game.md5}};
  if (request.declareGameSize) patchList["size"] = result.game.size;

  result.manifestFile = request.outputDir / fs::path(result.manifestPath).relative_path();
  result.patchListFile = request.outputDir / fs::path(result.patchListPath).relative_path();
  writeAtomically(result.manifestFile, manifest.dump(2) + "\n");
  writeAtomically(result.patchListFile, patchList.dump(2) + "\n");
  // Custom games come last: a failure there throws after both documents are written, and their
  // reply file paths are not returned.
  for (const CustomGamePublish& game : request.customGames) publishCustomGame(game, baseUrl + "/images", request.outputDir);
  return result;
}

}  // namespace tl::release
