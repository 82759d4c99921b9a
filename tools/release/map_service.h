#pragma once
// Where a release keeps the map service's answers: one JSON reply per map file name, below the site's root at
// the search path, named after the percent-encoded name. The release server answers the search query from
// these files; the publisher writes them. Pure functions; any thread may call them.
#include <string>

namespace tl::release {

// The search request's path (its query is "fileName=" and the encoded name).
inline constexpr const char* kMapSearchPath = "/api/dzms/map/search_by_file_name";

// Every byte but letters, digits and - . _ ~ as %XX with upper-case digits.
std::string percentEncode(const std::string& bytes);

// "/api/dzms/map/search_by_file_name/<encoded name>.json": a URL path below the root, safe for any name.
std::string mapReplyPath(const std::string& mapFileName);

// The reply for a name the service does not know.
std::string unknownMapReply();

}  // namespace tl::release
