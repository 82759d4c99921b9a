#pragma once
// The process-wide install manager. This file holds its configuration side: the environment table and the
// command line, the package list built from the update servers' documents, and where the packages go.
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "config/environment.h"
#include "config/package_record.h"

namespace tl {

class InstallMan {
 public:
  // The process's manager, created on first use with the process's environment table.
  static InstallMan& instance();

  // A manager on its own table (tests hand in their loopback origins).
  explicit InstallMan(EnvironmentTable table);
  InstallMan(const InstallMan&) = delete;
  InstallMan& operator=(const InstallMan&) = delete;

  // Parses the command line afresh (applying the domestic switch, environmentName and the map file name again)
  // and returns the environment's manifest URL, or its patch-list URL; empty when it has none.
  std::string resolveEndpointUrl(bool wantManifest);
  // The first entry named exactly `name`; all fields empty when none is.
  EnvironmentEntry findEnvironment(const std::string& name) const;
  // A path whose file name ends in "_setup.exe" (any case) names a custom game: the map file name is the file
  // name without that ending, case kept. Other paths change nothing.
  void DeriveMapFileName(const std::wstring& path);

  // The configuration step: fetches both documents, rebuilds `packages` (game archive first) and returns the
  // declared sizes plus the resolved total (documents' sizes therefore count twice).
  uint64_t computeRequiredSpace();
  // Appends the platform setup program's record; returns the declared size (0 and no record when rejected).
  uint64_t parseInstallerManifest(const std::string& text);
  // Fetches the patch list and puts the game archive's record first; returns the declared size.
  uint64_t fetchPatchList();
  // As many records as the environment has endpoints, each with a URL and a digest.
  [[nodiscard]] bool isConfigComplete();
  // Places the packages next to `installFolder` (in its parent) and asks the server for unknown sizes; false
  // when the configuration is incomplete, there is nothing to install or a size stays unknown.
  [[nodiscard]] bool resolvePackages(const std::wstring& installFolder);

  const EnvironmentTable& environmentTable() const { return environmentTable_; }

  std::string environmentName;  // resolved by the last command-line parse
  std::wstring customGameName;  // the map file name, later the service's download name

  // The custom game, when the map service knows the map file name (its mode is on while the id is set).
  std::wstring customGameId;
  std::wstring customGameIconUrl;
  std::wstring customGameLogoUrl;
  // Asks the map service about the map file name of the command line; on success fills the four fields above,
  // otherwise clears customGameName and leaves the id empty.
  void QueryCustomGame();
  // Writes the custom game's desktop shortcut starting the launcher in `folder`; nothing without a game id.
  void CreateCustomGameShortcut(const std::wstring& folder);

  std::mutex packagesMutex;  // guards the `downloaded` flags once a worker runs
  std::vector<PackageRecord> packages;
  uint64_t totalBytes = 0;  // sum of the package sizes, set by resolvePackages

 private:
  // A fresh cache-breaking number for each document fetch.
  std::string cacheBreaker();

  const EnvironmentTable environmentTable_;
  // Seeded once: reseeding from the clock on every step repeats the same query within one second.
  std::mt19937 random_;
};

}  // namespace tl
