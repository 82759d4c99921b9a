#pragma once
// An extra CA bundle trusted besides the system's (the loopback release CA). Only builds with test hooks
// (TESSALUNE_TEST_HOOKS) honour it; release builds trust the system's store alone.
#include <openssl/types.h>

#include <string>

namespace tl {

void setExtraCaBundle(const std::string& pemPath);  // empty clears it
std::string extraCaBundle();                        // always empty in release builds

// Where the system keeps its trusted roots: a PEM bundle and a hashed certificate folder (either may be empty).
struct SystemTrustLocations {
  std::string bundleFile;
  std::string certificateFolder;
};

// Every trusted root in one store shared by the whole process: the system's, read once, plus the extra CA
// bundle's. A change of the extra bundle (its path or its content) makes a new store; stores handed out earlier
// stay valid. Returns a new reference (release it with X509_STORE_free), or null when no store could be made.
// Safe to call from any thread; the store is only read once handed out.
[[nodiscard]] X509_STORE* acquireTrustStore(const SystemTrustLocations& system);

}  // namespace tl
