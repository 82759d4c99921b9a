#pragma once
// The two start-up steps of the main window that belong to desktop integration: handing the custom game to the
// page, and starting an installed platform instead of installing again. Both run once on the user-interface
// thread, after the first page is loaded and before the message loop.
#include "desktop/window_host.h"

namespace tl {
class InstallMan;
}

namespace tl::desktop {

// Looks the custom game up, tells the page its language ("zh" for the "edu" environment, else "en") and, when
// the game has a logo, hands the page the logo address and the game's name.
void ApplyCustomGameToPage(WindowHost& window, InstallMan& manager);

// When this build's product is installed and its launcher starts, writes the product's desktop shortcut and the
// custom game's, tells the page (showNoticeMessage) and ends the installer with exit code 0 without showing
// it. Otherwise shows the installer window.
void CheckExistingInstallation(WindowHost& window, InstallMan& manager);

}  // namespace tl::desktop
