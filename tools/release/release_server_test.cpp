/*
 * Tests an in-process server built on a fixture: a temporary root holding a 300000-byte
 * pseudo-random package and a 16-byte patch list, served on a free port with a fresh CA. Each test
 * fetches over HTTPS with a curl-based helper that trusts the server's own CA file. The tests
 * check status codes, headers and exact body slices for ranges, faults set with setFault (which
 * restarts the count on each call), the request log and certificate verification. Any request log
 * checks read server_.requests() after the fetches have returned.
 */
#include "tools/release/release_server.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/release/test_fetch.h"

namespace tl::release {
namespace {

using test::fetch;
using test::FetchRequest;
using test::FetchResult;

// The URL path of the package file written by the fixture.
constexpr const char* kPackage = "/pkg/game.zip";

// Produces deterministic bytes that vary along the file, so a body taken from the wrong offset
// does not compare equal. Each step is a 32-bit multiply-add, and only the state's top 8 bits are
// kept as the byte.
std::string patternBytes(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

bool hasHeader(const std::string& headers, const std::string& line) {
  // Requires the CRLF right after the text, so "Content-Length: 2" does not match a
  // "Content-Length: 200" line.
  return headers.find(line + "\r\n") != std::string::npos;
}

class ReleaseServerTest : public testing::Test {
 protected:
  ReleaseServerTest() {
    tl::test::writeFile(root_ / "pkg/game.zip", content_);
    tl::test::writeFile(root_ / "pl/up1_patchlist_prod", "{\"game_url\":\"x\"}");
  }

  FetchResult get(const std::string& path, const std::string& range = "", bool head = false) {
    return fetch({server_.url(path), server_.caFile(), range, head});
  }

  // Members are initialised in declaration order: content_ comes before server_, and server_ uses
  // root_.path(), so root_ must be declared first. The files are written after the server starts,
  // which the tests show works because each request reads from the root.
  const std::string content_ = patternBytes(300000);  // several of the server's chunks
  tl::test::TempDir root_{"release-root"};
  // Only the root is set: port 0 picks a free port, and an empty caDir makes a fresh CA in a
  // temporary folder.
  ReleaseServer server_{{.root = root_.path()}};
};

TEST_F(ReleaseServerTest, AnswersRangesAsNginxDoes) {
  struct Case {
    const char* name;
    bool head;
    const char* range;
    long status;
    const char* contentRange;  // expected header value, empty when none
    size_t first, length;      // expected body slice (HEAD: announced length)
  };
  // The helper adds "bytes=" to each range. For example, the suffix "-5" means the last 5 bytes,
  // 299995-299999; "299998-400000" is clipped to 2 bytes; and two ranges fall back to a 200 with
  // the whole file. A HEAD announces the length a GET would send but has no body.
  const std::vector<Case> cases = {
      {"whole", false, "", 200, "", 0, 300000},
      {"closed", false, "10-19", 206, "bytes 10-19/300000", 10, 10},
      {"open end", false, "299990-", 206, "bytes 299990-299999/300000", 299990, 10},
      {"suffix", false, "-5", 206, "bytes 299995-299999/300000", 299995, 5},
      {"last past the end is clipped", false, "299998-400000", 206, "bytes 299998-299999/300000", 299998, 2},
      {"spans chunks", false, "1000-200999", 206, "bytes 1000-200999/300000", 1000, 200000},
      {"several ranges: whole file", false, "0-1,5-6", 200, "", 0, 300000},
      {"head probe", true, "0-1", 206, "bytes 0-1/300000", 0, 2},
      {"head whole", true, "", 200, "", 0, 300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchResult r = get(kPackage, c.range, c.head);
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(hasHeader(r.headers, "Accept-Ranges: bytes"));
    EXPECT_TRUE(hasHeader(r.headers, "Content-Length: " + std::to_string(c.length))) << r.headers;
    if (*c.contentRange) {
      EXPECT_TRUE(hasHeader(r.headers, std::string("Content-Range: ") + c.contentRange)) << r.headers;
    } else {
      // An empty expected value means the header must be absent altogether, not just set to an
      // empty value.
      EXPECT_EQ(r.headers.find("Content-Range"), std::string::npos);
    }
    if (c.head) {
      EXPECT_TRUE(r.body.empty());
    } else {
      // EXPECT_TRUE on == keeps a failure from printing strings of up to 300000 bytes.
      EXPECT_TRUE(r.body == content_.substr(c.first, c.length));
    }
  }
}

TEST_F(ReleaseServerTest, RefusesUnsatisfiableRangesAndUnknownPaths) {
  struct Case {
    const char* path;
    const char* range;
    long status;
  };
  // outside.txt sits next to the root, so a path that escaped the root would find a real file
  // instead of returning 404.
  tl::test::writeFile(root_.path().parent_path() / "outside.txt", "secret");
  // A range starting at 300000 (the size) and the empty suffix "-0" give 416. A missing file, a
  // folder, and ".." written plainly or percent-encoded all give 404, each with an HTML page.
  const std::vector<Case> cases = {
      {kPackage, "300000-", 416},  {kPackage, "-0", 416},          {"/pkg/missing.zip", "", 404},
      {"/pkg", "", 404},           {"/../outside.txt", "", 404},   {"/%2e%2e/outside.txt", "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range);
    const FetchResult r = get(c.path, c.range);
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find("<html>"), std::string::npos);
    if (c.status == 416) {
      // A 416 reports the full size after "*" because no range is valid.
      EXPECT_TRUE(hasHeader(r.headers, "Content-Range: bytes */300000"));
    }
  }
}

TEST_F(ReleaseServerTest, ShowsEachFault) {
  struct Case {
    const char* name;
    Fault fault;
    const char* range;
    CURLcode code;
    long status;
    size_t bodyBytes;
    const char* headerLine;  // must be present; empty: no check
  };
  // For example: a drop at 100000 cuts a 200 after a third of the file; a drop at 0 sends the 206
  // headers and no body; otherRange answers 0-99 with bytes 1-100; shortRange gives 0-49; the rate
  // of 100000 B/s makes 150000 bytes take about 1.5 s; the short stall pauses 300 ms after 70000
  // bytes and then finishes.
  const std::vector<Case> cases = {
      {"drop", {.dropAfterBytes = 100000}, "", CURLE_PARTIAL_FILE, 200, 100000, ""},
      {"drop at once", {.dropAfterBytes = 0}, "100-199", CURLE_PARTIAL_FILE, 206, 0, ""},
      {"ignore range", {.ignoreRange = true}, "100-199", CURLE_OK, 200, 300000, "Content-Length: 300000"},
      {"error status", {.errorStatus = 500}, "", CURLE_OK, 500, 0, "Content-Type: text/html"},
      {"lower-case header", {.lowerCaseContentRange = true}, "0-1", CURLE_OK, 206, 2, "content-range: bytes 0-1/300000"},
      {"another range", {.otherRange = true}, "0-99", CURLE_OK, 206, 100, "Content-Range: bytes 1-100/300000"},
      {"short range", {.shortRange = true}, "0-99", CURLE_OK, 206, 50, "Content-Range: bytes 0-49/300000"},
      {"redirect", {.redirectTo = "/elsewhere.zip"}, "", CURLE_OK, 302, 0, "Location: /elsewhere.zip"},
      {"slow", {.bytesPerSecond = 100000}, "0-149999", CURLE_OK, 206, 150000, ""},
      {"short stall", {.stallFor = std::chrono::milliseconds(300), .stallAfterBytes = 70000}, "", CURLE_OK, 200, 300000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing the fault for each case also restarts its count, so faults from earlier cases do
    // not carry over.
    server_.setFault(kPackage, c.fault);
    const FetchResult r = get(kPackage, c.range);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.status, c.status);
    // Error and redirect answers carry an HTML page, checked by its text instead of by a body
    // length.
    if (c.fault.errorStatus) {
      EXPECT_NE(r.body.find("500 Internal Server Error"), std::string::npos);
    } else if (!c.fault.redirectTo.empty()) {
      EXPECT_NE(r.body.find("302 Found"), std::string::npos);
    } else {
      EXPECT_EQ(r.body.size(), c.bodyBytes);
      const size_t from = c.fault.otherRange ? 1 : 0;  // the range one byte on; the others start at byte 0
      EXPECT_TRUE(r.body == content_.substr(from, r.body.size()));
    }
    if (*c.headerLine) {
      EXPECT_TRUE(hasHeader(r.headers, c.headerLine)) << r.headers;
    }
    if (c.fault.lowerCaseContentRange) {
      EXPECT_EQ(r.headers.find("Content-Range:"), std::string::npos);
    }
    // The logged bodyBytes must equal what the client received, including after a drop.
    EXPECT_EQ(server_.requests().back().bodyBytes, r.body.size());
  }
}

TEST_F(ReleaseServerTest, FaultForTheFirstRequestsOnlyLetsTheDownloadFinish) {
  // With times=2, the two GETs after the HEAD are cut at 1000 bytes and the third gets the whole
  // file intact.
  server_.setFault(kPackage, {.dropAfterBytes = 1000, .times = 2});
  // A HEAD carries no body: the drop does not touch it and it does not count.
  EXPECT_EQ(get(kPackage, "0-1", true).status, 206);
  EXPECT_EQ(get(kPackage).code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(get(kPackage).code, CURLE_PARTIAL_FILE);
  const FetchResult done = get(kPackage);
  EXPECT_EQ(done.code, CURLE_OK);
  EXPECT_TRUE(done.body == content_);
}

TEST_F(ReleaseServerTest, PathFaultWinsOverTheFaultForAllPaths) {
  server_.setFaultForAllPaths({.errorStatus = 503});
  // The path's own 404 applies once and then gives way to the 503 for every path; clearFaults
  // removes both.
  server_.setFault(kPackage, {.errorStatus = 404, .times = 1});
  EXPECT_EQ(get("/pl/up1_patchlist_prod").status, 503);
  EXPECT_EQ(get(kPackage).status, 404);
  EXPECT_EQ(get(kPackage).status, 503);  // its own fault used up
  server_.clearFaults();
  EXPECT_EQ(get(kPackage).status, 200);
}

TEST_F(ReleaseServerTest, StopEndsAStalledAnswer) {
  // The stall never ends after 10 bytes, so the fetch runs on another thread. Waiting for the log
  // entry ensures the request has arrived before stop(), which must end it, or pending.get() would
  // block forever.
  server_.setFault(kPackage, {.stallFor = Fault::kStallForever, .stallAfterBytes = 10});
  auto pending = std::async(std::launch::async, [&] { return get(kPackage); });
  ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(60)));
  server_.stop();
  const FetchResult r = pending.get();
  EXPECT_NE(r.code, CURLE_OK);
  EXPECT_LE(r.body.size(), 10u);
}

TEST_F(ReleaseServerTest, LogsEveryRequestInOrder) {
  get("/pl/up1_patchlist_prod?12345");
  get(kPackage, "0-1", true);
  get(kPackage, "5-9");
  get("/nothing");
  const std::vector<RequestRecord> log = server_.requests();
  ASSERT_EQ(log.size(), 4u);
  struct Expected {
    const char *method, *path, *query, *range;
    int status;
    uint64_t bodyBytes;
  };
  // The query "12345" is split off the path. A HEAD logs 0 body bytes, and the patch list body
  // {"game_url":"x"} is 16 bytes. The size of the 404 page is not fixed, so the expected value is
  // taken from the log itself.
  const Expected expected[] = {
      {"GET", "/pl/up1_patchlist_prod", "12345", "", 200, 16},
      {"HEAD", kPackage, "", "bytes=0-1", 206, 0},
      {"GET", kPackage, "", "bytes=5-9", 206, 5},
      {"GET", "/nothing", "", "", 404, log[3].bodyBytes},
  };
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].method, expected[i].method);
    EXPECT_EQ(log[i].path, expected[i].path);
    EXPECT_EQ(log[i].query, expected[i].query);
    EXPECT_EQ(log[i].range, expected[i].range);
    EXPECT_EQ(log[i].status, expected[i].status);
    EXPECT_EQ(log[i].bodyBytes, expected[i].bodyBytes);
  }
  // Both match on the path without the query, and count the HEAD and the ranged GET of the
  // package: 2.
  EXPECT_EQ(server_.requestCount(kPackage), 2u);
  EXPECT_EQ(server_.requestsFor(kPackage).size(), 2u);
  server_.clearRequests();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ReleaseServerTest, OnlyItsOwnCaVerifies) {
  tl::test::TempDir otherCa("other-ca");
  const LocalCa other = createLocalCa(otherCa.path());
  struct Case {
    const char* name;
    std::string url;
    std::filesystem::path ca;
    CURLcode code;
  };
  // The server certificate must verify against its own CA both by address and as localhost, and
  // fail against another CA or with an empty CA path.
  const std::vector<Case> cases = {
      {"own CA, address", server_.url(kPackage), server_.caFile(), CURLE_OK},
      {"own CA, localhost", "https://localhost:" + std::to_string(server_.port()) + kPackage, server_.caFile(),
       CURLE_OK},
      {"another CA", server_.url(kPackage), other.caFile(), CURLE_PEER_FAILED_VERIFICATION},
      {"system store", server_.url(kPackage), "", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetch({c.url, c.ca, "0-1", true}).code, c.code);
  }
}

TEST(LocalCaTest, KeepsAnExistingCaAndPassesOpensslVerify) {
  tl::test::TempDir dir("ca");
  const LocalCa ca = ensureLocalCa(dir.path());
  const std::string first = tl::test::readFile(ca.caFile());
  EXPECT_EQ(tl::test::readFile(ensureLocalCa(dir.path()).caFile()), first);
  EXPECT_NE(tl::test::readFile(createLocalCa(dir.path()).caFile()), first);
  const std::string verify = "openssl verify -purpose sslserver -CAfile " + tl::test::shellQuoted(ca.caFile().string()) +
                             " " + tl::test::shellQuoted(ca.serverCertFile().string()) + " > /dev/null";
  EXPECT_EQ(tl::test::runCommand(verify).status, 0);
  const std::string names = "openssl x509 -in " + tl::test::shellQuoted(ca.serverCertFile().string()) +
                            " -noout -ext subjectAltName | grep -q 'IP Address:127.0.0.1, DNS:localhost'";
  EXPECT_EQ(tl::test::runCommand(names).status, 0);
}

}  // namespace
}  // namespace tl::release
