/*
 * Parses a JSON reply and copies four strings from its "data" object into a MapServiceAnswer. Any
 * parse failure, missing member or non-string member ends in the catch below, so callers only ever
 * see a filled answer or nothing.
 */
#include "install/map_service_answer.h"

#include <nlohmann/json.hpp>

namespace tl {
namespace {

// at() with a JSON pointer throws out_of_range for a missing path, and get<std::string>() throws
// type_error for a non-string; both are json::exception.
std::string readString(const nlohmann::json& document, const char* pointer) {
  return document.at(nlohmann::json::json_pointer(pointer)).get<std::string>();
}

}  // namespace

std::optional<MapServiceAnswer> parseMapServiceAnswer(std::string_view body) {
  try {
    const nlohmann::json document = nlohmann::json::parse(body);
    MapServiceAnswer answer;
    answer.gamePlayId = readString(document, "/data/gamePlayId");
    answer.downloadName = readString(document, "/data/downloadName");
    answer.gameIcon = readString(document, "/data/gameIcon");
    answer.logo = readString(document, "/data/logo");
    // An empty download name is refused even though it is a valid JSON string.
    if (answer.downloadName.empty()) return std::nullopt;
    return answer;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace tl
