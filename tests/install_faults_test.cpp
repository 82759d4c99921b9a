// Crash recovery and full drives, through the headless install command against the loopback release server.
// Killed: SIGKILL at many points of one installation (download, verification, the setup program, extraction),
// started again each time; the end must equal a clean installation on a machine of its own, with no package or
// resume file left and nothing else touched. Full: the drive runs out of space while downloading, in the setup
// program or while unpacking; the run ends without "finished", and a retry once space is freed completes.
#include <gtest/gtest.h>


#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_drive.h"
#include "tools/release/publisher.h"
#include "tools/release/release_server.h"
#include "tools/release/sample_packages.h"
#include "tools/release/zip_writer.h"
#include "tests/support/environment.h"
#include "tests/support/small_drive.h"

namespace tl {
namespace {

namespace fs = std::filesystem;
constexpr const char* kInstallFolder = "E:\\Games\\Tessa lune";

// Every file and folder below root with its content ("/"-separated, folders end in "/").
std::map<std::string, std::string> treeOf(const fs::path& root, bool withContent) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).generic_string();
    if (item.is_directory()) tree[relative + "/"] = "";
    else tree[relative] = withContent && !item.is_symlink() ? test::readFile(item.path()) : "";
  }
  return tree;
}

// One emulated machine: a prefix with drive E: on a folder of its own.
struct Machine {
  test::TempDir prefix{"prefix"};
  test::TempDir drive{"drive"};
};

// Sets the prefix for what follows and puts the previous one back at the end of the scope.
class PrefixScope {
 public:
  explicit PrefixScope(const fs::path& prefix) {
    if (const char* old = std::getenv("TESSALUNE_PREFIX")) previous_ = old;
    setenv("TESSALUNE_PREFIX", prefix.string().c_str(), 1);
  }
  ~PrefixScope() {
    if (previous_) setenv("TESSALUNE_PREFIX", previous_->c_str(), 1);
    else unsetenv("TESSALUNE_PREFIX");
  }

 private:
  std::optional<std::string> previous_;
};

struct KillPoint {
  std::string phase;  // "download" or "install", as the command prints its progress
  unsigned percent;   // killed at the first report of at least this much
};

class KillAnywhere : public testing::Test {
 protected:
  void SetUp() override {
    samples_ = release::makeSamplePackages(work_ / "samples");
    server_ = std::make_unique<release::ReleaseServer>(release::ReleaseServerOptions{work_ / "site"});
    republish();
    setenv("TESSALUNE_ORIGIN_OVERRIDE", server_->origin().c_str(), 1);
    setenv("TESSALUNE_EXTRA_CA", server_->caFile().string().c_str(), 1);
    setenv("TESSALUNE_SETUP_STEP", "0.3", 1);  // the setup program lasts long enough to be stopped in
  }
  void republish() {
    release::PublishRequest request;
    request.baseUrl = server_->url("/packages");
    request.setupProgram = samples_.setupProgram;
    request.gameArchive = samples_.gameArchive;
    request.outputDir = work_ / "site";
    release::publishRelease(request);
  }
  void TearDown() override {
    unsetenv("TESSALUNE_ORIGIN_OVERRIDE");
    unsetenv("TESSALUNE_EXTRA_CA");
    unsetenv("TESSALUNE_SETUP_STEP");
  }

  static void prepare(Machine& machine) {
    PrefixScope scope(machine.prefix.path());
    ASSERT_TRUE(test::mapDrive(L'E', machine.drive.path()));
  }
  static std::unique_ptr<test::ChildProcess> start(Machine& machine) {
    PrefixScope scope(machine.prefix.path());
    const fs::path program = test::buildDir() / "tools" / "install" / "tessalune-install";
    return std::make_unique<test::ChildProcess>(std::vector<std::string>{program.string(), kInstallFolder},
                                                test::ChildProcess::ReadOutput{});
  }

  test::TempDir work_{"kill-anywhere"};
  release::SamplePackages samples_;
  std::unique_ptr<release::ReleaseServer> server_;
};

TEST_F(KillAnywhere, RestartsAfterEveryKillAndEndsAsACleanInstall) {
  // Slow enough that the download spreads over several progress reports.
  release::Fault slow;
  slow.bytesPerSecond = std::max<uint64_t>(fs::file_size(samples_.gameArchive) / 6, 4096);
  server_->setFault("/packages/" + samples_.gameArchive.filename().string(), slow);

  Machine killed;
  prepare(killed);
  const std::vector<KillPoint> points = {
      {"download", 0},  {"download", 20}, {"download", 45}, {"download", 70}, {"download", 89},
      {"download", 90}, {"install", 90},  {"install", 91},  {"install", 93},  {"install", 95},
      {"install", 96},  {"install", 98},  {"install", 99},
  };
  std::map<std::string, int> kills;
  bool finishedEarly = false;
  for (const KillPoint& point : points) {
    auto child = start(killed);
    ASSERT_TRUE(child->started());
    for (;;) {
      const std::string line = child->readLine();
      if (line.empty()) break;  // ended on its own
      if (line == "installation finished") finishedEarly = true;
      char phase[16] = {};
      unsigned percent = 0;
      if (std::sscanf(line.c_str(), "%15s %u%%", phase, &percent) == 2 && phase == point.phase &&
          percent >= point.percent) {
        child->signal(SIGKILL);
        ++kills[point.phase];
        break;
      }
    }
    const int status = child->wait();
    if (finishedEarly) break;
    ASSERT_TRUE(status == 128 + SIGKILL || status == 0) << "exit status " << status;
  }
  EXPECT_GE(kills["download"], 3) << "kills should land in the download";
  EXPECT_GE(kills["install"], 3) << "kills should land in the setup program and extraction";

  // The last start runs to the end.
  server_->clearFaults();
  auto last = start(killed);
  const std::string output = last->readAll();
  EXPECT_EQ(last->wait(), 0) << output;
  EXPECT_NE(output.find("installation finished"), std::string::npos) << output;

  Machine clean;
  prepare(clean);
  auto reference = start(clean);
  const std::string referenceOutput = reference->readAll();
  ASSERT_EQ(reference->wait(), 0) << referenceOutput;

  // The drive: the same installation, byte for byte, and no package or resume file beside it.
  EXPECT_EQ(treeOf(killed.drive.path(), true), treeOf(clean.drive.path(), true));
  for (const auto& item : fs::directory_iterator(killed.drive.path() / "Games")) {
    EXPECT_EQ(item.path().filename(), "Tessa lune") << item.path();
  }
  // The machine around it (registry, desktop, temporary folder): the same files, nothing left over.
  auto machineFiles = [](const Machine& machine) {
    auto tree = treeOf(machine.prefix.path(), false);
    tree.erase("drives.json");  // names each machine's own host folder
    return tree;
  };
  EXPECT_EQ(machineFiles(killed), machineFiles(clean));
}

// Writes a file until the drive refuses more, down to the last byte it takes, then gives back `leave` bytes.
void fillDrive(const fs::path& file, uint64_t leave = 0) {
  std::FILE* out = std::fopen(file.string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::setvbuf(out, nullptr, _IONBF, 0);
  const std::string block(64 * 1024, '\0');
  for (size_t size = block.size(); size > 0; size /= 4) {
    while (std::fwrite(block.data(), 1, size, out) == size) {
    }
    std::clearerr(out);
  }
  std::fclose(out);
  // Only shortened when room is to be left: on Windows a resize on a full drive fails even to the file's own size.
  if (leave > 0) fs::resize_file(file, fs::file_size(file) > leave ? fs::file_size(file) - leave : 0);
}

struct FullDriveCase {
  const char* name;
  std::optional<uint64_t> freeAtStart;  // the drive is filled up to this many free bytes before the start
  std::optional<KillPoint> fillAt;      // the installer is paused there and the drive filled completely
};

class DiskFull : public KillAnywhere, public testing::WithParamInterface<FullDriveCase> {};

TEST_P(DiskFull, FailsWithoutFinishingThenARetryCompletes) {
  Machine machine;
  const fs::path driveRoot = machine.drive / "small";
  fs::create_directories(driveRoot);
  if (const std::string why = test::mountSmallDrive(driveRoot, 64 << 20); !why.empty()) GTEST_SKIP() << why;
  struct Unmount {
    fs::path root;
    ~Unmount() { test::unmountSmallDrive(root); }
  } unmount{driveRoot};
  {
    PrefixScope scope(machine.prefix.path());
    ASSERT_TRUE(test::mapDrive(L'E', driveRoot));
  }
  // A game of 24 MiB when unpacked, in an archive of a few KiB: it fits the drive packed but not unpacked.
  std::vector<release::ZipEntryPlan> entries = release::zipEntriesOf(release::sampleGameEntries());
  entries.insert(entries.begin() + 2, {"mirabo/data/huge.pak", std::string(24u << 20, '\0')});
  release::writeZipArchive(samples_.gameArchive, entries);
  republish();

  const FullDriveCase& c = GetParam();
  const fs::path filler = driveRoot / "filler.bin";
  if (c.freeAtStart) fillDrive(filler, *c.freeAtStart);
  auto child = start(machine);
  std::string output;
  bool filled = c.freeAtStart.has_value();
  for (std::string line = child->readLine(); !line.empty(); line = child->readLine()) {
    output += line + "\n";
    char phase[16] = {};
    unsigned percent = 0;
    if (!filled && std::sscanf(line.c_str(), "%15s %u%%", phase, &percent) == 2 && phase == c.fillAt->phase &&
        percent >= c.fillAt->percent) {
      // Paused, so the drive is full before the installer takes another step.
      child->signal(SIGSTOP);
      fillDrive(filler);
      child->signal(SIGCONT);
      filled = true;
    }
  }
  EXPECT_TRUE(filled) << output;
  EXPECT_NE(child->wait(), 0) << output;
  EXPECT_EQ(output.find("installation finished"), std::string::npos) << output;
  EXPECT_TRUE(output.find("installation failed") != std::string::npos ||
              output.find("gave up") != std::string::npos)
      << output;

  fs::remove(filler);
  auto retry = start(machine);
  const std::string retryOutput = retry->readAll();
  EXPECT_EQ(retry->wait(), 0) << retryOutput;
  EXPECT_NE(retryOutput.find("installation finished"), std::string::npos) << retryOutput;
  EXPECT_TRUE(fs::exists(driveRoot / "Games" / "Tessa lune" / "Launcher.exe"));
  for (const auto& item : fs::directory_iterator(driveRoot / "Games")) {
    EXPECT_EQ(item.path().filename(), "Tessa lune") << item.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, DiskFull,
                         testing::Values(FullDriveCase{"Downloading", 8192, std::nullopt},
                                         FullDriveCase{"SetupProgram", std::nullopt, KillPoint{"install", 91}},
                                         FullDriveCase{"Extraction", 4u << 20, std::nullopt}),
                         [](const testing::TestParamInfo<FullDriveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tl
