/*
 * Tests the domestic rewrite. The fixture resets the switch before each test and restores both the
 * switch and the build's domains afterwards, because both are process-wide state that later tests
 * would otherwise inherit.
 */
#include "config/domain_rewrite.h"

#include <gtest/gtest.h>

#include "config/environment.h"

namespace tl {
namespace {

class DomainRewrite : public testing::Test {
 protected:
  void SetUp() override { setDomesticSwitch(false); }
  void TearDown() override {
    setDomesticSwitch(false);
    // Puts back the build's domain texts, which tests in this fixture replace with example names.
    setRewriteDomains(overseasCompanyDomain(), domesticCompanyDomain());
  }
};

TEST_F(DomainRewrite, OffLeavesEveryUrlAlone) {
  const std::string url = "https://update." + overseasCompanyDomain() + "/pl/up1_patchlist_prodna";
  EXPECT_EQ(rewriteDomain(url), url);
}

TEST_F(DomainRewrite, OnMovesOverseasCompanyHostsKeepingLeadingLabels) {
  setRewriteDomains("over.example", "home.example");
  setDomesticSwitch(true);
  struct Case {
    std::string url, expected;
  };
  // The rows cover a host under the overseas domain, two occurrences in one URL (the host and a
  // query value), a host under an unrelated domain that is left as is, and an empty URL.
  const std::vector<Case> cases = {
      {"https://update.over.example/pl/x", "https://update.home.example/pl/x"},
      {"https://a.over.example/p?next=https://b.over.example/", "https://a.home.example/p?next=https://b.home.example/"},
      {"https://map.product.example/api", "https://map.product.example/api"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rewriteDomain(c.url), c.expected) << c.url;
}

TEST_F(DomainRewrite, ReplacementContainingTheSearchTextDoesNotLoop) {
  setRewriteDomains("x.example", "x.example.x.example");
  setDomesticSwitch(true);
  // The expected text holds the search text twice, but only the original occurrence was replaced,
  // because the scan skips past each inserted text.
  EXPECT_EQ(rewriteDomain("https://x.example/"), "https://x.example.x.example/");
}

}  // namespace
}  // namespace tl
