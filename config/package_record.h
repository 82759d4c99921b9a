#pragma once
// One downloadable package, as the installer manifest or the patch list declares it.
#include <cstdint>
#include <string>

namespace tl {

enum class PackageKind : uint8_t {
  PlatformSetup = 0,  // from the installer manifest
  GameArchive = 1,    // from the patch list
};

struct PackageRecord {
  std::string name;  // text after the last "/" of url
  PackageKind kind = PackageKind::PlatformSetup;
  bool downloaded = false;
  uint64_t size = 0;       // 0: unknown, the server is asked
  std::wstring localPath;  // assigned when the download folder is known
  std::string url;         // after the domain rewrite
  std::string md5;         // hexadecimal digest
};

// The text after the last "/", or the whole URL when it has none.
std::string packageNameFromUrl(const std::string& url);

}  // namespace tl
