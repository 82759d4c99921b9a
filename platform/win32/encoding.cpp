#include "platform/encoding.h"

#include <windows.h>

#include <climits>

namespace tl::platform {
namespace {

constexpr UINT kGbk = 936;
constexpr wchar_t kReplacement = 0xFFFD;

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Lone surrogates are no characters: they become U+FFFD before any conversion, so every code page sees the
// same text and none of them has to guess.
std::wstring wellFormed(std::wstring_view text) {
  std::wstring out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (isHighSurrogate(out[i]) && i + 1 < out.size() && isLowSurrogate(out[i + 1])) {
      ++i;
    } else if (isHighSurrogate(out[i]) || isLowSurrogate(out[i])) {
      out[i] = kReplacement;
    }
  }
  return out;
}

// Without MB_ERR_INVALID_CHARS undecodable bytes become U+FFFD (UTF-8) or the code page's default character.
std::wstring widen(UINT codePage, std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring(text.size(), kReplacement);
  std::wstring out(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), size, out.data(), length);
  return out;
}

// A character beyond the basic plane is one character: in a code page that cannot hold it, one "?" (the
// conversion alone would put one for each of its two UTF-16 units).
std::wstring withoutSupplementary(std::wstring text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      out.push_back(L'?');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string narrow(UINT codePage, std::wstring_view text) {
  constexpr UINT kGb18030 = 54936;
  const UINT page = codePage == CP_ACP ? ::GetACP() : codePage;
  // These two hold every character and take neither flags nor a default character.
  const bool holdsEverything = page == CP_UTF8 || page == kGb18030;
  const std::wstring clean = holdsEverything ? wellFormed(text) : withoutSupplementary(wellFormed(text));
  if (clean.empty() || clean.size() > INT_MAX) return {};
  const int size = static_cast<int>(clean.size());
  // The others put "?" for what they cannot hold, never a "best fit" look-alike (which could turn a harmless
  // character into a separator).
  const DWORD flags = holdsEverything ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = holdsEverything ? nullptr : "?";
  const int length = ::WideCharToMultiByte(page, flags, clean.data(), size, nullptr, 0, fallback, nullptr);
  if (length <= 0) return std::string(clean.size(), '?');
  std::string out(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(page, flags, clean.data(), size, out.data(), length, fallback, nullptr);
  return out;
}

}  // namespace

std::string toUtf8(std::wstring_view text) { return narrow(CP_UTF8, text); }
std::wstring fromUtf8(std::string_view text) { return widen(CP_UTF8, text); }

unsigned ansiCodePage() { return ::GetACP(); }
std::string toAnsi(std::wstring_view text) { return narrow(CP_ACP, text); }
std::wstring fromAnsi(std::string_view text) { return widen(CP_ACP, text); }

std::string toGbk(std::wstring_view text) { return narrow(kGbk, text); }
std::wstring fromGbk(std::string_view text) { return widen(kGbk, text); }

std::u16string toUtf16(std::wstring_view text) {
  const std::wstring clean = wellFormed(text);
  return std::u16string(clean.begin(), clean.end());
}

std::wstring fromUtf16(std::u16string_view text) {
  return wellFormed(std::wstring(text.begin(), text.end()));
}

}  // namespace tl::platform
