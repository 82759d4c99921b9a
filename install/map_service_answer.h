#pragma once
// The map service's answer about a custom game's map file name: a JSON object whose "data" member names the
// game. Pure function over text a server sent, safe on any input; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace tl {

struct MapServiceAnswer {  // UTF-8, as sent
  std::string gamePlayId;
  std::string downloadName;  // never empty
  std::string gameIcon;
  std::string logo;
};

// Nothing when the text is not JSON (or not UTF-8), a member of "data" is missing or not a string, or the
// download name is empty.
[[nodiscard]] std::optional<MapServiceAnswer> parseMapServiceAnswer(std::string_view body);

}  // namespace tl
