#include "download/helper_output.h"

#include <charconv>
#include <climits>
#include <regex>

namespace tl {
namespace {

// Summary and completion lines are short; a longer "line" is not one of them, and the regular expression engine
// recurses per character, so it is not searched at all.
constexpr std::size_t kLongestSearchedLine = 4096;

int readPercent(const std::string& digits) {
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  return error == std::errc::result_out_of_range ? INT_MAX : value;
}

unsigned int readSpeed(const std::string& number, const std::string& unit) {
  double value = 0;
  // from_chars ignores the C locale's decimal separator, which "1.5" must not depend on.
  std::from_chars(number.data(), number.data() + number.size(), value);
  double factor = 1024;
  if (unit == "MiB") factor = 1048576;
  if (unit == "GiB") factor = 1073741824;
  const double bytes = value * factor;
  if (!(bytes < static_cast<double>(UINT_MAX))) return bytes > 0 ? UINT_MAX : 0;
  return static_cast<unsigned int>(bytes);
}

}  // namespace

HelperLine parseHelperLine(std::string_view line) {
  static const std::regex progressPattern(
      R"(\[#\w+ [\w\.]+/[\w\.]+\((\d+)\%\) \w+:\d+ DL:([\d\.]+)(\w+) ETA:\w+\])", std::regex::ECMAScript);
  static const std::regex completionPattern(R"(\(OK\):download completed\.)", std::regex::ECMAScript);

  HelperLine result;
  if (line.size() > kLongestSearchedLine) return result;
  std::match_results<std::string_view::const_iterator> match;
  if (std::regex_search(line.begin(), line.end(), match, progressPattern)) {
    result.progress = HelperProgress{readPercent(match[1].str()), readSpeed(match[2].str(), match[3].str())};
  } else if (std::regex_search(line.begin(), line.end(), completionPattern)) {
    result.completed = true;
  }
  return result;
}

}  // namespace tl
