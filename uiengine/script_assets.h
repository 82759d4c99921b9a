#pragma once
// The engine's own scripts, built into the library.
#include <string_view>

namespace tl::ui {

// The "@sciter" module pages import.
std::string_view sciterModuleScript();
// Sends a freshly signed-in browser on to the first page.
std::string_view bootScript();
// The in-page folder picker (folder_picker.h).
std::string_view folderPickerPage();
std::string_view folderPickerScript();

}  // namespace tl::ui
