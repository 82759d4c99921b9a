/*
 * Tests the build flags, the layout of the endpoint table, the build's own hosts and the origin
 * override. Most table checks use allOn("h"), so the expected URLs are plain literals. The
 * build-host test checks only that the hosts are distinct, which domain each falls under and which
 * role each entry uses, never the domain texts themselves. The override test changes a process
 * environment variable and removes it again.
 */
#include "config/environment.h"
#include "tests/support/environment.h"

#include <gtest/gtest.h>

#include <set>

namespace tl {
namespace {

TEST(BuildFlags, ExactNameInAnyCase) {
  struct Case {
    const char* environment;
    bool prod, uat, edu;
  };
  // Case-folded exact names set their flag. A trailing space, an empty name, a different
  // environment ("uat") or a longer word ("production") leave all three flags false.
  const std::vector<Case> cases = {
      {"prod", true, false, false},   {"PROD", true, false, false},     {"tluneuat", false, true, false},
      {"TluneUat", false, true, false}, {"edu", false, false, true},    {"uat", false, false, false},
      {"prod ", false, false, false}, {"", false, false, false},        {"production", false, false, false},
  };
  for (const Case& c : cases) {
    const BuildFlags flags = buildFlagsFor(c.environment);
    EXPECT_EQ(flags.isProdBuild, c.prod) << c.environment;
    EXPECT_EQ(flags.isUatBuild, c.uat) << c.environment;
    EXPECT_EQ(flags.isEduBuild, c.edu) << c.environment;
  }
}

// Holds only when the tests are compiled with the build environment set to "prod".
TEST(BuildFlags, ThisBuildIsProd) {
  EXPECT_EQ(BuildEnvironment, "prod");
  EXPECT_TRUE(isProdBuild());
  EXPECT_FALSE(isUatBuild());
  EXPECT_FALSE(isEduBuild());
}

TEST(EnvironmentTable, SevenEntriesWithTheirPathsInOrder) {
  const EnvironmentTable table = buildEnvironmentTable(EndpointHosts::allOn("h"));
  const EnvironmentTable expected = {
      {"uat", "https://h/pl/platform_latest_installer_uat.txt", "https://h/pl/up1_patchlist_uat", ""},
      {"tluneuat", "https://h/pl/platform_latest_installer_tluneuat.txt", "https://h/pl/up1_patchlist_uat",
       "https://h/api/dzms/map/search_by_file_name?fileName="},
      {"map", "https://h/pl/platform_latest_installer_match.txt", "https://h/pl/up1_patchlist",
       "https://h/api/dzms/map/search_by_file_name?fileName="},
      {"prodna", "https://h/pl/platform_latest_installer_upna_prod.txt", "https://h/pl/up1_patchlist_prodna",
       "https://h/api/dzms/map/search_by_file_name?fileName="},
      {"prodnauat", "https://h/pl/platform_latest_installer_upna_uat.txt", "https://h/pl/up1_patchlist_uatna",
       "https://h/api/dzms/map/search_by_file_name?fileName="},
      {"prod", "https://h/pl/platform_latest_installer_prod.txt", "https://h/pl/up1_patchlist_prod",
       "https://h/api/dzms/map/search_by_file_name?fileName="},
      {"edu", "https://h/pl/platform_latest_installer_edu.txt", "https://h/pl/up1_patchlist_edu",
       "https://h/api/dzms/map/search_by_file_name?fileName="},
  };
  // ASSERT rather than EXPECT stops the test before the indexed loop could read past either
  // vector.
  ASSERT_EQ(table.size(), expected.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].manifestUrl, expected[i].manifestUrl) << expected[i].name;
    EXPECT_EQ(table[i].patchListUrl, expected[i].patchListUrl) << expected[i].name;
    EXPECT_EQ(table[i].mapSearchUrl, expected[i].mapSearchUrl) << expected[i].name;
  }
}

TEST(EnvironmentTable, BuildHostsAreTenUnderFourDomainsByRole) {
  const EndpointHosts hosts = EndpointHosts::fromBuild();
  const std::vector<std::string> all = {hosts.domesticUpdate,    hosts.secondDomesticUpdate, hosts.mapTestMap,
                                        hosts.educationMap,      hosts.gameProductionMap,    hosts.gameUatMap,
                                        hosts.overseasManifest,  hosts.overseasUpdate,
                                        hosts.overseasProductionMap, hosts.overseasUatMap};
  // Ten distinct texts means no two roles were built to the same host.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 10u);
  auto under = [](const std::string& host, const std::string& domain) {
    // Requires a dot before the domain and at least one label in front of it, so the bare domain
    // or a host that merely ends in the same letters does not count.
    return host.size() > domain.size() && host.ends_with("." + domain);
  };
  EXPECT_TRUE(under(hosts.domesticUpdate, domesticCompanyDomain()));
  EXPECT_TRUE(under(hosts.secondDomesticUpdate, domesticCompanyDomain()));
  EXPECT_TRUE(under(hosts.overseasManifest, overseasCompanyDomain()));
  EXPECT_TRUE(under(hosts.overseasUpdate, overseasCompanyDomain()));

  // prodna reads the manifest from the overseas manifest server and the patch list from the update server.
  const EnvironmentTable table = buildEnvironmentTable(hosts);
  // Index 3 is prodna and index 6 is edu, following the table's fixed order.
  EXPECT_EQ(table[3].manifestUrl, "https://" + hosts.overseasManifest + endpoint_path::kManifestProdNa);
  EXPECT_EQ(table[3].patchListUrl, "https://" + hosts.overseasUpdate + endpoint_path::kPatchListProdNa);
  EXPECT_EQ(table[6].manifestUrl, "https://" + hosts.secondDomesticUpdate + endpoint_path::kManifestEdu);
}

TEST(EnvironmentTable, OriginReplacesSchemeAndAuthorityOnly) {
  const EnvironmentTable table =
      withOrigin(buildEnvironmentTable(EndpointHosts::fromBuild()), "https://127.0.0.1:8443");
  // table[0] is uat; its empty map URL must stay empty after the swap, while table[5] (prod) gets
  // the new origin in front of its path.
  EXPECT_EQ(table[0].manifestUrl, "https://127.0.0.1:8443/pl/platform_latest_installer_uat.txt");
  EXPECT_EQ(table[0].mapSearchUrl, "");  // nothing to point anywhere
  EXPECT_EQ(table[5].mapSearchUrl, "https://127.0.0.1:8443/api/dzms/map/search_by_file_name?fileName=");
}

TEST(EnvironmentTable, DevBuildsHonourTheOriginOverride) {
  // Needs a build with TESSALUNE_TEST_HOOKS; the trailing slash here checks that the override
  // trims it.
  setenv("TESSALUNE_ORIGIN_OVERRIDE", "https://127.0.0.1:9443/", 1);
  const EnvironmentTable overridden = processEnvironmentTable();
  // Unset right after the call, so the later call and any following tests see the build's hosts
  // again.
  unsetenv("TESSALUNE_ORIGIN_OVERRIDE");
  EXPECT_EQ(overridden[5].manifestUrl, "https://127.0.0.1:9443/pl/platform_latest_installer_prod.txt");
  EXPECT_EQ(overridden[3].patchListUrl, "https://127.0.0.1:9443/pl/up1_patchlist_prodna");
  // Without the variable, the table falls back to the build's domestic update host.
  EXPECT_EQ(processEnvironmentTable()[5].manifestUrl,
            "https://" + EndpointHosts::fromBuild().domesticUpdate + endpoint_path::kManifestProd);
}

}  // namespace
}  // namespace tl
