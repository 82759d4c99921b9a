/*
 * Derives the build's flags from the compiled-in environment name and builds the endpoint table
 * from role-named hosts plus fixed paths. fromBuild forms hosts by putting labels in front of the
 * build's domain macros. buildEnvironmentTable pairs those hosts with paths into seven entries,
 * and withOrigin can then swap every URL's scheme and authority. processEnvironmentTable chains
 * these steps and applies an origin taken from an environment variable only in builds with test
 * hooks.
 */
#include "config/environment.h"

#include <cstdlib>

namespace tl {
namespace {

// ASCII-only case folding: "PROD" equals "prod", but "prod " does not because the lengths differ.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const BuildFlags& processBuildFlags() {
  // Computed on the first call and then kept for the rest of the process.
  static const BuildFlags flags = buildFlagsFor(BuildEnvironment);
  return flags;
}

std::string https(const std::string& host, const char* path) { return "https://" + host + path; }

// Scheme plus authority of an absolute URL: the text before the first "/" after "://".
size_t originLength(const std::string& url) {
  // Without "://" the result is 0, so withOrigin puts the origin in front of the whole URL.
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return 0;
  size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url.size() : path;
}

}  // namespace

BuildFlags buildFlagsFor(std::string_view buildEnvironment) {
  BuildFlags flags;
  // The flags are set independently; because the three names differ, at most one can be true.
  flags.isProdBuild = equalsIgnoringCase(buildEnvironment, "prod");
  flags.isUatBuild = equalsIgnoringCase(buildEnvironment, "tluneuat");
  flags.isEduBuild = equalsIgnoringCase(buildEnvironment, "edu");
  return flags;
}

bool isProdBuild() { return processBuildFlags().isProdBuild; }
bool isUatBuild() { return processBuildFlags().isUatBuild; }
bool isEduBuild() { return processBuildFlags().isEduBuild; }

std::string overseasCompanyDomain() { return TL_DOMAIN_OVERSEAS; }
std::string domesticCompanyDomain() { return TL_DOMAIN_DOMESTIC; }

EndpointHosts EndpointHosts::fromBuild() {
  const std::string domesticCompany = TL_DOMAIN_DOMESTIC;
  const std::string domesticService = TL_DOMAIN_EDU;
  const std::string overseasCompany = TL_DOMAIN_OVERSEAS;
  const std::string product = TL_DOMAIN_MAIN;
  EndpointHosts hosts;
  // Each host is a label in front of a domain: a domestic company domain d gives update.d and
  // update2.d.
  hosts.domesticUpdate = "update." + domesticCompany;
  hosts.secondDomesticUpdate = "update2." + domesticCompany;
  hosts.mapTestMap = "maptest." + domesticService;
  hosts.educationMap = "edumap." + domesticService;
  hosts.gameProductionMap = "map.game." + domesticService;
  hosts.gameUatMap = "mapuat.game." + domesticService;
  // The overseas update server shares its leading label with the domestic one, so the domestic rewrite
  // lands on a real host.
  hosts.overseasManifest = "manifest." + overseasCompany;
  hosts.overseasUpdate = "update." + overseasCompany;
  hosts.overseasProductionMap = "map." + product;
  hosts.overseasUatMap = "mapuat." + product;
  return hosts;
}

EndpointHosts EndpointHosts::allOn(const std::string& host) {
  // Aggregate initialisation follows the field order of EndpointHosts, ten fields, so each role
  // gets the same host.
  return EndpointHosts{host, host, host, host, host, host, host, host, host, host};
}

// Entries differ in which host serves which file: prodna and prodnauat read the manifest from the
// manifest host but the patch list from the update host, and edu reads its manifest from the
// second update host. uat has no map search URL.
EnvironmentTable buildEnvironmentTable(const EndpointHosts& h) {
  namespace p = endpoint_path;
  return {
      {"uat", https(h.domesticUpdate, p::kManifestUat), https(h.domesticUpdate, p::kPatchListUat), ""},
      {"tluneuat", https(h.domesticUpdate, p::kManifestTluneUat), https(h.domesticUpdate, p::kPatchListUat),
       https(h.gameUatMap, p::kMapSearch)},
      {"map", https(h.domesticUpdate, p::kManifestMap), https(h.domesticUpdate, p::kPatchListMap),
       https(h.mapTestMap, p::kMapSearch)},
      {"prodna", https(h.overseasManifest, p::kManifestProdNa), https(h.overseasUpdate, p::kPatchListProdNa),
       https(h.overseasProductionMap, p::kMapSearch)},
      {"prodnauat", https(h.overseasManifest, p::kManifestProdNaUat),
       https(h.overseasUpdate, p::kPatchListProdNaUat), https(h.overseasUatMap, p::kMapSearch)},
      {"prod", https(h.domesticUpdate, p::kManifestProd), https(h.domesticUpdate, p::kPatchListProd),
       https(h.gameProductionMap, p::kMapSearch)},
      {"edu", https(h.secondDomesticUpdate, p::kManifestEdu), https(h.domesticUpdate, p::kPatchListEdu),
       https(h.educationMap, p::kMapSearch)},
  };
}

// Works on a copy taken by value and returns it edited.
EnvironmentTable withOrigin(EnvironmentTable table, const std::string& origin) {
  auto replace = [&origin](std::string& url) {
    // Keeps an empty URL empty rather than turning it into the bare origin.
    if (url.empty()) return;
    url = origin + url.substr(originLength(url));
  };
  for (EnvironmentEntry& entry : table) {
    replace(entry.manifestUrl);
    replace(entry.patchListUrl);
    replace(entry.mapSearchUrl);
  }
  return table;
}

EnvironmentTable processEnvironmentTable() {
  EnvironmentTable table = buildEnvironmentTable(EndpointHosts::fromBuild());
#ifdef TESSALUNE_TEST_HOOKS
  // An unset or empty variable leaves the build's hosts in place.
  if (const char* origin = std::getenv("TESSALUNE_ORIGIN_OVERRIDE"); origin && *origin) {
    std::string text = origin;
    while (!text.empty() && text.back() == '/') text.pop_back();
    table = withOrigin(std::move(table), text);
  }
#endif
  return table;
}

}  // namespace tl
