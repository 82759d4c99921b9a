#pragma once
// A libcurl client for the release tools' tests: one request, verification on, everything of the answer kept.
#include <curl/curl.h>

#include <filesystem>
#include <string>

namespace tl::release::test {

struct FetchRequest {
  std::string url;
  std::filesystem::path caFile;  // trusted CA; empty: the system's store only
  std::string range;             // CURLOPT_RANGE, e.g. "0-1"; empty: none
  bool head = false;
};

struct FetchResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string headers;  // raw header text of the answer
  std::string body;
};

FetchResult fetch(const FetchRequest& request);

}  // namespace tl::release::test
