/*
 * Each DesktopActions step is handed to a desktop/ function through a MainWindowHost. Native
 * methods build the host without a window, so page calls, showing and quitting do nothing, and its
 * folder is a string of the caller's. The start-up steps wrap the real window and its
 * installFolder, so desktop code can call page functions and change that folder.
 */
#include "app/installed_desktop.h"

#include <cstdio>
#include <exception>

#include "app/main_wnd.h"
#include "app/window_messages.h"
#include "desktop/platform_launch.h"
#include "desktop/shortcuts.h"
#include "desktop/startup_steps.h"
#include "install/install_man.h"
#include "platform/encoding.h"

namespace tl {
namespace {

// desktop/'s view of the main window, or of a bare installation folder for the native methods.
class MainWindowHost : public desktop::WindowHost {
 public:
  // folder_ refers to the caller's string, so setInstallFolder writes straight through to it; the
  // host must not outlive that string.
  MainWindowHost(CMainWnd* window, std::wstring& folder) : window_(window), folder_(folder) {}

  void callPageFunction(const std::string& name, const std::vector<desktop::PageArgument>& arguments) override {
    if (!window_) return;
    std::vector<ui::Value> values;
    for (const auto& argument : arguments) {
      // The Symbol kind becomes a symbol value; every other kind becomes a string value of the
      // converted text.
      std::u16string text = platform::toUtf16(argument.text);
      values.push_back(argument.kind == desktop::PageArgument::Kind::Symbol ? ui::Value::symbol(std::move(text))
                                                                             : ui::Value(std::move(text)));
    }
    window_->CallPageFunction(name, std::move(values));
  }
  void showWindow() override {
    if (window_) window_->Show(false);
  }
  std::wstring installFolder() const override { return folder_; }
  void setInstallFolder(const std::wstring& folder) override { folder_ = folder; }
  void postQuit(int exitCode) override {
    // Lost only when the window is already gone, and then the loop has ended anyway.
    if (window_) static_cast<void>(window_->PostMessage(WM_QUIT, static_cast<std::uint32_t>(exitCode)));
  }

 private:
  CMainWnd* window_;
  std::wstring& folder_;
};

}  // namespace

bool InstalledDesktop::isInstalled(const std::wstring& displayName, std::wstring& installFolder) {
  // The caller's string is the host's folder, so a folder set through setInstallFolder reaches the
  // caller.
  MainWindowHost host(nullptr, installFolder);
  return desktop::isInstalled(host, displayName);
}

bool InstalledDesktop::lanuchPlatform(bool autostart, bool desktopShortcut, const std::wstring& displayName,
                                      const std::wstring& installFolder) {
  // A copy, since the parameter is const; any folder set during the launch is discarded.
  std::wstring folder = installFolder;
  MainWindowHost host(nullptr, folder);
  return desktop::lanuchPlatform(host, manager_.customGameId, autostart, desktopShortcut, displayName);
}

bool InstalledDesktop::closeInstaller(bool desktopShortcut, const std::wstring& displayName,
                                      const std::wstring& installFolder) {
  return desktop::closeInstaller(desktopShortcut, displayName, installFolder);
}

void InstalledDesktop::createCustomShortcut(const std::wstring& installFolder) {
  try {
    // Only std::exception is caught; anything else still propagates.
    manager_.CreateCustomGameShortcut(installFolder);
  } catch (const std::exception& error) {
    // Preparing the icon can fail on the file system; the page asked for a shortcut, not for an error.
    std::fprintf(stderr, "custom-game shortcut: %s\n", error.what());
  }
}

void InstalledDesktop::ApplyCustomGameToPage(CMainWnd& window) {
  // The window's own installFolder is passed by reference, so a folder set by desktop code becomes
  // the window's.
  MainWindowHost host(&window, window.installFolder);
  desktop::ApplyCustomGameToPage(host, manager_);
}

void InstalledDesktop::CheckExistingInstallation(CMainWnd& window) {
  MainWindowHost host(&window, window.installFolder);
  desktop::CheckExistingInstallation(host, manager_);
}

}  // namespace tl
