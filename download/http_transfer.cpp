#include "download/http_transfer.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "config/domain_rewrite.h"
#include "download/http_trust.h"

namespace tl {
namespace {

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

size_t appendToString(char* data, size_t size, size_t count, void* target) {
  if (target != nullptr) static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string systemCaBundlePath(CURL* handle) {
  char* path = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr && *path) return path;
  return "/etc/ssl/certs/ca-certificates.crt";
}

// The system store and the extra CA in one PEM text. A CA file option would replace the system store, so the
// combined text goes in as a blob. The system store is read once; the extra file is small and may be replaced.
std::string combinedCaBundle(CURL* handle, const std::string& extraPath) {
  static std::once_flag once;
  static std::string system;
  std::call_once(once, [handle] {
    system = readWholeFile(systemCaBundlePath(handle));
    if (!system.empty() && system.back() != '\n') system += '\n';
  });
  return system + readWholeFile(extraPath);
}

// What every transfer sets besides its own options: no signals (worker threads with time-outs), only HTTP(S)
// even across redirects, verified TLS, and error statuses as failures.
void applyCommonOptions(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  applyTlsOptions(handle);
}

}  // namespace

void applyTlsOptions(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string extra = extraCaBundle();
  if (extra.empty()) return;
  const std::string bundle = combinedCaBundle(handle, extra);
  curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY};
  curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
}

std::string HttpGetText(const std::string& url) {
  const std::string target = rewriteDomain(url);
  EasyHandle handle(curl_easy_init());
  if (!handle) return {};
  std::string body;
  curl_easy_setopt(handle.get(), CURLOPT_URL, target.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, appendToString);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
  applyCommonOptions(handle.get());
  if (curl_easy_perform(handle.get()) != CURLE_OK) return {};  // never a partial body
  return body;
}

uint64_t HttpQueryContentLength(const std::string& url) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return 0;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_HEADER, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, discard);  // header text stays off stdout
  applyCommonOptions(handle.get());
  if (curl_easy_perform(handle.get()) != CURLE_OK) return 0;
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return 0;
  return length > 0 ? static_cast<uint64_t>(length) : 0;  // unknown length (-1) is a failure to the caller
}

bool ProbeRangeSupport(const std::string& url) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return false;
  std::string headers;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_HEADER, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_RANGE, "0-1");
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, appendToString);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &headers);
  applyCommonOptions(handle.get());
  if (curl_easy_perform(handle.get()) != CURLE_OK) return false;
  return headers.find("Content-Range: bytes") != std::string::npos;
}

bool applySegmentTransferOptions(CURL* handle, const std::string& url, curl_write_callback write, void* writeData,
                                 long connectTimeoutSeconds, const std::string* range) {
  const bool chainAccepted =
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, writeData) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds) == CURLE_OK;
  if (!chainAccepted) return false;
  applyCommonOptions(handle);
  if (range != nullptr) curl_easy_setopt(handle, CURLOPT_RANGE, range->c_str());
  return true;
}

bool HttpFetchToFile(const std::string& url, std::FILE* file) {
  if (file == nullptr) return false;
  EasyHandle handle(curl_easy_init());
  if (!handle) return false;
  auto writeToFile = [](char* data, size_t size, size_t count, void* target) -> size_t {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(target)) * size;
  };
  if (!applySegmentTransferOptions(handle.get(), url, writeToFile, file, 5000L, nullptr)) return false;
  return curl_easy_perform(handle.get()) == CURLE_OK;
}

}  // namespace tl
