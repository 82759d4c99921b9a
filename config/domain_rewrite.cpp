/*
 * Keeps a process-wide on/off switch and a pair of domain texts, and rewrites URLs by plain
 * substring replacement while the switch is on. The switch is an atomic flag. The domains live in
 * a lazily built static behind a mutex and are copied out under the lock, so the replacement runs
 * without holding it.
 */
#include "config/domain_rewrite.h"

#include <atomic>
#include <mutex>

#include "config/environment.h"

namespace tl {
namespace {

std::atomic<bool> g_domestic{false};

struct RewriteDomains {
  std::mutex mutex;
  // Both start as the build's domains; setRewriteDomains replaces the pair together under the same
  // lock.
  std::string overseas = overseasCompanyDomain();
  std::string domestic = domesticCompanyDomain();
};

RewriteDomains& domains() {
  static RewriteDomains instance;
  return instance;
}

}  // namespace

void setDomesticSwitch(bool on) { g_domestic.store(on); }
bool domesticSwitch() { return g_domestic.load(); }

void setRewriteDomains(const std::string& overseas, const std::string& domestic) {
  RewriteDomains& d = domains();
  std::lock_guard lock(d.mutex);
  d.overseas = overseas;
  d.domestic = domestic;
}

std::string rewriteDomain(const std::string& url) {
  if (!domesticSwitch()) return url;
  std::string from, to;
  {
    RewriteDomains& d = domains();
    std::lock_guard lock(d.mutex);
    from = d.overseas;
    to = d.domestic;
  }
  // An empty search text is treated as nothing to replace and returns the URL unchanged.
  if (from.empty()) return url;
  std::string result = url;
  // The scan resumes at at + to.size(), past the inserted text, so a replacement that contains the
  // search text is not scanned again: "x.example" becomes "x.example.x.example" exactly once.
  for (size_t at = result.find(from); at != std::string::npos; at = result.find(from, at + to.size())) {
    result.replace(at, from.size(), to);
  }
  return result;
}

}  // namespace tl
