#include "desktop/shortcuts.h"

namespace tl::desktop {

bool CreateShellShortcut(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                         const std::wstring&) {
  return false;  // placeholder until shell links are written
}

std::wstring GetCommonDesktopFolder() { return {}; }

}  // namespace tl::desktop
