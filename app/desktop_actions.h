#pragma once
// The desktop side of the window: the native methods that reach the installed platform, shortcuts and the
// custom game, and the two start-up steps. One operation per method or step; the defaults do nothing (an
// installer with no desktop integration), except that the installed-state step then shows the window.
//
// Threads: UI thread only.
#include <string>

namespace tl {

class CMainWnd;

class DesktopActions {
 public:
  virtual ~DesktopActions() = default;

  // isInstalled(displayName): when the product is installed, sets installFolder to its folder and answers true;
  // otherwise leaves installFolder unchanged.
  virtual bool isInstalled(const std::wstring& displayName, std::wstring& installFolder);
  // lanuchPlatform(autostart, desktopShortcut, displayName) for the installation in installFolder.
  virtual bool lanuchPlatform(bool autostart, bool desktopShortcut, const std::wstring& displayName,
                              const std::wstring& installFolder);
  // closeInstaller(desktopShortcut, displayName): the shortcut step on closing after a finished installation.
  virtual bool closeInstaller(bool desktopShortcut, const std::wstring& displayName,
                              const std::wstring& installFolder);
  // createCustomShortcut(): the custom game's shortcut for the installation in installFolder.
  virtual void createCustomShortcut(const std::wstring& installFolder);

  // Start-up, after the first page is loading: the custom-game step (may call page functions) ...
  virtual void ApplyCustomGameToPage(CMainWnd& window);
  // ... then the installed-state step, which either shows the window or hands over to an installed platform.
  virtual void CheckExistingInstallation(CMainWnd& window);
};

}  // namespace tl
