#pragma once
// Every HTTP(S) transfer of the installer, each on a fresh libcurl easy handle.
// Peer and host names are verified on every transfer, and a 4xx/5xx answer is a failed transfer.
#include <cstdint>
#include <cstdio>
#include <string>

#include <curl/curl.h>

namespace tl {

// GET after the domain rewrite; the body, or empty when the transfer failed (also when cut half-way).
[[nodiscard]] std::string HttpGetText(const std::string& url);
// HEAD, following redirects; the content length, or 0 on failure or when the answer has none.
[[nodiscard]] uint64_t HttpQueryContentLength(const std::string& url);
// HEAD with Range 0-1, following redirects; true only when the final answer's headers contain the exact text
// "Content-Range: bytes" (over HTTP/2, whose header names are lower case, the name in any case).
[[nodiscard]] bool ProbeRangeSupport(const std::string& url);
// The same probe; `validator` also receives the answer's validator (see validatorFromHeaders), even when the
// answer shows no range support, and stays empty when the probe fails.
[[nodiscard]] bool ProbeRangeSupport(const std::string& url, std::string& validator);
// What identifies this version of the file in an answer's header text: a strong ETag, else Last-Modified;
// empty when there is neither (a weak ETag cannot be used with If-Range).
std::string validatorFromHeaders(const std::string& headers);
// GET into a file opened "wb" by the caller; false when the transfer failed.
[[nodiscard]] bool HttpFetchToFile(const std::string& url, std::FILE* file);

// The segment transfer's options on `handle`: URL, write function and data, follow-location, no-signal,
// low-speed limit 1 byte/s for 30 s and the connect time-out, set as a chain that stops at the first rejected
// option (false: make no request); then TLS verification and, when `range` is not null, the byte range.
[[nodiscard]] bool applySegmentTransferOptions(CURL* handle, const std::string& url, curl_write_callback write, void* writeData,
                                 long connectTimeoutSeconds, const std::string* range);

// TLS options every transfer sets: verification on, plus the extra trusted CA bundle when one is set.
void applyTlsOptions(CURL* handle);

}  // namespace tl
