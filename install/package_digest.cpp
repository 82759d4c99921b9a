/*
 * Computes the MD5 of a file and renders it as hex text, and compares digest texts without regard
 * to letter case. The file is read in 1 MiB blocks with stdio buffering turned off. Each block is
 * fed to an OpenSSL EVP context. Every failure, whether in opening, reading or the digest calls,
 * gives nothing rather than a partial digest.
 */
#include "install/package_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace tl {
namespace {

constexpr size_t kBlockSize = 1 << 20;  // large reads keep the digest, not the reading, the slow part

// Folds ASCII letters only; other bytes pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> fileMd5Hex(std::wstring_view path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openFile(path, "rb"), std::fclose);
  if (!file) return std::nullopt;
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // our blocks are larger than stdio's buffer
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> block(kBlockSize);
  for (;;) {
    // A short read marks the end of the file or an error. For a file of exactly 1 MiB, the first
    // read fills the block and the loop goes on; the second read returns 0, skips the update, and
    // ferror tells end of file apart from failure.
    const size_t n = std::fread(block.data(), 1, block.size(), file.get());
    if (n > 0 && EVP_DigestUpdate(context.get(), block.data(), n) != 1) return std::nullopt;
    if (n < block.size()) {
      if (std::ferror(file.get())) return std::nullopt;
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // The high nibble is written first, so byte 0x0f becomes "0f". MD5 gives 16 bytes, which make 32
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

bool digestMatches(std::string_view digest, std::string_view expected) {
  // Checking sizes first makes a prefix or a value with padding unequal, even when every compared
  // character matches.
  if (digest.size() != expected.size()) return false;
  for (size_t i = 0; i < digest.size(); ++i) {
    if (lower(digest[i]) != lower(expected[i])) return false;
  }
  return true;
}

}  // namespace tl
