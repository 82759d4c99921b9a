// End to end: a release written by the publisher, served by the loopback release server, read by the
// installer's own configuration step through the dev build's origin override and extra CA.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "download/http_transfer.h"
#include "download/http_trust.h"
#include "install/install_man.h"
#include "platform/command_line.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"
#include "tests/support/environment.h"

namespace tl {
namespace {

namespace fs = std::filesystem;

// Runs a command through the shell; its standard output, and fails the test when it does not exit with 0.
std::string run(const std::string& command) {
  const test::CommandResult result = test::runCommand(command);
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

// Runs one of our programs; its output, and fails the test when it does not exit with 0.
std::string runOurs(const std::vector<std::string>& arguments) {
  const test::CommandResult result = test::runProgram(arguments);
  EXPECT_EQ(result.status, 0) << arguments[0] << "\n" << result.output;
  return result.output;
}

std::string shellQuoted(const fs::path& path) { return test::shellQuoted(path.string()); }

// The digest as another tool computes it.
std::string md5Of(const fs::path& file) {
  std::istringstream line(run("md5sum " + shellQuoted(file)));
  std::string digest;
  line >> digest;
  return digest;
}

class PublishedRelease : public testing::Test {
 protected:
  void SetUp() override {
    const char* program[] = {"C:\\Downloads\\TessaluneSetup.exe"};
    platform::setProcessArguments(1, program);
    publisher_ = test::ourProgram(test::buildDir() / "tools" / "release" / "tessalune-publish");
    ASSERT_TRUE(fs::exists(publisher_)) << publisher_;
    std::istringstream samples(runOurs({publisher_.string(), "--make-samples", (work_ / "samples").string()}));
    std::getline(samples, setup_);
    std::getline(samples, game_);
    ASSERT_TRUE(fs::is_regular_file(setup_) && fs::is_regular_file(game_));

    server_ = std::make_unique<release::ReleaseServer>(release::ReleaseServerOptions{work_ / "site"});
    setenv("TESSALUNE_ORIGIN_OVERRIDE", server_->origin().c_str(), 1);
    setenv("TESSALUNE_EXTRA_CA", server_->caFile().string().c_str(), 1);
    setExtraCaBundle("");
  }
  void TearDown() override {
    unsetenv("TESSALUNE_ORIGIN_OVERRIDE");
    unsetenv("TESSALUNE_EXTRA_CA");
  }

  void publish(const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {publisher_.string(), "--env", "prod", "--base-url", server_->url("/packages"),
                                          "--out", (work_ / "site").string(), "--setup", setup_, "--game", game_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    runOurs(arguments);
  }

  test::TempDir work_{"published-release"};
  fs::path publisher_;
  std::string setup_, game_;
  std::unique_ptr<release::ReleaseServer> server_;
};

TEST_F(PublishedRelease, ConfigurationStepFindsBothPackagesWithTheirDigestsAndSizes) {
  publish({});
  InstallMan manager(processEnvironmentTable());
  const uint64_t setupSize = fs::file_size(setup_);
  const uint64_t gameSize = fs::file_size(game_);

  EXPECT_EQ(manager.computeRequiredSpace(), 2 * (setupSize + gameSize));
  ASSERT_TRUE(manager.isConfigComplete());
  ASSERT_EQ(manager.packages.size(), 2u);
  const PackageRecord& game = manager.packages[0];
  const PackageRecord& setup = manager.packages[1];
  EXPECT_EQ(game.kind, PackageKind::GameArchive);
  EXPECT_EQ(game.name, fs::path(game_).filename().string());
  EXPECT_EQ(game.md5, md5Of(game_));
  EXPECT_EQ(game.size, gameSize);
  EXPECT_EQ(setup.kind, PackageKind::PlatformSetup);
  EXPECT_EQ(setup.name, fs::path(setup_).filename().string());
  EXPECT_EQ(setup.md5, md5Of(setup_));
  EXPECT_EQ(setup.size, setupSize);

  // The URLs lead to the very files.
  ASSERT_TRUE(manager.resolvePackages(L"D:\\Games\\Tessalune"));
  EXPECT_EQ(manager.totalBytes, setupSize + gameSize);
  EXPECT_EQ(HttpQueryContentLength(game.url), gameSize);
  EXPECT_EQ(HttpQueryContentLength(setup.url), setupSize);
}

TEST_F(PublishedRelease, UndeclaredGameSizeComesFromTheServer) {
  publish({"--no-game-size"});
  InstallMan manager(processEnvironmentTable());
  const uint64_t setupSize = fs::file_size(setup_);
  const uint64_t gameSize = fs::file_size(game_);
  EXPECT_EQ(manager.computeRequiredSpace(), setupSize + (setupSize + gameSize));
  ASSERT_EQ(manager.packages.size(), 2u);
  EXPECT_EQ(manager.packages[0].size, gameSize);
  EXPECT_EQ(manager.packages[0].md5, md5Of(game_));
}

}  // namespace
}  // namespace tl
