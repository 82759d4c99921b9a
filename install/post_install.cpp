// The install manager's post-install thread: setup program, game archive, package removal, the build's steps.
#include <cstdio>
#include <exception>

#include "desktop/shortcuts.h"
#include "install/install_man.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/winpath.h"

namespace tl {
namespace {

// Written without its terminating NUL (sizeof minus one), so the file holds exactly the 13 visible
// characters.
constexpr char kMarker[] = "360manage_cpt";

void writeMarker(const std::wstring& installFolder) {
  std::wstring path = platform::winpath::join(
      platform::winpath::join(platform::winpath::join(installFolder, L"config"), L"system"), L".cps");
  // Any forward slash left by the joins becomes a backslash, so the path uses one separator style
  // throughout.
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // Missing folders mean the archive did not create them; the marker is then left out.
  if (std::FILE* file = platform::openFile(path, "wb")) {
    std::fwrite(kMarker, 1, sizeof kMarker - 1, file);
    std::fclose(file);
  }
}

}  // namespace

// The steps run in a fixed order: setup program, old game folder, extraction, package removal,
// then shortcuts or the marker. Any failure reports once and returns early. Because of that, 100
// and the finish callback are sent only after every step has succeeded.
void InstallMan::postInstall(const std::wstring& arguments, const std::wstring& installFolder) {
  auto progress = [this](uint32_t percent) {
    if (ITaskCallback* callback = taskCallback.load()) callback->OnInstallProgress(percent);
  };
  try {
    PackageRecord setup;
    PackageRecord archive;
    // If there are several non-setup packages, the last one in the list becomes the archive.
    for (const PackageRecord& package : packages) {
      if (package.kind == PackageKind::PlatformSetup) setup = package;
      else archive = package;
    }

    // With no setup package the path is empty and this step is skipped; it still reports 95.
    if (!setup.localPath.empty() && !runSetupProgram(setup.localPath, arguments)) {
      reportFailure(L"无法启动平台安装程序");
      return;
    }
    progress(95);

    if (!archive.localPath.empty()) {
      const std::wstring gameFolder = platform::winpath::join(installFolder, L"game\\");
      // The previous game folder is cleared before extraction, so no files from an earlier
      // installation survive alongside the new ones.
      if (platform::fileExists(gameFolder) && !platform::removeTree(gameFolder)) {
        reportFailure(L"无法删除旧的游戏文件夹");
        return;
      }
      gameArchiveSize = archive.size;
      std::wstring failure;
      if (!extractPackage(archive.localPath, installFolder, "mirabo", "game", &failure)) {
        reportFailure(failure);
        return;
      }
      // Packages are deleted only after extraction succeeded, so a failed extraction leaves them
      // on disk for another attempt.
      for (const PackageRecord& package : packages) {
        if (!removePackageFiles(package)) {
          reportFailure(L"无法删除安装包");
          return;
        }
      }
      const std::wstring desktop = desktop::GetCommonDesktopFolder();
      if (buildFlags.isEduBuild) {
        // A missing shortcut is no reason to fail an installation that is on disk.
        (void)desktop::CreateShellShortcut(platform::winpath::join(installFolder, L"Launcher.exe"),
                                           desktop + L"\\Mirabo教育版.lnk", L"", L"", L"");
      }
      // The edu check above is separate from this chain. An edu build that is neither production
      // nor UAT therefore also gets the editor and custom game shortcuts.
      if (buildFlags.isProdBuild) {
        writeMarker(installFolder);
      } else if (!buildFlags.isUatBuild) {
        // As above: the shortcut is a convenience.
        (void)desktop::CreateShellShortcut(platform::winpath::join(installFolder, L"game\\launcher.exe"),
                                           desktop + L"\\Mirabo Editor.lnk", L"", L"", L"");
        CreateCustomGameShortcut(installFolder);
      }
    }
    progress(100);
    if (ITaskCallback* callback = taskCallback.load()) callback->OnInstallFinished();
  } catch (const std::exception&) {
    // Any standard exception from a step becomes a single failure report, with no 100 and no
    // finish.
    reportFailure(L"安装过程中发生错误");
  }
}

}  // namespace tl
