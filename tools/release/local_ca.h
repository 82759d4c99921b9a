#pragma once
// A certificate authority of our own for loopback HTTPS: a CA certificate and a server certificate for
// 127.0.0.1 and localhost that it signed. Dev and test builds of the installer trust the CA file
// (tl::setExtraCaBundle or $TESSALUNE_EXTRA_CA); release builds never do.
#include <filesystem>

namespace tl::release {

struct LocalCa {
  std::filesystem::path folder;
  std::filesystem::path caFile() const { return folder / "ca.pem"; }              // what clients trust
  std::filesystem::path caKeyFile() const { return folder / "ca-key.pem"; }
  std::filesystem::path serverCertFile() const { return folder / "server.pem"; }  // leaf, then the CA
  std::filesystem::path serverKeyFile() const { return folder / "server-key.pem"; }
};

// Uses the CA in `folder`, creating the folder and a new CA with its server certificate when any file is
// missing. Safe when several processes call it on the same folder at once. Throws std::runtime_error.
LocalCa ensureLocalCa(const std::filesystem::path& folder);

// Always makes a new CA in `folder`, replacing what was there (an untrusted CA for tests is one call away).
LocalCa createLocalCa(const std::filesystem::path& folder);

}  // namespace tl::release
