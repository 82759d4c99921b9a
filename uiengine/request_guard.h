#pragma once
// Decides whether a request to the window's loopback server may be served. The server listens on 127.0.0.1
// only; this adds the checks that keep other local programs and web sites out: the exact Host, the exact
// Origin, and the per-run secret (a cookie after the first load).
#include <optional>
#include <string>
#include <string_view>

namespace tl::ui {

struct RequestFacts {
  std::string method;  // "GET", "POST", ...
  std::string path;
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> cookie;        // the whole Cookie header
  std::optional<std::string> fetchSite;     // Sec-Fetch-Site, sent by browsers
};

enum class Verdict { Allow, WrongHost, WrongOrigin, NoSession, WrongMethod };

class RequestGuard {
 public:
  static constexpr std::string_view kSessionPath = "/__tl/session";

  RequestGuard(int port, std::string secret);

  // For the session path only the host, method and origin: its posted key is checked with
  // sessionKeyMatches() once the body has been read.
  [[nodiscard]] Verdict check(const RequestFacts& request) const;
  [[nodiscard]] bool sessionKeyMatches(std::string_view key) const { return secretMatches(key); }
  // For the redirect file only; never logged.
  const std::string& secret() const { return secret_; }

  std::string origin() const { return "http://" + host_; }
  // The Set-Cookie value handed out by the session path.
  std::string sessionCookie() const;

 private:
  [[nodiscard]] bool secretMatches(std::string_view candidate) const;
  [[nodiscard]] bool cookieMatches(std::string_view header) const;

  std::string host_;
  std::string cookieName_;  // per port: browsers send 127.0.0.1 cookies to every port
  std::string secret_;
};

// Compares without an early exit, so the time taken does not tell how much of a guess was right.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace tl::ui
