#include "download/http_trust.h"

#include <cstdlib>
#include <mutex>

namespace tl {
namespace {

struct TrustState {
  std::mutex mutex;
  std::string explicitBundle;  // set by the program; wins over $TESSALUNE_EXTRA_CA
};

TrustState& state() {
  static TrustState instance;
  return instance;
}

}  // namespace

void setExtraCaBundle(const std::string& pemPath) {
  TrustState& s = state();
  std::lock_guard lock(s.mutex);
  s.explicitBundle = pemPath;
}

std::string extraCaBundle() {
#ifdef TESSALUNE_TEST_HOOKS
  TrustState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.explicitBundle.empty()) return s.explicitBundle;
  const char* fromEnvironment = std::getenv("TESSALUNE_EXTRA_CA");
  return fromEnvironment ? std::string(fromEnvironment) : std::string();
#else
  return {};
#endif
}

}  // namespace tl
