#include "download/http_transfer.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

#include "config/domain_rewrite.h"
#include "download/header_lines.h"
#include "download/http_trust.h"
#include "platform/files.h"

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

size_t collectFinalHeaders(char* data, size_t size, size_t count, void* target) {
  appendFinalHeaderLine(*static_cast<std::string*>(target), std::string_view(data, size * count));
  return size * count;
}

std::string systemCaBundlePath(CURL* handle) {
  char* path = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr && *path) return path;
  return "/etc/ssl/certs/ca-certificates.crt";
}

// For TLS backends other than our OpenSSL: the system store and the extra CA in one PEM text. A CA file option
// would replace the system store, so the combined text goes in as a blob. The system store is read once; the extra file is small and may be replaced.
std::string combinedCaBundle(CURL* handle, const std::string& extraPath) {
  static std::once_flag once;
  static std::string system;
  std::call_once(once, [handle] {
    system = platform::readWholeFile(systemCaBundlePath(handle));
    if (!system.empty() && system.back() != '\n') system += '\n';
  });
  return system + platform::readWholeFile(extraPath);
}

// The shared store only works when libcurl hands us an SSL_CTX of the very OpenSSL we link; any other TLS backend
// (or another OpenSSL major version) keeps libcurl's own CA loading.
bool libcurlSharesOurOpenSsl() {
  static const bool same = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const std::string prefix = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
    return info != nullptr && info->ssl_version != nullptr && std::string_view(info->ssl_version).starts_with(prefix);
  }();
  return same;
}

// Called by libcurl for each TLS connection of a handle, before the handshake. The store goes in as the
// verification store rather than the context's own store: libcurl 7.88 sets up the context's store later (on the
// first bytes from the server) and writes its flags into it, which must not happen to a store shared by threads.
CURLcode useSharedTrustStore(CURL* handle, void* sslContext, void*) {
  char* folder = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &folder) != CURLE_OK) folder = nullptr;
  X509_STORE* store = acquireTrustStore({systemCaBundlePath(handle), folder != nullptr ? folder : ""});
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;  // no roots at all: refuse rather than trust nothing
  const bool set = SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX*>(sslContext), store) == 1;
  X509_STORE_free(store);  // the context holds its own reference
  return set ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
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
  if (libcurlSharesOurOpenSsl() &&
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, useSharedTrustStore) == CURLE_OK) {
    // The shared store is the only source of roots: left to itself, libcurl parses the whole system bundle again
    // for every handle.
    curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    return;
  }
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
  // A package host may send the client on to where the file lies; the size is the file's, not the redirect's.
  curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
  applyCommonOptions(handle.get());
  if (curl_easy_perform(handle.get()) != CURLE_OK) return 0;
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return 0;
  return length > 0 ? static_cast<uint64_t>(length) : 0;  // unknown length (-1) is a failure to the caller
}

bool ProbeRangeSupport(const std::string& url) {
  std::string validator;
  return ProbeRangeSupport(url, validator);
}

std::string validatorFromHeaders(const std::string& headers) {
  std::string etag;
  std::string lastModified;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t')) ++valueStart;
    const std::string value = line.substr(valueStart);
    if (name == "etag" && !value.empty() && value.rfind("W/", 0) != 0) etag = value;
    if (name == "last-modified") lastModified = value;
  }
  return !etag.empty() ? etag : lastModified;
}

bool ProbeRangeSupport(const std::string& url, std::string& validator) {
  validator.clear();
  EasyHandle handle(curl_easy_init());
  if (!handle) return false;
  std::string headers;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_HEADER, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_RANGE, "0-1");
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, collectFinalHeaders);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);  // as the segments will
  applyCommonOptions(handle.get());
  if (curl_easy_perform(handle.get()) != CURLE_OK) return false;
  validator = validatorFromHeaders(headers);
  long version = CURL_HTTP_VERSION_NONE;
  if (curl_easy_getinfo(handle.get(), CURLINFO_HTTP_VERSION, &version) != CURLE_OK) version = CURL_HTTP_VERSION_NONE;
  return headersShowRangeSupport(headers, version >= CURL_HTTP_VERSION_2_0);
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
