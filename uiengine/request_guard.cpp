#include "uiengine/request_guard.h"

namespace tl::ui {

RequestGuard::RequestGuard(int port, std::string secret)
    : host_("127.0.0.1:" + std::to_string(port)),
      cookieName_("tl_session_" + std::to_string(port)),
      secret_(std::move(secret)) {}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

bool RequestGuard::secretMatches(std::string_view candidate) const {
  return !secret_.empty() && constantTimeEquals(candidate, secret_);
}

bool RequestGuard::cookieMatches(std::string_view header) const {
  // "a=1; tl_session_PORT=...; b=2"; any of several same-named cookies may be ours
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(pos, end - pos);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == cookieName_ && secretMatches(pair.substr(eq + 1)))
      return true;
    pos = end + 1;
  }
  return false;
}

std::string RequestGuard::sessionCookie() const {
  return cookieName_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

Verdict RequestGuard::check(const RequestFacts& request) const {
  if (!request.host || *request.host != host_) return Verdict::WrongHost;
  const bool post = request.method == "POST";
  if (!post && request.method != "GET" && request.method != "HEAD") return Verdict::WrongMethod;

  if (request.path == kSessionPath) {
    // The first load comes from the redirect file (a file: page, whose Origin is "null"), so here the
    // posted secret alone decides; any other Origin must be our own.
    if (!post) return Verdict::WrongMethod;
    if (request.origin && *request.origin != "null" && *request.origin != origin()) return Verdict::WrongOrigin;
    return Verdict::Allow;
  }

  if (post) {
    // A call must name our origin: a missing or opaque ("null") origin could be anyone's.
    if (!request.origin || *request.origin != origin()) return Verdict::WrongOrigin;
  } else if (request.origin && *request.origin != origin()) {
    return Verdict::WrongOrigin;
  }
  if (request.fetchSite && *request.fetchSite != "same-origin" && *request.fetchSite != "none")
    return Verdict::WrongOrigin;
  if (!request.cookie || !cookieMatches(*request.cookie)) return Verdict::NoSession;
  return Verdict::Allow;
}

}  // namespace tl::ui
