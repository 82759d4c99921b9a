#pragma once
// The product's desktop side of the window: the native methods and start-up steps of DesktopActions carried out
// by desktop/ (start at log-on, shortcuts, launching the platform, the custom game) for the process's install
// manager.
//
// Threads: UI thread only, as DesktopActions.
#include "app/desktop_actions.h"

namespace tl {

class InstallMan;

class InstalledDesktop : public DesktopActions {
 public:
  explicit InstalledDesktop(InstallMan& manager) : manager_(manager) {}

  bool isInstalled(const std::wstring& displayName, std::wstring& installFolder) override;
  bool lanuchPlatform(bool autostart, bool desktopShortcut, const std::wstring& displayName,
                      const std::wstring& installFolder) override;
  bool closeInstaller(bool desktopShortcut, const std::wstring& displayName,
                      const std::wstring& installFolder) override;
  void createCustomShortcut(const std::wstring& installFolder) override;
  void ApplyCustomGameToPage(CMainWnd& window) override;
  void CheckExistingInstallation(CMainWnd& window) override;

 private:
  InstallMan& manager_;
};

}  // namespace tl
