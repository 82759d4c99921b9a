// The release server answers byte-range requests as nginx does, byte for byte where it matters to a client.
// (nginx names Accept-Ranges only on 200 answers; ours names it on every file answer, which HTTP allows.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/nginx.h"
#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"
#include "tools/release/test_fetch.h"

namespace tl::release {
namespace {

namespace fs = std::filesystem;

// A header's value; names compared without regard to case, since HTTP/2 sends them in lower case.
std::optional<std::string> header(const std::string& headers, const std::string& name) {
  const std::string wanted = "\r\n" + name + ": ";
  const auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); };
  const auto found = std::search(headers.begin(), headers.end(), wanted.begin(), wanted.end(), same);
  if (found == headers.end()) return std::nullopt;
  const auto at = static_cast<size_t>(found - headers.begin());
  const auto start = at + name.size() + 4;
  return headers.substr(start, headers.find("\r\n", start) - start);
}

TEST(NginxParityTest, RangeAnswersMatchNginx) {
  if (!tl::test::Nginx::installed()) GTEST_SKIP() << tl::test::Nginx::unavailableReason();
  tl::test::TempDir root("parity-root");
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  tl::test::writeFile(root / "pkg.bin", content);
  tl::test::TempDir caDir("parity-ca");
  ReleaseServer ours({.root = root.path(), .caDir = caDir.path()});
  struct Case {
    const char* range;
    bool head;
  };
  const std::vector<Case> cases = {
      {"", false},       {"", true},         {"0-1", true},          {"0-1", false},      {"10-19", false},
      {"99990-", false}, {"-5", false},      {"-200000", false},     {"99999-100500", false},
      {"100000-", false}, {"100000-", true}, {"-0", false},          {"20-10", false},     {"abc", false},
      {"20-10", true},
  };
  for (const bool http2 : {false, true}) {
    tl::test::Nginx nginx({root.path(), ours.ca().serverCertFile(), ours.ca().serverKeyFile(), http2});
    ASSERT_TRUE(nginx.ready()) << nginx.errorLog();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(http2 ? "HTTP/2 " : "HTTP/1.1 ") + (c.head ? "HEAD " : "GET ") + c.range);
      const test::FetchResult theirs = test::fetch({nginx.url("/pkg.bin"), ours.caFile(), c.range, c.head});
      const test::FetchResult mine = test::fetch({ours.url("/pkg.bin"), ours.caFile(), c.range, c.head});
      ASSERT_EQ(theirs.code, CURLE_OK);
      ASSERT_EQ(mine.code, CURLE_OK);
      EXPECT_EQ(mine.status, theirs.status);
      EXPECT_EQ(header(mine.headers, "Content-Range"), header(theirs.headers, "Content-Range"));
      if (theirs.status != 416) {  // error pages differ in wording, hence in length
        EXPECT_EQ(header(mine.headers, "Content-Length"), header(theirs.headers, "Content-Length"));
        EXPECT_TRUE(mine.body == theirs.body);
      }
    }
  }
}

}  // namespace
}  // namespace tl::release
