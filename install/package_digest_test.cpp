/*
 * Tests the digest against the system's md5sum across block-size edges, and through the manager's
 * verifyPackageMd5, which accepts either letter case and rejects a length mismatch or a missing
 * file. Also tests that removing a package deletes both the package and its ".cfg" file. Removal
 * succeeds again once both are gone, and returns false instead of throwing when a directory stands
 * in the package's place.
 */
#include "install/package_digest.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "install/install_man.h"
#include "platform/drives.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tl {
namespace {

// md5sum prints the hex digest before the file name, so the first 32 characters are the digest.
std::string md5sumOf(const std::filesystem::path& file) {
  const test::CommandResult result = test::runCommand("md5sum " + test::shellQuoted(file.string()));
  return result.output.substr(0, 32);
}

TEST(PackageDigest, MatchesMd5sumAcrossBlockBoundaries) {
  test::TempDir dir("digest");
  InstallMan manager(EnvironmentTable{});
  // Sizes span empty, one byte, either side of 4096, and 3 bytes past the 1 MiB read block, which
  // forces one full block and then a 3-byte short read.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{4097}, size_t{(1u << 20) + 3}}) {
    std::string bytes(size, '\0');
    // The multiplier varies the bytes so that a misordered or dropped block would change the
    // digest.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    const auto file = dir / ("f" + std::to_string(size));
    test::writeFile(file, bytes);
    const std::string expected = md5sumOf(file);
    const std::wstring path = platform::toWindowsPath(file);
    EXPECT_EQ(fileMd5Hex(path), expected) << size;
    EXPECT_TRUE(manager.verifyPackageMd5(path, expected)) << size;
    std::string upper = expected;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(manager.verifyPackageMd5(path, upper)) << size;
    // One character short and one trailing space both fail on length alone.
    EXPECT_FALSE(manager.verifyPackageMd5(path, expected.substr(1))) << size;
    EXPECT_FALSE(manager.verifyPackageMd5(path, expected + " ")) << size;
  }
  // The well-known MD5 of empty input, checked independently of md5sum.
  EXPECT_EQ(fileMd5Hex(platform::toWindowsPath(dir / "f0")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(manager.verifyPackageMd5(platform::toWindowsPath(dir / "missing"), "d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(PackageDigest, RemovingAPackageTakesItsResumeFileAndToleratesMissingOnes) {
  test::TempDir dir("remove");
  InstallMan manager(EnvironmentTable{});
  PackageRecord package;
  package.localPath = platform::toWindowsPath(dir / "game.zip");
  test::writeFile(dir / "game.zip", "x");
  test::writeFile(dir / "game.zip.cfg", "{}");
  EXPECT_TRUE(manager.removePackageFiles(package));
  EXPECT_FALSE(std::filesystem::exists(dir / "game.zip"));
  EXPECT_FALSE(std::filesystem::exists(dir / "game.zip.cfg"));
  EXPECT_TRUE(manager.removePackageFiles(package));  // nothing there any more
  // A folder where the package should be cannot be deleted as a file: reported, not thrown.
  std::filesystem::create_directories(dir / "game.zip" / "inside");
  EXPECT_FALSE(manager.removePackageFiles(package));
}

}  // namespace
}  // namespace tl
