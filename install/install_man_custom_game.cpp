// The install manager's custom-game side.
#include "install/install_man.h"

namespace tl {

void InstallMan::CreateCustomGameShortcut(const std::wstring&) {}  // placeholder until custom games land

}  // namespace tl
