/*
 * Converts wide text to and from UTF-8, UTF-16, the prefix's ANSI code page and GBK. UTF-8 and
 * UTF-16 are coded by hand. Wide input is walked as code points, with surrogate pairs joined and
 * any invalid element replaced by U+FFFD, or by '?' when narrowing. Other encodings go through
 * iconv descriptors cached per thread and keyed by target and source. When narrowing, each code
 * point is converted on its own, so one unmappable character becomes one '?'. The ANSI encoding is
 * named from the number in the prefix's codepage file, falling back to the default code page's
 * name when iconv does not know it.
 */
#include "platform/encoding.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <map>
#include <memory>
#include <string>

#include "platform/prefix.h"

namespace tl::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr unsigned kDefaultCodePage = 936;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Wide text from code written for Windows may carry UTF-16 surrogate pairs as two elements; a pair is one
// character, a lone surrogate or a value outside Unicode is not a character at all (invalid = true).
struct CodePoint {
  char32_t value;
  bool invalid;
};

template <typename Visit>
void forEachCodePoint(std::wstring_view text, Visit visit) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast through uint32_t turns a negative wchar_t into a value above 0x10FFFF, which is
    // then marked invalid.
    const auto c = static_cast<char32_t>(static_cast<uint32_t>(text[i]));
    if (isHighSurrogate(c) && i + 1 < text.size()) {
      const auto next = static_cast<char32_t>(static_cast<uint32_t>(text[i + 1]));
      if (isLowSurrogate(next)) {
        // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
        // high half at the end, or one before a non-low element, falls through and is visited
        // alone as invalid.
        visit(CodePoint{0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00), false});
        ++i;
        continue;
      }
    }
    visit(CodePoint{c, isSurrogate(c) || c > 0x10FFFF});
  }
}

// Callers pass only valid scalar values or U+FFFD, so each value needs at most four bytes. For
// example, U+5B89 gives E5 AE 89.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at text[pos]. Ill-formed input consumes its maximal valid prefix (at least one byte)
// and yields U+FFFD, so overlong forms, encoded surrogates and truncated sequences each become one replacement.
char32_t decodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // C0, C1, F5–FF and stray continuation bytes have no valid sequence, so each is replaced as a
    // single byte.
    ++pos;
    return kReplacement;
  }
  ++pos;
  for (size_t i = 1; i < length; ++i) {
    if (pos >= text.size()) return kReplacement;
    const unsigned char next = byte(pos);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    // Only the second byte has narrowed bounds. A bad byte is not consumed, so it starts the next
    // sequence. For example, E0 80 AF fails at 80, leaving one U+FFFD for E0 and one each for 80
    // and AF.
    if (next < min || next > max) return kReplacement;
    value = (value << 6) | (next & 0x3F);
    ++pos;
  }
  return value;
}

// Code pages not listed become "CP" followed by the number, for example 1252 gives "CP1252".
std::string iconvNameFor(unsigned codePage) {
  switch (codePage) {
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 54936: return "GB18030";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
  }
}

// One converter per direction and encoding per thread: iconv descriptors are not thread-safe, and opening
// them for every short string would dominate the cost.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open returns (iconv_t)-1 on failure, so the destructor closes only a descriptor that was
  // opened.
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

Converter& converter(const std::string& to, const std::string& from) {
  // A failed open is cached too, so an unknown encoding is not retried on this thread. The
  // returned reference lives as long as the thread.
  thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<Converter>> cache;
  auto& slot = cache[{to, from}];
  if (!slot) slot = std::make_unique<Converter>(to.c_str(), from.c_str());
  return *slot;
}

bool encodingKnown(const std::string& name) { return converter(name, "WCHAR_T").valid(); }

std::string narrowTo(const std::string& encoding, std::wstring_view text) {
  if (encoding == "UTF-8") return toUtf8(text);
  Converter& conv = converter(encoding, "WCHAR_T");
  std::string out;
  if (!conv.valid()) {
    // Without a converter, ASCII passes through and everything else becomes '?'.
    for (wchar_t c : text) out.push_back(c >= 0 && c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  // Resets any shift state a cached descriptor kept from an earlier call on this thread.
  iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  char buffer[64];
  forEachCodePoint(text, [&](CodePoint cp) {
    if (cp.invalid) {
      out.push_back('?');
      return;
    }
    wchar_t in = static_cast<wchar_t>(cp.value);
    char* inPtr = reinterpret_cast<char*>(&in);
    size_t inLeft = sizeof in;
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // On failure the state is reset, so the next character converts from a clean state.
    if (iconv(conv.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
      out.push_back('?');
      return;
    }
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
  });
  // Stateful encodings may need a closing shift sequence.
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  iconv(conv.get(), nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, static_cast<size_t>(outPtr - buffer));
  return out;
}

std::wstring widenFrom(const std::string& encoding, std::string_view text) {
  if (encoding == "UTF-8") return fromUtf8(text);
  Converter& conv = converter("WCHAR_T", encoding);
  std::wstring out;
  if (!conv.valid()) {
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : kReplacement);
    return out;
  }
  iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  char* inPtr = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  wchar_t buffer[256];
  // Converts in chunks of 256 wide characters. E2BIG only means the chunk filled, so the loop goes
  // round again with an emptied buffer.
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof buffer;
    const size_t result = iconv(conv.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    // errno is saved before the append, which could change it.
    const int error = errno;
    out.append(buffer, static_cast<size_t>(reinterpret_cast<wchar_t*>(outPtr) - buffer));
    if (result != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    // EILSEQ: an undecodable byte; EINVAL: a sequence cut off at the end. Either way one byte is replaced and
    // decoding resumes after it, so a following ASCII byte is not swallowed.
    out.push_back(static_cast<wchar_t>(kReplacement));
    ++inPtr;
    --inLeft;
    iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string ansiEncoding() {
  const std::string name = iconvNameFor(ansiCodePage());
  if (name == "UTF-8" || encodingKnown(name)) return name;
  // The fallback is used when the configured page's name is unknown to iconv, for example 4242.
  return iconvNameFor(kDefaultCodePage);
}

}  // namespace

std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](CodePoint cp) { appendUtf8(out, cp.invalid ? kReplacement : cp.value); });
  return out;
}

std::wstring fromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) out.push_back(static_cast<wchar_t>(decodeUtf8(text, pos)));
  return out;
}

unsigned ansiCodePage() {
  std::ifstream in(prefixRoot() / "codepage");
  unsigned long value = 0;
  // A missing or unreadable file, a non-number, 0, or a value of 65536 or more gives the default.
  // "1252\n" reads as 1252.
  if (in >> value && value > 0 && value < 65536) return static_cast<unsigned>(value);
  return kDefaultCodePage;
}

std::string toAnsi(std::wstring_view text) { return narrowTo(ansiEncoding(), text); }
std::wstring fromAnsi(std::string_view text) { return widenFrom(ansiEncoding(), text); }

// GBK is fixed and does not depend on the prefix's code page.
std::string toGbk(std::wstring_view text) { return narrowTo("GBK", text); }
std::wstring fromGbk(std::string_view text) { return widenFrom("GBK", text); }

std::u16string toUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](CodePoint cp) {
    const char32_t c = cp.invalid ? kReplacement : cp.value;
    // For example, 0x1F600 splits into D83D and DE00. Invalid elements were already turned into
    // U+FFFD, which fits in one unit.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  });
  return out;
}

std::wstring fromUtf16(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // Only a high half followed by a low half is joined; any other surrogate becomes U+FFFD.
    if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(isSurrogate(c) ? kReplacement : c));
    }
  }
  return out;
}

}  // namespace tl::platform
