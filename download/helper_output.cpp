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

constexpr char kEscape = '\x1b';

bool inRange(char c, int low, int high) {
  const int value = static_cast<unsigned char>(c);
  return value >= low && value <= high;
}

// Where the escape sequence starting at line[start] (an ESC) ends: the index just past it.
std::size_t endOfSequence(std::string_view line, std::size_t start) {
  std::size_t i = start + 1;
  if (i >= line.size()) return i;
  const char kind = line[i++];
  if (kind == '[') {  // CSI: parameters, intermediates, one final byte
    while (i < line.size() && inRange(line[i], 0x30, 0x3F)) ++i;
    while (i < line.size() && inRange(line[i], 0x20, 0x2F)) ++i;
    // A byte that cannot end the sequence cuts it short and stays as text.
    return i < line.size() && inRange(line[i], 0x40, 0x7E) ? i + 1 : i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {  // strings up to BEL or ST
    for (; i < line.size(); ++i) {
      if (line[i] == '\a') return i + 1;
      if (line[i] == kEscape && i + 1 < line.size() && line[i + 1] == '\\') return i + 2;
    }
    return i;
  }
  // The short forms: intermediates, then one final byte ("ESC ( B", "ESC 7", "ESC c").
  --i;
  while (i < line.size() && inRange(line[i], 0x20, 0x2F)) ++i;
  return i < line.size() && inRange(line[i], 0x30, 0x7E) ? i + 1 : i;
}

}  // namespace

std::string stripTerminalSequences(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t escape = line.find(kEscape, i);
    out.append(line.substr(i, escape == std::string_view::npos ? std::string_view::npos : escape - i));
    if (escape == std::string_view::npos) break;
    i = endOfSequence(line, escape);
  }
  return out;
}

HelperLine parseHelperLine(std::string_view rawLine) {
  static const std::regex progressPattern(
      R"(\[#\w+ [\w\.]+/[\w\.]+\((\d+)\%\) \w+:\d+ DL:([\d\.]+)(\w+) ETA:\w+\])", std::regex::ECMAScript);
  static const std::regex completionPattern(R"(\(OK\):download completed\.)", std::regex::ECMAScript);

  // On a terminal the helper colours parts of its summary.
  std::string plain;
  std::string_view line = rawLine;
  if (rawLine.find(kEscape) != std::string_view::npos) {
    plain = stripTerminalSequences(rawLine);
    line = plain;
  }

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
