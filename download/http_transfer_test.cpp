/*
 * Checks the HTTP transfer functions against a local TLS release server whose CA the fixture
 * trusts as the extra bundle and clears afterwards. Each test gives the server a fault to act out,
 * such as an error status, an ignored range, a lower-case header, a redirect or a dropped
 * connection, or changes what is trusted. It then checks that each operation reports failure by
 * its empty, zero or false result. The segment tests drive applySegmentTransferOptions on a bare
 * easy handle, with appendSegment collecting the body in a string.
 */
#include "download/http_transfer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "download/http_trust.h"
#include "tests/support/nginx.h"
#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"
#include "tests/support/environment.h"

namespace tl {
namespace {

using release::Fault;
using release::ReleaseServer;
using release::ReleaseServerOptions;

// libcurl write callback: appends the size*count bytes to the std::string behind `target` and
// reports them all as consumed, because any smaller count makes libcurl abort the transfer.
size_t appendSegment(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

class HttpTransfer : public testing::Test {
 protected:
  void SetUp() override {
    // A 40000-byte body cycling a..z, so a misplaced range shows up as wrong letters; byte 39990
    // is 'a' + 39990 % 26 = 'c'.
    body_ = std::string(40000, '\0');
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + i % 26);
    test::writeFile(root_ / "doc.json", R"({"ok":true})");
    test::writeFile(root_ / "package.bin", body_);
    // The files are written before the server starts, and its CA becomes the extra bundle so that
    // verification against it succeeds.
    server_ = std::make_unique<ReleaseServer>(ReleaseServerOptions{root_.path()});
    setExtraCaBundle(server_->caFile().string());
  }
  // Clearing the bundle lets the next test start with only the system's roots trusted.
  void TearDown() override { setExtraCaBundle(""); }

  test::TempDir root_{"release-root"};
  std::string body_;
  std::unique_ptr<ReleaseServer> server_;
};

TEST_F(HttpTransfer, TrustedServerAnswersEveryOperation) {
  EXPECT_EQ(HttpGetText(server_->url("/doc.json")), R"({"ok":true})");
  EXPECT_EQ(HttpQueryContentLength(server_->url("/package.bin")), body_.size());
  EXPECT_TRUE(ProbeRangeSupport(server_->url("/package.bin")));
  // The content-length query and the probe each send one HEAD to this path; only the probe carries
  // the range "bytes=0-1".
  const auto probes = server_->requestsFor("/package.bin");
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].method, "HEAD");
  EXPECT_EQ(probes[1].method, "HEAD");
  EXPECT_EQ(probes[1].range, "bytes=0-1");

  test::TempDir out("fetch");
  std::FILE* file = std::fopen((out / "p.bin").string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(HttpFetchToFile(server_->url("/package.bin"), file));
  std::fclose(file);
  EXPECT_EQ(test::readFile(out / "p.bin"), body_);
}

// Every operation must fail for each status, and the file must stay empty, so an error page's body
// never reaches the caller's file.
TEST_F(HttpTransfer, ErrorStatusesYieldNothing) {
  for (int status : {404, 500, 403}) {
    Fault fault;
    fault.errorStatus = status;
    server_->setFaultForAllPaths(fault);
    EXPECT_EQ(HttpGetText(server_->url("/doc.json")), "") << status;
    EXPECT_EQ(HttpQueryContentLength(server_->url("/package.bin")), 0u) << status;
    EXPECT_FALSE(ProbeRangeSupport(server_->url("/package.bin"))) << status;
    // A fresh folder and file for each status, so an earlier status's output cannot hide a write.
    test::TempDir out("fetch");
    std::FILE* file = std::fopen((out / "p.bin").string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(HttpFetchToFile(server_->url("/package.bin"), file)) << status;
    std::fclose(file);
    EXPECT_EQ(test::readFile(out / "p.bin"), "") << status;
  }
  // A missing file is a real 404 of the server itself.
  server_->clearFaults();
  // Without faults, the server's own 404 for an absent file gives the same empty and zero results.
  EXPECT_EQ(HttpGetText(server_->url("/missing.json")), "");
  EXPECT_EQ(HttpQueryContentLength(server_->url("/missing.bin")), 0u);
}

// A 200 that ignores the range and a lower-case "content-range" over HTTP/1.1 must both count as
// no range support, since the probe matches the exact header text.
TEST_F(HttpTransfer, RangeSupportNeedsTheExactHeaderText) {
  struct Case {
    const char* title;
    Fault fault;
    bool expected;
  };
  Fault ignoring;
  ignoring.ignoreRange = true;
  Fault lowerCase;
  lowerCase.lowerCaseContentRange = true;
  const std::vector<Case> cases = {
      {"ranges served", Fault{}, true},
      {"200 without Content-Range", ignoring, false},
      {"lower-case content-range", lowerCase, false},
  };
  for (const Case& c : cases) {
    // setFault replaces the previous case's fault on the same path.
    server_->setFault("/package.bin", c.fault);
    EXPECT_EQ(ProbeRangeSupport(server_->url("/package.bin")), c.expected) << c.title;
  }
}

// Serves the same root with an external server, over HTTP/1.1 and then HTTP/2, using the release
// server's certificate and key so the extra bundle trusts it; the test is skipped when that server
// is not installed.
TEST_F(HttpTransfer, RangeSupportOverHttp2UsesLowerCaseNames) {
  if (!test::Nginx::installed()) GTEST_SKIP() << tl::test::Nginx::unavailableReason();
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    test::Nginx nginx({root_.path(), server_->ca().serverCertFile(), server_->ca().serverKeyFile(), http2});
    ASSERT_TRUE(nginx.ready()) << nginx.errorLog();
    EXPECT_TRUE(ProbeRangeSupport(nginx.url("/package.bin")));
    EXPECT_EQ(HttpQueryContentLength(nginx.url("/package.bin")), body_.size());
    const std::string log = nginx.accessLog();
    // The access log must show a 206 with the protocol of this pass, so the probe really went over
    // that protocol and received partial content.
    EXPECT_NE(log.find(http2 ? "HTTP/2.0\" 206" : "HTTP/1.1\" 206"), std::string::npos) << log;
  }
}

TEST_F(HttpTransfer, SizeAndProbeFollowRedirectsToHttpOnly) {
  struct Case {
    std::string target;
    uint64_t size;
    bool ranges;
  };
  const std::vector<Case> cases = {
      {"/package.bin", body_.size(), true},
      {server_->url("/package.bin"), body_.size(), true},
      {"file:///etc/passwd", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Fault moved;
    moved.redirectTo = c.target;
    server_->setFault("/moved.bin", moved);
    EXPECT_EQ(HttpQueryContentLength(server_->url("/moved.bin")), c.size);
    EXPECT_EQ(ProbeRangeSupport(server_->url("/moved.bin")), c.ranges);
  }
  // Documents are read from the address the configuration names, redirect or not.
  Fault moved;
  moved.redirectTo = "/doc.json";
  server_->setFault("/moved.json", moved);
  // HttpGetText does not follow the redirect, so the document's body must not appear in its
  // result.
  EXPECT_EQ(HttpGetText(server_->url("/moved.json")).find(R"({"ok":true})"), std::string::npos);
}

TEST_F(HttpTransfer, TextCutHalfWayIsEmpty) {
  Fault fault;
  // The connection is cut after 20000 of the 40000 bytes; the text must be empty rather than
  // partial.
  fault.dropAfterBytes = body_.size() / 2;
  server_->setFault("/package.bin", fault);
  EXPECT_EQ(HttpGetText(server_->url("/package.bin")), "");
  // At least one request must have reached the server, so the empty result comes from the cut
  // rather than from never connecting; more than one request is allowed.
  EXPECT_GE(server_->requestCount("/package.bin"), 1u);
}

TEST_F(HttpTransfer, UntrustedCertificateFailsEveryOperation) {
  test::TempDir otherCa("other-ca");
  // First no extra bundle, then a bundle holding only an unrelated CA; neither verifies the
  // server's certificate.
  for (const std::string& trusted : {std::string(), release::createLocalCa(otherCa.path()).caFile().string()}) {
    setExtraCaBundle(trusted);
    EXPECT_EQ(HttpGetText(server_->url("/doc.json")), "") << trusted;
    EXPECT_EQ(HttpQueryContentLength(server_->url("/package.bin")), 0u) << trusted;
    EXPECT_FALSE(ProbeRangeSupport(server_->url("/package.bin"))) << trusted;
    test::TempDir out("fetch");
    std::FILE* file = std::fopen((out / "p.bin").string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(HttpFetchToFile(server_->url("/package.bin"), file));
    std::fclose(file);
  }
}

TEST_F(HttpTransfer, HostNameMustMatchTheCertificate) {
  struct Case {
    const char* host;
    CURLcode expected;
  };
  const std::vector<Case> cases = {
      {"localhost", CURLE_OK},
      {"elsewhere.invalid", CURLE_PEER_FAILED_VERIFICATION},  // trusted chain, wrong name
  };
  for (const Case& c : cases) {
    const std::string port = std::to_string(server_->port());
    const std::string url = "https://" + std::string(c.host) + ":" + port + "/package.bin";
    // The list is freed only after curl_easy_cleanup, because the handle keeps using it until
    // then.
    curl_slist* resolve = curl_slist_append(nullptr, (std::string(c.host) + ":" + port + ":127.0.0.1").c_str());
    std::string received;
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    const std::string range = "0-9";
    ASSERT_TRUE(applySegmentTransferOptions(handle, url, appendSegment, &received, 15, &range));
    // Set after the segment options and before perform, which is when libcurl resolves the host.
    curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve);
    EXPECT_EQ(curl_easy_perform(handle), c.expected) << c.host;
    curl_easy_cleanup(handle);
    curl_slist_free_all(resolve);
    // Range "0-9" gives the first 10 bytes, "abcdefghij"; a failed verification writes nothing.
    EXPECT_EQ(received, c.expected == CURLE_OK ? body_.substr(0, 10) : "") << c.host;
  }
}

// The bundle's path stays the same while its content goes server CA, other CA, server CA, so the
// trusted, untrusted, trusted results show that a rebuild follows the content and not only the
// path.
TEST_F(HttpTransfer, ExtraBundleReplacedInPlaceIsHonoured) {
  test::TempDir otherCa("other-ca");
  const std::string otherPem = test::readFile(release::createLocalCa(otherCa.path()).caFile());
  const std::string serverPem = test::readFile(server_->caFile());
  test::TempDir trust("trust");
  const auto bundle = trust / "extra.pem";
  setExtraCaBundle(bundle.string());
  for (const auto& [pem, trusted] : {std::pair{serverPem, true}, {otherPem, false}, {serverPem, true}}) {
    test::writeFile(bundle, pem);
    EXPECT_EQ(HttpGetText(server_->url("/doc.json")), trusted ? R"({"ok":true})" : "") << trusted;
  }
}

TEST_F(HttpTransfer, ConcurrentTransfersSurviveTrustChanges) {
  // Both bundles trust the server, but switching between them makes a new store each time, while transfers on
  // other threads still verify against the one they started with.
  test::TempDir otherCa("other-ca");
  test::TempDir trust("trust");
  const std::string serverPem = test::readFile(server_->caFile());
  test::writeFile(trust / "a.pem", serverPem);
  // b.pem holds the server's CA plus an unrelated one, so both bundles trust the server and every
  // transfer must succeed.
  test::writeFile(trust / "b.pem", serverPem + test::readFile(release::createLocalCa(otherCa.path()).caFile()));
  setExtraCaBundle((trust / "a.pem").string());

  constexpr int kThreads = 3;
  constexpr int kTransfersEach = 6;
  std::vector<std::vector<std::string>> bodies(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kTransfersEach; ++i) bodies[t].push_back(HttpGetText(server_->url("/doc.json")));
    });
  }
  // Twenty switches, 10 ms apart, while the workers run; flip 0 picks b.pem, so even the first
  // switch changes the bundle.
  for (int flip = 0; flip < 20; ++flip) {
    setExtraCaBundle((trust / (flip % 2 ? "a.pem" : "b.pem")).string());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& worker : workers) worker.join();
  for (const auto& received : bodies) {
    // Each thread must have finished all 6 of its transfers, and each one must have returned the
    // document.
    ASSERT_EQ(received.size(), static_cast<size_t>(kTransfersEach));
    for (const std::string& body : received) EXPECT_EQ(body, R"({"ok":true})");
  }
}

TEST_F(HttpTransfer, DevBuildsTrustTheCaNamedByTheEnvironment) {
  // The explicit bundle wins over the environment, so it is cleared first; this relies on a build
  // with test hooks, where the environment variable is read.
  setExtraCaBundle("");
  setenv("TESSALUNE_EXTRA_CA", server_->caFile().string().c_str(), 1);
  const std::string text = HttpGetText(server_->url("/doc.json"));
  unsetenv("TESSALUNE_EXTRA_CA");
  EXPECT_EQ(text, R"({"ok":true})");
  // After the variable is unset the transfer fails, so the environment is read at each transfer
  // and not kept from the first.
  EXPECT_EQ(HttpGetText(server_->url("/doc.json")), "");
}

TEST_F(HttpTransfer, RefusedConnectionYieldsNothing) {
  // The URL is built before the server stops; afterwards the connection is refused.
  const std::string url = server_->url("/package.bin");
  server_->stop();
  EXPECT_EQ(HttpGetText(url), "");
  EXPECT_EQ(HttpQueryContentLength(url), 0u);
  EXPECT_FALSE(ProbeRangeSupport(url));
}

// libcurl's default write function prints to standard output, so a HEAD handle without a write
// function of its own would leak the headers there.
TEST_F(HttpTransfer, HeadRequestsKeepHeadersOffStandardOutput) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(HttpQueryContentLength(server_->url("/package.bin")), body_.size());
  EXPECT_TRUE(ProbeRangeSupport(server_->url("/package.bin")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// "39990-39999" is the last 10 bytes (body_.substr(39990)), and a null range fetches all 40000.
TEST_F(HttpTransfer, SegmentOptionsFetchExactlyTheRange) {
  struct Case {
    const char* range;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"0-9", body_.substr(0, 10)},
      {"39990-39999", body_.substr(39990)},
      {nullptr, body_},
  };
  for (const Case& c : cases) {
    std::string received;
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    // The empty string stands in only for the failure message when there is no range.
    const std::string range = c.range ? c.range : "";
    ASSERT_TRUE(applySegmentTransferOptions(handle, server_->url("/package.bin"), appendSegment, &received, 15,
                                            c.range ? &range : nullptr));
    EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
    curl_easy_cleanup(handle);
    EXPECT_EQ(received, c.expected) << range;
  }
}

TEST_F(HttpTransfer, RejectedSegmentOptionStopsTheChain) {
  std::string received;
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  // A negative connect time-out is refused by the library (the request that would follow is left to the
  // segment worker's test).
  EXPECT_FALSE(applySegmentTransferOptions(handle, server_->url("/package.bin"), appendSegment, &received, -1,
                                           nullptr));
  curl_easy_cleanup(handle);
}

TEST_F(HttpTransfer, SegmentErrorStatusIsAFailedAttempt) {
  Fault fault;
  fault.errorStatus = 500;
  server_->setFault("/package.bin", fault);
  std::string received;
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  const std::string range = "0-9";
  ASSERT_TRUE(applySegmentTransferOptions(handle, server_->url("/package.bin"), appendSegment, &received, 15,
                                          &range));
  // The 500 must make perform fail, and received must stay empty, so the error body never reaches
  // the segment's data.
  EXPECT_NE(curl_easy_perform(handle), CURLE_OK);
  curl_easy_cleanup(handle);
  EXPECT_EQ(received, "");
}

// A strong ETag is returned with its quotes. A weak W/ ETag under HTTP/2's lower-case names is
// skipped in favour of Last-Modified. With neither header the result is empty.
TEST(HttpValidator, StrongEtagElseLastModified) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP/1.1 206 Partial Content\r\nETag: \"a1-3e8\"\r\nLast-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n\r\n",
       "\"a1-3e8\""},
      {"HTTP/2 206\r\netag: W/\"a1\"\r\nlast-modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n\r\n",
       "Tue, 01 Dec 2026 10:00:00 GMT"},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/9\r\n\r\n", ""},
  };
  for (const auto& [headers, expected] : cases) {
    SCOPED_TRACE(headers);
    EXPECT_EQ(validatorFromHeaders(headers), expected);
  }
}

}  // namespace
}  // namespace tl
