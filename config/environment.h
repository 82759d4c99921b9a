#pragma once
// Release environments: the build's own environment and its flags, and the table of endpoints that the command
// line chooses from. Hosts come from build options; tests build tables from their own loopback origins.
#include <string>
#include <string_view>
#include <vector>

#include "config/endpoint_defaults.h"

namespace tl {

// The environment this installer was built for; switches the build-specific behaviours.
inline constexpr std::string_view BuildEnvironment = TL_BUILD_ENVIRONMENT;

struct BuildFlags {
  bool isProdBuild = false;  // "prod"
  bool isUatBuild = false;   // "tluneuat"
  bool isEduBuild = false;   // "edu"
};
// Case-insensitive comparison; any other name leaves all three false.
BuildFlags buildFlagsFor(std::string_view buildEnvironment);

// The process's flags, computed once from BuildEnvironment.
bool isProdBuild();
bool isUatBuild();
bool isEduBuild();

struct EnvironmentEntry {
  std::string name;          // matched case-sensitively against the command line
  std::string manifestUrl;   // installer manifest
  std::string patchListUrl;  // patch list
  std::string mapSearchUrl;  // map-service search prefix; the map file name is appended; may be empty
};
using EnvironmentTable = std::vector<EnvironmentEntry>;

// Endpoint paths, fixed for every deployment.
namespace endpoint_path {
inline constexpr const char* kManifestUat = "/pl/platform_latest_installer_uat.txt";
inline constexpr const char* kManifestTluneUat = "/pl/platform_latest_installer_tluneuat.txt";
inline constexpr const char* kManifestMap = "/pl/platform_latest_installer_match.txt";
inline constexpr const char* kManifestProdNa = "/pl/platform_latest_installer_upna_prod.txt";
inline constexpr const char* kManifestProdNaUat = "/pl/platform_latest_installer_upna_uat.txt";
inline constexpr const char* kManifestProd = "/pl/platform_latest_installer_prod.txt";
inline constexpr const char* kManifestEdu = "/pl/platform_latest_installer_edu.txt";
inline constexpr const char* kPatchListUat = "/pl/up1_patchlist_uat";
inline constexpr const char* kPatchListMap = "/pl/up1_patchlist";
inline constexpr const char* kPatchListProdNa = "/pl/up1_patchlist_prodna";
inline constexpr const char* kPatchListProdNaUat = "/pl/up1_patchlist_uatna";
inline constexpr const char* kPatchListProd = "/pl/up1_patchlist_prod";
inline constexpr const char* kPatchListEdu = "/pl/up1_patchlist_edu";
inline constexpr const char* kMapSearch = "/api/dzms/map/search_by_file_name?fileName=";
}  // namespace endpoint_path

// The hosts behind the endpoints, by role; each is "host" or "host:port". URLs are "https://" + host + path.
struct EndpointHosts {
  std::string domesticUpdate;        // domestic company domain
  std::string secondDomesticUpdate;  // domestic company domain
  std::string mapTestMap;            // domestic service domain
  std::string educationMap;          // domestic service domain
  std::string gameProductionMap;     // domestic service domain, game sub-domain
  std::string gameUatMap;            // domestic service domain, game sub-domain
  std::string overseasManifest;      // overseas company domain
  std::string overseasUpdate;        // overseas company domain
  std::string overseasProductionMap; // product domain
  std::string overseasUatMap;        // product domain

  // The hosts this build was configured with.
  static EndpointHosts fromBuild();
  // Every role on one host (a loopback server in tests: "127.0.0.1:PORT").
  static EndpointHosts allOn(const std::string& host);
};

// The domain texts of the domestic rewrite, from the build options.
std::string overseasCompanyDomain();
std::string domesticCompanyDomain();

// The seven environments, in their fixed order: uat, tluneuat, map, prodna, prodnauat, prod, edu.
EnvironmentTable buildEnvironmentTable(const EndpointHosts& hosts);

// Replaces scheme and host[:port] of every URL of the table with `origin` ("https://127.0.0.1:PORT").
EnvironmentTable withOrigin(EnvironmentTable table, const std::string& origin);

// The table an installer process uses: the build's hosts; dev builds (test hooks) honour
// $TESSALUNE_ORIGIN_OVERRIDE.
EnvironmentTable processEnvironmentTable();

}  // namespace tl
