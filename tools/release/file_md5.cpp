/*
 * Computes a file's MD5 as lower-case hex through OpenSSL's EVP digest interface, reading the file
 * via openForReading in 1 MiB pieces. unique_ptr deleters release the FILE and the digest context
 * on every exit, throws included.
 */
#include "tools/release/file_md5.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "tools/release/host_files.h"

namespace tl::release {

std::string md5HexOfFile(const std::filesystem::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(openForReading(file), std::fclose);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 unavailable");
  std::vector<unsigned char> buffer(1 << 20);
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    EVP_DigestUpdate(ctx.get(), buffer.data(), n);
  }
  // fread returns 0 both at the end and on error. ferror tells the two apart, so a failed read
  // throws instead of giving a digest of part of the file.
  if (std::ferror(in.get())) throw std::runtime_error("cannot read " + file.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first, so byte 0x3a gives "3a". MD5's 16 bytes become 32 characters.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xf];
  }
  return text;
}

}  // namespace tl::release
