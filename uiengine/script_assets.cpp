/*
 * Hands out the engine's scripts and folder-picker page, embedded as bytes at build time, as text
 * views.
 */
#include "uiengine/script_assets.h"

#include "tl_sciter_module.h"
#include "tl_boot_script.h"
#include "tl_folder_picker_page.h"
#include "tl_folder_picker_script.h"

namespace tl::ui {
namespace {

// Nothing is copied: the view points into the embedded bytes.
std::string_view text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view sciterModuleScript() { return text(embedded::tl_sciter_module()); }
std::string_view bootScript() { return text(embedded::tl_boot_script()); }
std::string_view folderPickerPage() { return text(embedded::tl_folder_picker_page()); }
std::string_view folderPickerScript() { return text(embedded::tl_folder_picker_script()); }

}  // namespace tl::ui
