#include "uiengine/script_assets.h"

#include "tl_sciter_module.h"
#include "tl_boot_script.h"

namespace tl::ui {
namespace {

std::string_view text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view sciterModuleScript() { return text(embedded::tl_sciter_module()); }
std::string_view bootScript() { return text(embedded::tl_boot_script()); }

}  // namespace tl::ui
