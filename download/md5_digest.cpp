/*
 * Computes MD5 through OpenSSL's EVP interface, with the context kept in a private Context.
 * failed_ keeps the first library failure, so later updates are skipped and hex returns nothing
 * until reset. hex finishes the digest and resets, so the object can be fed again. md5OfFile
 * streams a file in 1 MiB unbuffered blocks.
 */
#include "download/md5_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "platform/files.h"

namespace tl {

struct Md5Digest::Context {
  // The context pointer is null when allocation failed, which reset turns into failed_.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> evp{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Md5Digest::Md5Digest() : context_(std::make_unique<Context>()) { reset(); }

Md5Digest::~Md5Digest() = default;

void Md5Digest::reset() {
  // A successful init also clears an earlier failure.
  failed_ = !context_->evp || EVP_DigestInit_ex(context_->evp.get(), EVP_md5(), nullptr) != 1;
}

void Md5Digest::update(const void* data, size_t length) {
  if (failed_ || length == 0) return;
  failed_ = EVP_DigestUpdate(context_->evp.get(), data, length) != 1;
}

std::optional<std::string> Md5Digest::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 gives 16 bytes, hence 32 digits.
  if (failed_ || EVP_DigestFinal_ex(context_->evp.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0x3e becomes "3e".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  // A finished context takes no more input until it is initialised again.
  reset();
  return text;
}

bool digestMatchesText(std::string_view digest, std::string_view expected) {
  if (digest.size() != expected.size()) return false;
  // Only ASCII A-Z are folded.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < digest.size(); ++i) {
    if (lower(digest[i]) != lower(expected[i])) return false;
  }
  return true;
}

std::optional<std::string> md5OfFile(std::wstring_view path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openFile(path, "rb"), std::fclose);
  if (!file) return std::nullopt;
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // our blocks are larger than stdio's buffer
  Md5Digest digest;
  std::vector<char> block(size_t{1} << 20);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), file.get());
    digest.update(block.data(), n);
    // A short read means end of file or an error; a file whose size is an exact multiple of the
    // block size ends with a read of 0, and an empty file gives the digest of nothing.
    if (n < block.size()) {
      if (std::ferror(file.get())) return std::nullopt;
      break;
    }
  }
  return digest.hex();
}

}  // namespace tl
