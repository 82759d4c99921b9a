/*
 * Turns the process's argument list into a CommandLineChoice. It classifies each argument after
 * the program path in one pass, and the first rule that matches decides. The environment name
 * falls back to "prod" unless a name was set or a counted URL argument was seen.
 * parseProcessCommandLine passes the platform layer's split arguments and its file check to the
 * same parser, so tests can drive parseCommandLineChoice with their own list and existence
 * predicate.
 */
#include "config/command_line_choice.h"

#include "platform/command_line.h"
#include "platform/encoding.h"
#include "platform/files.h"

namespace tl {
namespace {

// Folds only ASCII capitals, so lowerWord must already be lower case: "DoMeStIc" matches
// "domestic", but any non-ASCII character is compared as it stands.
bool equalsAsciiIgnoringCase(const std::wstring& text, std::wstring_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

}  // namespace

CommandLineChoice parseCommandLineChoice(const std::vector<std::wstring>& arguments, bool wantManifest,
                                         const std::function<bool(const std::wstring&)>& pathExists) {
  CommandLineChoice choice;
  // Zero or one element means nothing follows the program path, so the default applies at once. An
  // empty list with no program path also gives "prod", and pathExists is never called.
  if (arguments.size() < 2) {
    choice.environmentName = "prod";
    return choice;
  }
  bool nameSet = false;
  bool urlSeen = false;
  // Starts at 1 to skip the program path.
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    // The prefix test is case-sensitive: "httpx" counts as a URL, while "HTTPX" falls through and
    // can become a name.
    if (argument.starts_with(L"http")) {
      if (!wantManifest) urlSeen = true;
    } else if (equalsAsciiIgnoringCase(argument, L"domestic")) {
      choice.domestic = true;
    } else if (pathExists && pathExists(argument)) {
      choice.existingPaths.push_back(argument);
    } else if (platform::toUtf16(argument).size() < 10) {
      // Environment names are narrowed as the Simplified Chinese locale does.
      choice.environmentName = platform::toGbk(argument);
      nameSet = true;
    }
  }
  // A URL without any name leaves environmentName empty; a name anywhere in the list, before or
  // after the URL, sets it.
  if (!nameSet && !urlSeen) choice.environmentName = "prod";
  return choice;
}

CommandLineChoice parseProcessCommandLine(bool wantManifest) {
  return parseCommandLineChoice(platform::processArguments(), wantManifest,
                                [](const std::wstring& path) { return platform::fileExists(path); });
}

}  // namespace tl
