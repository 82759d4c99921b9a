/*
 * Answers the picker page's JSON requests: handleFolderRequest checks the op and folder text,
 * normalises the folder, asks the FolderSource for roots, children or a new folder, and shapes
 * folder lists through listing. The platform-backed source converts between UTF-16 and the
 * platform's wide paths. folderUrl gives the file URL sent with each listing, percent-encoding the
 * path's UTF-8 bytes.
 */
#include "uiengine/folder_picker.h"

#include <cctype>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "platform/winpath.h"
#include "uiengine/utf16.h"

namespace tl::ui {
namespace {

class PlatformFolderSource : public FolderSource {
 public:
  std::vector<std::u16string> roots() override {
    std::vector<std::u16string> out;
    for (const auto& root : platform::driveRoots()) out.push_back(platform::toUtf16(root));
    return out;
  }
  std::optional<std::vector<std::u16string>> children(std::u16string_view folder) override {
    const auto names = platform::subfolderNames(platform::fromUtf16(folder));
    if (!names) return std::nullopt;
    std::vector<std::u16string> out;
    for (const auto& name : *names) out.push_back(platform::toUtf16(name));
    return out;
  }
  bool createChild(std::u16string_view folder, std::u16string_view name) override {
    const std::wstring path = platform::winpath::join(platform::fromUtf16(folder), platform::fromUtf16(name));
    // An existing file or folder of that name is refused; after creating, isDirectory confirms
    // that a folder is what now stands there.
    if (platform::fileExists(path)) return false;
    return platform::createDirectories(path) && platform::isDirectory(path);
  }
};

std::u16string joinFolder(std::u16string_view folder, std::u16string_view name) {
  std::u16string out(folder);
  // A backslash is added unless the folder already ends in a separator; an empty folder gives the
  // name alone.
  if (!out.empty() && out.back() != u'\\' && out.back() != u'/') out.push_back(u'\\');
  out += name;
  return out;
}

// "D:/Games" style text as the picker shows it: backslashes, a root always ending in one.
std::u16string normalFolder(std::u16string_view folder) {
  std::u16string out(folder);
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  while (out.size() > 3 && out.back() == u'\\') out.pop_back();
  if (out.size() == 2 && out[1] == u':') out.push_back(u'\\');
  return out;
}

bool isDriveFolder(std::u16string_view folder) {
  // Checks only the "X:\" prefix with an ASCII letter; whether the drive or folder exists is left
  // to the source.
  return folder.size() >= 3 && folder[1] == u':' && folder[2] == u'\\' &&
         ((folder[0] >= u'A' && folder[0] <= u'Z') || (folder[0] >= u'a' && folder[0] <= u'z'));
}

std::u16string parentOf(std::u16string_view folder) {
  // After normalFolder, three characters can only be a root such as "D:\"; the empty answer stands
  // for the list of drives.
  if (folder.size() <= 3) return {};  // a drive root: its parent is the list of drives
  const std::wstring parent = platform::winpath::parentFolder(platform::fromUtf16(folder));
  return platform::toUtf16(parent);
}

nlohmann::json listing(const std::u16string& folder, const std::vector<std::u16string>& names, bool drives) {
  nlohmann::json folders = nlohmann::json::array();
  for (const auto& name : names)
    folders.push_back({{"name", utf16ToUtf8(name)}, {"path", utf16ToUtf8(drives ? name : joinFolder(folder, name))}});
  nlohmann::json out = {{"folder", utf16ToUtf8(folder)}, {"folders", folders}};
  if (drives) {
    out["parent"] = nullptr;
  } else {
    // The roots listing gets no url, and its parent is null rather than the empty string used for
    // a drive root.
    out["parent"] = utf16ToUtf8(parentOf(folder));
    out["url"] = utf16ToUtf8(folderUrl(folder));
  }
  return out;
}

nlohmann::json failure(const char* text) { return {{"error", text}}; }

std::optional<std::u16string> textMember(const nlohmann::json& request, const char* key) {
  const auto it = request.find(key);
  // A missing or non-string member gives nothing, so {"op":5} is a bad request.
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return utf8ToUtf16(it->get<std::string>());
}

}  // namespace

std::shared_ptr<FolderSource> platformFolderSource() { return std::make_shared<PlatformFolderSource>(); }

std::u16string folderUrl(std::u16string_view windowsPath) {
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string out = u"file://";
  // Works on UTF-8 bytes, so each byte of a non-ASCII character becomes its own %XX escape.
  for (char c : utf16ToUtf8(windowsPath)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '/') {
      out.push_back(u'/');
    } else if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == ':') {
      out.push_back(static_cast<char16_t>(byte));
    } else if (byte == '%') {
      out += u"%2525";  // decodeURI leaves "%25", unescape turns it into "%"
    } else {
      out.push_back(u'%');
      // High nibble first: a space (0x20) becomes "%20" and "#" (0x23) becomes "%23".
      out.push_back(static_cast<char16_t>(kHex[byte >> 4]));
      out.push_back(static_cast<char16_t>(kHex[byte & 0xF]));
    }
  }
  return out;
}

bool isCreatableFolderName(std::u16string_view name) {
  // The 255 limit counts UTF-16 code units, not characters.
  if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
  if (name.back() == u' ' || name.back() == u'.') return false;
  for (char16_t c : name) {
    // Control characters (tab included) and the characters listed here are refused wherever they
    // appear.
    if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
  }
  return true;
}

nlohmann::json handleFolderRequest(FolderSource& source, const nlohmann::json& request) {
  if (!request.is_object()) return failure("bad request");
  const auto op = textMember(request, "op");
  if (!op) return failure("bad request");
  // Roots need no folder member and skip every folder check below.
  if (*op == u"roots") return listing(u"", source.roots(), true);

  const auto folderText = textMember(request, "folder");
  if (!folderText) return failure("bad request");
  const std::u16string folder = normalFolder(*folderText);
  // Text that is not under a drive letter, such as "relative", is refused before the source is
  // asked.
  if (!isDriveFolder(folder)) return failure("not a folder of a drive");

  if (*op == u"list") {
    const auto names = source.children(folder);
    if (!names) return failure("this folder cannot be read");
    return listing(folder, *names, false);
  }
  if (*op == u"create") {
    const auto name = textMember(request, "name");
    // The name is checked before createChild, as that interface expects.
    if (!name || !isCreatableFolderName(*name)) return failure("this name cannot be used for a folder");
    if (!source.createChild(folder, *name)) return failure("the folder could not be created");
    return {{"created", utf16ToUtf8(joinFolder(folder, *name))}};
  }
  return failure("bad request");
}

}  // namespace tl::ui
