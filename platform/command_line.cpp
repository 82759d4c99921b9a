/*
 * Converts between a Windows command line and its list of arguments, in both directions. Splitting
 * walks the text with a shared position: argument 0 is read first by its own rule, then each later
 * argument by the escape rules, with blanks skipped between them. Joining is the inverse: each
 * piece is quoted only when needed so that splitting the result gives the same list back. Argument
 * 0 uses different rules both ways, so it always goes through the program-name helpers and never
 * the general ones.
 */
#include "platform/command_line.h"

namespace tl::platform {
namespace {

// Only space and tab separate arguments; a newline or other whitespace stays inside the argument.
bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Takes the position by reference so the caller continues from the first non-blank character.
void skipBlanks(std::wstring_view text, size_t& pos) {
  while (pos < text.size() && isBlank(text[pos])) ++pos;
}

// Argument 0 is a file name: quotes only group, backslashes are literal.
std::wstring parseProgramName(std::wstring_view text, size_t& pos) {
  std::wstring out;
  bool quoted = false;
  // Stops at the blank itself and leaves pos on it for the caller to skip.
  for (; pos < text.size(); ++pos) {
    const wchar_t c = text[pos];
    if (c == L'"') {
      quoted = !quoted;
    } else if (!quoted && isBlank(c)) {
      break;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::wstring parseArgument(std::wstring_view text, size_t& pos) {
  std::wstring out;
  bool quoted = false;
  // Backslashes are only counted here, because whether they are literal depends on the character
  // that follows them.
  size_t backslashes = 0;
  for (; pos < text.size(); ++pos) {
    const wchar_t c = text[pos];
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Example: three backslashes then a quote give one backslash and a literal quote; two
      // backslashes then a quote give one backslash and a quote toggle.
      out.append(backslashes / 2, L'\\');
      if (backslashes % 2 == 1) {
        out.push_back(L'"');
      } else if (quoted && pos + 1 < text.size() && text[pos + 1] == L'"') {
        out.push_back(L'"');
        ++pos;
      } else {
        quoted = !quoted;
      }
      backslashes = 0;
      continue;
    }
    // Backslashes not followed by a quote are kept exactly as counted.
    out.append(backslashes, L'\\');
    backslashes = 0;
    if (!quoted && isBlank(c)) break;
    out.push_back(c);
  }
  // Backslashes at the very end of the text are literal, so "trailing\" keeps its one backslash.
  out.append(backslashes, L'\\');
  return out;
}

// A text of blanks only yields no arguments at all.
void parseArguments(std::wstring_view text, size_t pos, std::vector<std::wstring>& out) {
  skipBlanks(text, pos);
  while (pos < text.size()) {
    out.push_back(parseArgument(text, pos));
    skipBlanks(text, pos);
  }
}

std::wstring quoteProgramName(std::wstring_view program) {
  // A file name cannot hold a quote, and argument 0 has no way to escape one: quotes are dropped.
  std::wstring bare;
  for (wchar_t c : program) {
    if (c != L'"') bare.push_back(c);
  }
  // An empty name is quoted so that it still reads back as an empty argument 0.
  if (!bare.empty() && bare.find_first_of(L" \t") == std::wstring::npos) return bare;
  return L"\"" + bare + L"\"";
}

}  // namespace

std::vector<std::wstring> splitCommandLine(std::wstring_view commandLine) {
  std::vector<std::wstring> out;
  // An empty line gives no arguments, rather than one empty program name.
  if (commandLine.empty()) return out;
  size_t pos = 0;
  // No blanks are skipped first, so a line that starts with a blank gives an empty argument 0.
  out.push_back(parseProgramName(commandLine, pos));
  parseArguments(commandLine, pos, out);
  return out;
}

std::vector<std::wstring> splitArguments(std::wstring_view parameters) {
  std::vector<std::wstring> out;
  parseArguments(parameters, 0, out);
  return out;
}

std::wstring quoteArgument(std::wstring_view argument) {
  // Without a blank or a quote, backslashes are read back literally, so the text needs no change.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Example: a\"b becomes "a\\\"b"; the one backslash is doubled and a third one escapes the
      // quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote must be doubled so they do not escape it.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring joinArguments(const std::vector<std::wstring>& arguments) {
  std::wstring out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out.push_back(L' ');
    out += quoteArgument(arguments[i]);
  }
  return out;
}

std::wstring joinCommandLine(const std::vector<std::wstring>& arguments) {
  if (arguments.empty()) return {};
  // Argument 0 is read back without backslash escapes, so doubling its backslashes as
  // quoteArgument does would change it.
  std::wstring out = quoteProgramName(arguments.front());
  for (size_t i = 1; i < arguments.size(); ++i) {
    out.push_back(L' ');
    out += quoteArgument(arguments[i]);
  }
  return out;
}

}  // namespace tl::platform
