#pragma once
// A loopback release with the map and image services, an install manager on its endpoints and a command line
// naming a custom game's installer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/launcher_fixture.h"
#include "install/install_man.h"
#include "tests/support/temp_dir.h"
#include "tools/release/publisher.h"
#include "tools/release/release_server.h"

namespace tl::desktop {

class CustomGameFixture : public LauncherFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The installer's command line: its own path, then these arguments; each "..._setup.exe" file is created.
  void setCommandLine(const std::vector<std::wstring>& arguments);
  // Publishes the game's map-service reply (icon and logo are served when `withImages`).
  void publish(const std::string& mapFileName, const std::string& id, const std::string& name, bool withImages = true);
  // A reply file of the service, written as given (for replies no publisher would write).
  void publishRawReply(const std::string& mapFileName, const std::string& body);
  std::string imageUrl(const std::string& file) const { return server_->url("/images/" + file); }

  tl::test::TempDir root_{"map-release"};
  tl::test::TempDir images_{"map-images"};
  std::unique_ptr<release::ReleaseServer> server_;
  std::unique_ptr<InstallMan> manager_;
};

}  // namespace tl::desktop
