/*
 * Default desktop behaviour: each native method answers without acting, and the installed-state
 * step only calls Show(false) on the window.
 */
#include "app/desktop_actions.h"

#include "app/main_wnd.h"

namespace tl {

// installFolder is left unchanged.
bool DesktopActions::isInstalled(const std::wstring&, std::wstring&) { return false; }
bool DesktopActions::lanuchPlatform(bool, bool, const std::wstring&, const std::wstring&) { return true; }
bool DesktopActions::closeInstaller(bool, const std::wstring&, const std::wstring&) { return true; }
void DesktopActions::createCustomShortcut(const std::wstring&) {}
void DesktopActions::ApplyCustomGameToPage(CMainWnd&) {}
void DesktopActions::CheckExistingInstallation(CMainWnd& window) { window.Show(false); }

}  // namespace tl
