#pragma once
// Publishes a release: writes an environment's installer manifest and patch list for the two package files and
// places the packages beside them, so the output folder can be uploaded to any static HTTPS server (or served by
// tessalune-release-server --root).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tl::release {

struct PublishRequest {
  std::string environment = "prod";       // a name of the environment table ("prod", "uat", "prodna", ...)
  std::string baseUrl;                    // packages are published at baseUrl + "/" + file name (http or https)
  std::filesystem::path setupProgram;     // the platform setup program, named by the installer manifest
  std::filesystem::path gameArchive;      // the game archive (zip), named by the patch list
  std::filesystem::path outputDir;        // the site's root folder
  std::string version = "1.0.0";          // the manifest's "version"
  bool declareGameSize = true;            // the patch list's "size" is optional; false leaves it out
};

struct PublishedPackage {
  std::string url;
  std::string md5;  // lower-case hexadecimal
  uint64_t size = 0;
  std::filesystem::path file;  // where it was placed below outputDir
};

struct PublishResult {
  std::string manifestPath;   // URL path, e.g. "/pl/platform_latest_installer_prod.txt"
  std::string patchListPath;  // URL path, e.g. "/pl/up1_patchlist_prod"
  std::filesystem::path manifestFile;
  std::filesystem::path patchListFile;
  PublishedPackage setup;
  PublishedPackage game;
};

// The URL paths of an environment's two documents, from the environment table; nothing for an unknown name.
struct EndpointPaths {
  std::string manifest;
  std::string patchList;
};
[[nodiscard]] std::optional<EndpointPaths> endpointPathsFor(const std::string& environment);

// Throws std::invalid_argument for a bad request (unknown environment, base URL not http(s), package names
// that are not plain URL-safe file names) and std::runtime_error for file errors.
PublishResult publishRelease(const PublishRequest& request);

}  // namespace tl::release
