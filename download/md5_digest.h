#pragma once
// An MD5 digest (OpenSSL's digest interface) fed piece by piece, and the digest of a whole file. One thread at a
// time per object.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tl {

class Md5Digest {
 public:
  Md5Digest();
  ~Md5Digest();
  Md5Digest(const Md5Digest&) = delete;
  Md5Digest& operator=(const Md5Digest&) = delete;

  // Starts over as if nothing had been fed.
  void reset();
  void update(const void* data, size_t length);
  // 32 lower-case hexadecimal digits of everything fed since the last reset; nothing when the library failed.
  [[nodiscard]] std::optional<std::string> hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool failed_ = false;
};

// Whether two digest texts are equal, ignoring letter case.
bool digestMatchesText(std::string_view digest, std::string_view expected);

// The digest of the file's content as 32 lower-case hexadecimal digits; nothing when it cannot be read.
std::optional<std::string> md5OfFile(std::wstring_view path);

}  // namespace tl
