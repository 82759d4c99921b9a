#pragma once
// The two documents that say what to install: the installer manifest (the platform setup program) and the
// patch list (the game archive). Both are strict JSON objects; other members are ignored.
#include <cstdint>
#include <optional>
#include <string>

#include "config/package_record.h"

namespace tl {

struct ParsedPackageDocument {
  uint64_t declaredSize = 0;             // 0 when the document is rejected
  std::optional<PackageRecord> record;   // none when rejected or its URL is empty
};

// "version", "platform", "md5" (strings) and "size" (a non-negative integer) are all required.
[[nodiscard]] ParsedPackageDocument parseInstallerManifestText(const std::string& text);
// "game_url" and "md5" (strings) are required; "size" (a non-negative integer) is optional, absent means 0.
[[nodiscard]] ParsedPackageDocument parsePatchListText(const std::string& text);

}  // namespace tl
