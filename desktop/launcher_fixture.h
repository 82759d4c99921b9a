#pragma once
// Tests that start the platform launcher: a recording launcher copied to the launcher's place, and a wait for
// what it recorded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace tl::desktop {

class LauncherFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Copies the recording launcher to the Windows path.
  void installLauncher(const std::wstring& windowsPath);
  // The next record of a started launcher (its command line and arguments); nothing when none came in a
  // minute. Consumes the record.
  std::optional<nlohmann::json> waitForLaunch();

  tl::test::TempDir records_{"launcher-records"};
};

}  // namespace tl::desktop
