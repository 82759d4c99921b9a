/*
 * Builds the install manager's package list from the environment's two documents and sizes it.
 * computeRequiredSpace clears the list, fetches the manifest, then the patch list (each URL with a
 * random query appended), then resolvePackages asks the server for any zero sizes. Each endpoint
 * lookup parses the command line again. Only computeRequiredSpace clears packages; the fetch
 * methods add to whatever it already holds. isConfigComplete compares the record count with the
 * number of non-empty endpoint URLs.
 */
#include "install/install_man.h"

#include <ctime>

#include "config/command_line_choice.h"
#include "config/domain_rewrite.h"
#include "config/installer_manifest.h"
#include "download/http_transfer.h"
#include "platform/encoding.h"
#include "platform/winpath.h"

namespace tl {
namespace {

// The seed mixes the clock with two random_device draws, so the sequence does not rest on the
// clock alone.
std::mt19937 seededGenerator() {
  std::random_device device;
  std::seed_seq seed{static_cast<uint32_t>(std::time(nullptr)), device(), device()};
  return std::mt19937(seed);
}

}  // namespace

InstallMan& InstallMan::instance() {
  // A function-local static: it is built on the first call, and the language makes that
  // initialisation happen once even across threads.
  static InstallMan manager(processEnvironmentTable());
  return manager;
}

InstallMan::InstallMan(EnvironmentTable table) : environmentTable_(std::move(table)), random_(seededGenerator()) {
  createDownloadEngine();
}

std::string InstallMan::resolveEndpointUrl(bool wantManifest) {
  // Every call parses again. The domestic switch is only ever turned on here, never off. When
  // several paths end in _setup.exe, the last one decides customGameName.
  const CommandLineChoice choice = parseProcessCommandLine(wantManifest);
  if (choice.domestic) setDomesticSwitch(true);
  for (const std::wstring& path : choice.existingPaths) DeriveMapFileName(path);
  environmentName = choice.environmentName;
  const EnvironmentEntry entry = findEnvironment(environmentName);
  return wantManifest ? entry.manifestUrl : entry.patchListUrl;
}

EnvironmentEntry InstallMan::findEnvironment(const std::string& name) const {
  for (const EnvironmentEntry& entry : environmentTable_) {
    if (entry.name == name) return entry;
  }
  return {};
}

void InstallMan::DeriveMapFileName(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  const std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
  static constexpr std::wstring_view kSuffix = L"_setup.exe";
  // Example: "C:\dl\Foo_SETUP.EXE" has the tail "_SETUP.EXE", which folds to "_setup.exe", so
  // customGameName becomes "Foo". Only ASCII A to Z are folded.
  if (name.size() < kSuffix.size()) return;
  std::wstring tail = name.substr(name.size() - kSuffix.size());
  for (wchar_t& c : tail) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  if (tail == kSuffix) customGameName = name.substr(0, name.size() - kSuffix.size());
}

std::string InstallMan::cacheBreaker() {
  // Values range from 0 to 2^31 - 1.
  std::uniform_int_distribution<uint32_t> number(0, 0x7fffffff);
  std::string query = "?";
  query += std::to_string(number(random_));
  return query;
}

uint64_t InstallMan::computeRequiredSpace() {
  packages.clear();
  uint64_t declaredManifest = 0;
  const std::string manifestUrl = resolveEndpointUrl(true);
  if (!manifestUrl.empty()) {
    const std::string text = HttpGetText(manifestUrl + cacheBreaker());
    if (!text.empty()) declaredManifest = parseInstallerManifest(text);
  }
  const uint64_t declaredPatchList = fetchPatchList();
  // Here only the sizes are wanted: the caller checks completeness with isConfigComplete(), and an unknown size
  // simply leaves totalBytes short until the install asks again.
  static_cast<void>(resolvePackages(L""));
  return declaredManifest + declaredPatchList + totalBytes;
}

uint64_t InstallMan::parseInstallerManifest(const std::string& text) {
  ParsedPackageDocument parsed = parseInstallerManifestText(text);
  if (parsed.record) packages.push_back(std::move(*parsed.record));
  return parsed.declaredSize;
}

uint64_t InstallMan::fetchPatchList() {
  const std::string url = resolveEndpointUrl(false);
  if (url.empty()) return 0;
  const std::string text = HttpGetText(rewriteDomain(url) + cacheBreaker());
  ParsedPackageDocument parsed = parsePatchListText(text);
  // The manifest's record was appended first, so inserting at the front puts the game archive's
  // record ahead of it.
  if (parsed.record) packages.insert(packages.begin(), std::move(*parsed.record));
  return parsed.declaredSize;
}

bool InstallMan::isConfigComplete() {
  size_t endpoints = 0;
  if (!resolveEndpointUrl(true).empty()) ++endpoints;
  if (!resolveEndpointUrl(false).empty()) ++endpoints;
  // One record per non-empty endpoint. An endpoint whose document was rejected leaves the count
  // short, and the check fails.
  if (endpoints != packages.size()) return false;
  for (const PackageRecord& package : packages) {
    if (package.url.empty() || package.md5.empty()) return false;
  }
  return true;
}

bool InstallMan::resolvePackages(const std::wstring& installFolder) {
  totalBytes = 0;
  if (!isConfigComplete() || packages.empty()) return false;

  std::wstring downloadFolder;
  if (!installFolder.empty()) {
    downloadFolder = platform::winpath::parentFolder(installFolder);
    // "D:\Games\Tessalune\" names the folder itself; its packages still go to D:\Games.
    if (platform::winpath::stem(installFolder).empty()) {
      downloadFolder = platform::winpath::parentFolder(downloadFolder);
    }
  }
  for (PackageRecord& package : packages) {
    if (!downloadFolder.empty()) {
      package.localPath = platform::winpath::join(downloadFolder, platform::fromAnsi(package.name));
    }
    // Sizes known from the documents are kept; only zero sizes ask the server. A zero answer
    // returns false at once, leaving later packages unplaced and totalBytes holding only the sum
    // so far.
    if (package.size == 0 && !package.url.empty()) package.size = HttpQueryContentLength(package.url);
    totalBytes += package.size;
    if (package.size == 0) return false;
  }
  return true;
}

}  // namespace tl
