#pragma once
// The folder picker behind Window.this.selectFolder(): an in-page modal of the engine that lists the machine's
// drives and folders, can create a folder, and answers with a "file://" URL. The page side is
// script/folder_picker.{htm,js}; this is the host side it asks, through the window's server.
//
// Threads: the window calls handleFolderRequest (and so the source) on the UI thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tl::ui {

// What the picker may see and change. Paths are Windows paths ("D:\Games").
class FolderSource {
 public:
  virtual ~FolderSource() = default;
  virtual std::vector<std::u16string> roots() = 0;  // "C:\", "D:\", ...
  // Folder names directly inside `folder`; nothing when it cannot be read.
  virtual std::optional<std::vector<std::u16string>> children(std::u16string_view folder) = 0;
  // Creates `folder`\`name` (the name is already checked); false when it could not be created.
  [[nodiscard]] virtual bool createChild(std::u16string_view folder, std::u16string_view name) = 0;
};

// The machine's drives and folders through the platform layer.
std::shared_ptr<FolderSource> platformFolderSource();

// The URL the page receives for a chosen folder: "file://D:/Games". The page drops "file://", decodes the rest
// with decodeURI and then unescape; the encoding survives both ("%" itself is encoded twice).
std::u16string folderUrl(std::u16string_view windowsPath);

// Whether `name` may be created as one folder inside another: not empty, no separators or characters Windows
// refuses in names, not "." or "..", no trailing space or dot.
bool isCreatableFolderName(std::u16string_view name);

// One request of the picker page:
//   {"op":"roots"}                          -> {"folder":"","parent":null,"folders":[{"name","path"}...]}
//   {"op":"list","folder":F}                -> {"folder":F,"parent":P or "","url":U,"folders":[...]}
//   {"op":"create","folder":F,"name":N}     -> {"created":F\N}
// Anything it cannot do answers {"error": text}.
nlohmann::json handleFolderRequest(FolderSource& source, const nlohmann::json& request);

}  // namespace tl::ui
