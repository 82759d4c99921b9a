/*
 * Gives each launcher test a freshly reset emulated desktop machine, and points the recording
 * launcher at launch.json in the test's own records folder through an environment variable.
 */
#include "desktop/launcher_fixture.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "desktop/desktop_test_support.h"
#include "platform/winpath.h"
#include "tests/support/environment.h"

namespace tl::desktop {

void LauncherFixture::SetUp() {
  // The machine is reset before the variable is set, so nothing left by an earlier test survives
  // into this one.
  test::resetDesktopMachine();
  ::setenv("TL_RECORDING_LAUNCHER_LOG", (records_ / "launch.json").string().c_str(), 1);
}

void LauncherFixture::TearDown() {
  ::unsetenv("TL_RECORDING_LAUNCHER_LOG");
  test::resetDesktopMachine();
}

void LauncherFixture::installLauncher(const std::wstring& windowsPath) {
  const auto host = test::hostPath(windowsPath);
  std::filesystem::create_directories(host.parent_path());
  // Overwriting lets one test install a second launcher over the first.
  std::filesystem::copy_file(TL_RECORDING_LAUNCHER, host, std::filesystem::copy_options::overwrite_existing);
}

std::optional<nlohmann::json> LauncherFixture::waitForLaunch() {
  const auto file = records_ / "launch.json";
  // Generous: a loaded machine may take long to start a process; nothing here measures time.
  for (int i = 0; i < 600; ++i) {
    if (std::filesystem::exists(file)) {
      const auto record = nlohmann::json::parse(tl::test::readFile(file), nullptr, false);
      // The record is removed before it is judged, so the next wait sees only the next launch. A
      // record that does not parse counts as no launch.
      std::filesystem::remove(file);
      if (record.is_discarded()) return std::nullopt;
      return record;
    }
    // 600 polls of 100 ms give the one minute the header promises.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

}  // namespace tl::desktop
