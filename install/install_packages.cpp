// The install manager's package steps: verification, deletion and unpacking.
#include <cstdio>

#include "install/install_man.h"
#include "install/package_digest.h"
#include "install/zip_extract.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/winpath.h"

namespace tl {
namespace {

// Turns an extraction result into the Chinese message shown on failure: Unreadable and Damaged
// share the damaged-package text, and WriteFailed falls through to the write-failure text after
// the switch, as Done would, which extractPackage never passes.
std::wstring extractFailureText(ZipExtractResult result) {
  switch (result) {
    case ZipExtractResult::NoSpace: return L"解压游戏文件失败：磁盘空间不足";
    case ZipExtractResult::UnsafeEntry: return L"解压游戏文件失败：安装包含有不安全的路径";
    case ZipExtractResult::Unreadable:
    case ZipExtractResult::Damaged: return L"解压游戏文件失败：安装包已损坏";
    case ZipExtractResult::WriteFailed:
    case ZipExtractResult::Done: break;
  }
  return L"解压游戏文件失败：无法写入文件";
}

}  // namespace

// Prefers the digest the engine computed while downloading this path, otherwise hashes the file on
// disk; getting no digest from either counts as a mismatch.
bool InstallMan::verifyPackageMd5(const std::wstring& path, const std::string& expectedMd5) {
  std::optional<std::string> digest;
  {
    // The engine digests a file while it arrives; it offers that only for the very file it finished.
    std::lock_guard lock(engineMutex_);
    if (engine) digest = engine->offeredDigest(path);
  }
  if (!digest) digest = fileMd5Hex(path);
  return digest && digestMatches(*digest, expectedMd5);
}

// Both removals, the package and its .cfg file, are attempted even if the first fails; the result
// is true only when both succeed.
bool InstallMan::removePackageFiles(const PackageRecord& package) {
  const bool file = platform::removeFile(package.localPath);
  const bool resume = platform::removeFile(package.localPath + L".cfg");
  return file && resume;
}

bool InstallMan::extractPackage(const std::wstring& archive, const std::wstring& target, const std::string& from,
                                const std::string& to, std::wstring* failure) {
  const ZipExtractResult result =
      extractZip(archive, target, [this](const ZipEntryReport& entry) { onExtractProgress(entry); });
  if (result != ZipExtractResult::Done) {
    if (failure != nullptr) *failure = extractFailureText(result);
    return false;
  }
  // After a clean extraction, the folder named from is renamed to to if it exists; a missing
  // folder is not a failure.
  const std::wstring top = platform::winpath::join(target, platform::fromAnsi(from));
  if (platform::fileExists(top) &&
      !platform::renameReplacing(top, platform::winpath::join(target, platform::fromAnsi(to)))) {
    if (failure != nullptr) *failure = L"解压游戏文件失败：无法重命名游戏文件夹";
    return false;
  }
  return true;
}

void InstallMan::onExtractProgress(const ZipEntryReport& entry) {
  if (ITaskCallback* callback = taskCallback.load()) {
    const uint64_t size = gameArchiveSize.load();
    double percent = 95.0;
    // Extraction fills 95–100 percent by bytes begun: 1500 of 3000 gives (0.025 + 0.95) × 100 =
    // 97.5, reported as 97; a zero archive size reports 95.
    if (size != 0) percent = (static_cast<double>(entry.bytesBegun) * 0.05 / static_cast<double>(size) + 0.95) * 100.0;
    callback->OnInstallProgress(static_cast<uint32_t>(percent > 100.0 ? 100.0 : percent));
  }
  std::printf("Extracting %s\n", entry.name.c_str());
}

}  // namespace tl
