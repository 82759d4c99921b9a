/*
 * Writes Windows shell links. encodeShellLink lays out the binary format in memory with the
 * little-endian Bytes writer, and saveShellLink checks the link path, then encodes the link and
 * stores it on the host. The header's flag word announces which optional parts follow, and each
 * part is written only under the same condition that sets its flag, in ascending flag-bit order.
 * LinkInfo is built only for targets on a drive letter, and a relative path is added only when the
 * target and the link folder share that drive.
 */
#include "platform/emulated/shell_link_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cwctype>
#include <filesystem>
#include <vector>

#include "platform/drives.h"
#include "platform/encoding.h"
#include "platform/winpath.h"

namespace tl::platform {
namespace {

// Header flags and sizes of the shell-link format.
constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kHasRelativePath = 0x8;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kLinkInfoHeaderWithUnicode = 0x24;
// CLSID_ShellLink {00021401-0000-0000-C000-000000000046} as stored.
constexpr unsigned char kShellLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Appends each integer least significant byte first, truncated to the given width.
class Bytes {
 public:
  void u8(uint32_t v) { raw(v, 1); }
  void u16(uint32_t v) { raw(v, 2); }
  void u32(uint32_t v) { raw(v, 4); }
  void u64(uint64_t v) { raw(v, 8); }
  void bytes(const void* data, size_t size) { out_.append(static_cast<const char*>(data), size); }
  void text(const std::string& s) { out_ += s; }
  void utf16(const std::u16string& s) {
    for (char16_t c : s) u16(c);
  }
  size_t size() const { return out_.size(); }
  std::string take() { return std::move(out_); }

 private:
  void raw(uint64_t v, int count) {
    for (int i = 0; i < count; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

bool sameText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

std::vector<std::wstring> componentsAfterRoot(std::wstring_view path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  // Skips the root, such as C:\, and splits on every character winpath::isSeparator accepts,
  // dropping empty parts.
  for (wchar_t c : path.substr(winpath::rootPath(path).size())) {
    if (winpath::isSeparator(c)) {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool isDrivePath(std::wstring_view path) {
  return winpath::isAbsolute(path) && winpath::rootName(path).size() == 2;
}

// The target as the shell's relative-path step writes it (".\x", "..\..\x"); empty when there is none.
std::wstring relativePath(std::wstring_view target, std::wstring_view linkFolder) {
  if (!isDrivePath(target) || !isDrivePath(linkFolder) ||
      !sameText(winpath::rootName(target), winpath::rootName(linkFolder))) {
    return {};
  }
  const auto to = componentsAfterRoot(target);
  const auto from = componentsAfterRoot(linkFolder);
  size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && sameText(from[common], to[common])) ++common;
  std::wstring out;
  if (common == from.size()) out = L".";
  for (size_t i = common; i < from.size(); ++i) out += out.empty() ? L".." : L"\\..";
  for (size_t i = common; i < to.size(); ++i) out += L"\\" + to[i];
  return out;
}

void stringData(Bytes& out, const std::wstring& text) {
  const std::u16string units = toUtf16(text);
  // The count is in UTF-16 units, and no terminator follows the text.
  out.u16(static_cast<uint32_t>(units.size()));
  out.utf16(units);
}

// Only the serial number tells volumes apart here; keep it stable per drive letter.
uint32_t volumeSerial(wchar_t letter) { return 0x7E5A0000u | static_cast<uint32_t>(std::towupper(letter)); }

void linkInfo(Bytes& out, const std::wstring& target) {
  const std::string ansiPath = toAnsi(target);
  const std::u16string unicodePath = toUtf16(target);
  constexpr uint32_t volumeIdSize = 0x10 + 1;  // header and an empty ANSI label
  const uint32_t volumeIdOffset = kLinkInfoHeaderWithUnicode;
  // For a four-character target such as C:\x, the offsets come to 0x24, 53, 58, 59 and 69, and
  // total is 71, which matches the bytes written below.
  const uint32_t localBasePathOffset = volumeIdOffset + volumeIdSize;
  const uint32_t commonPathSuffixOffset = localBasePathOffset + static_cast<uint32_t>(ansiPath.size()) + 1;
  const uint32_t localBasePathUnicodeOffset = commonPathSuffixOffset + 1;
  const uint32_t commonPathSuffixUnicodeOffset =
      localBasePathUnicodeOffset + 2 * (static_cast<uint32_t>(unicodePath.size()) + 1);
  const uint32_t total = commonPathSuffixUnicodeOffset + 2;

  out.u32(total);
  out.u32(kLinkInfoHeaderWithUnicode);
  out.u32(kVolumeIdAndLocalBasePath);
  out.u32(volumeIdOffset);
  out.u32(localBasePathOffset);
  out.u32(0);  // no network location
  out.u32(commonPathSuffixOffset);
  out.u32(localBasePathUnicodeOffset);
  out.u32(commonPathSuffixUnicodeOffset);
  // VolumeID: size, drive type, serial number, label offset, label.
  out.u32(volumeIdSize);
  out.u32(kDriveFixed);
  // target[0] is taken as the drive letter; this holds because only drive paths reach this
  // function.
  out.u32(volumeSerial(target[0]));
  out.u32(0x10);
  out.u8(0);  // empty label
  // Each base path ends with a terminator and is followed by an empty suffix, which is the layout
  // the offsets above assume.
  out.text(ansiPath);
  out.u8(0);
  out.u8(0);  // empty common path suffix
  out.utf16(unicodePath);
  out.u16(0);
  out.u16(0);  // empty Unicode common path suffix
}

}  // namespace

std::string encodeShellLink(const ShellLinkRequest& request, std::wstring_view linkFolder) {
  const bool withLinkInfo = isDrivePath(request.target);
  const std::wstring relative = relativePath(request.target, linkFolder);
  // The Unicode flag is always set, so every string written below is UTF-16.
  uint32_t flags = kIsUnicode;
  if (withLinkInfo) flags |= kHasLinkInfo;
  if (!request.description.empty()) flags |= kHasName;
  if (!relative.empty()) flags |= kHasRelativePath;
  if (!request.arguments.empty()) flags |= kHasArguments;
  if (!request.iconPath.empty()) flags |= kHasIconLocation;

  Bytes out;
  // The fixed header fields that follow add up to exactly kHeaderSize bytes.
  out.u32(kHeaderSize);
  out.bytes(kShellLinkClsid, sizeof kShellLinkClsid);
  out.u32(flags);
  out.u32(kFileAttributeArchive);
  out.u64(0);  // creation, access and write times of the target: unknown
  out.u64(0);
  out.u64(0);
  out.u32(0);  // target size
  // A negative icon index is stored in its two's-complement form by the unsigned cast.
  out.u32(static_cast<uint32_t>(request.iconIndex));
  out.u32(kShowNormal);
  out.u16(0);  // no hot key
  out.u16(0);  // reserved
  out.u32(0);
  out.u32(0);
  if (withLinkInfo) linkInfo(out, request.target);
  if (!request.description.empty()) stringData(out, request.description);
  if (!relative.empty()) stringData(out, relative);
  if (!request.arguments.empty()) stringData(out, request.arguments);
  if (!request.iconPath.empty()) stringData(out, request.iconPath);
  out.u32(0);  // terminal block: no extra data
  return out.take();
}

bool saveShellLink(const ShellLinkRequest& request, std::wstring_view linkPath) {
  if (request.target.empty() || linkPath.empty()) return false;
  const std::wstring name = winpath::fileName(linkPath);
  if (name.empty()) return false;
  // Control characters and the listed reserved characters make the name unusable, so the link is
  // refused before anything is written.
  for (wchar_t c : name) {
    if (c < 0x20 || std::wstring_view(L":*?\"<>|").find(c) != std::wstring_view::npos) return false;
  }
  const auto host = toHostPath(linkPath);
  if (!host) return false;
  std::error_code error;
  // The parent folder must already exist, and the link path itself must not be a folder.
  if (!std::filesystem::is_directory(host->parent_path(), error)) return false;
  if (std::filesystem::is_directory(*host, error)) return false;

  const std::string bytes = encodeShellLink(request, winpath::parentFolder(linkPath));
  // Writing to a side file and then renaming it over the link means a failed write never leaves a
  // partly written link in place.
  const std::string temporary = host->string() + ".tmp-link";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A zero or failed write ends the loop so it cannot spin, and the short count then fails the
    // completeness check.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // fsync runs before rename so that the new link's contents are on disk before it replaces the
  // name.
  const bool complete = written == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!complete || ::rename(temporary.c_str(), host->c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tl::platform
