#pragma once
// Publishes a release: writes an environment's installer manifest and patch list for the two package files and
// places the packages beside them, so the output folder can be uploaded to any static HTTPS server (or served by
// tessalune-release-server --root).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tl::release {

// A custom game the map service knows: the installer named "<mapFileName>_setup.exe" looks it up.
struct CustomGamePublish {
  std::string mapFileName;   // UTF-8
  std::string gamePlayId;    // UTF-8; handed to the launcher
  std::string downloadName;  // UTF-8; the shortcut's name
  std::filesystem::path icon;  // PNG served by the image service; empty: the reply names no icon
  std::filesystem::path logo;  // empty: the reply names no logo
};

struct PublishRequest {
  std::string environment = "prod";       // a name of the environment table ("prod", "uat", "prodna", ...)
  std::string baseUrl;                    // packages are published at baseUrl + "/" + file name (http or https)
  std::filesystem::path setupProgram;     // the platform setup program, named by the installer manifest
  std::filesystem::path gameArchive;      // the game archive (zip), named by the patch list
  std::filesystem::path outputDir;        // the site's root folder
  std::string version = "1.0.0";          // the manifest's "version"
  bool declareGameSize = true;            // the patch list's "size" is optional; false leaves it out
  std::vector<CustomGamePublish> customGames;  // map-service replies, images below baseUrl + "/images"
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

// Writes the map service's reply for the game below outputDir and places its images at the path of
// imageBaseUrl (their URLs in the reply are imageBaseUrl + "/" + file name). Returns the reply file.
// Throws as publishRelease does.
std::filesystem::path publishCustomGame(const CustomGamePublish& game, const std::string& imageBaseUrl,
                                        const std::filesystem::path& outputDir);

// Throws std::invalid_argument for a bad request (unknown environment, base URL not http(s), package names
// that are not plain URL-safe file names) and std::runtime_error for file errors.
PublishResult publishRelease(const PublishRequest& request);

}  // namespace tl::release
