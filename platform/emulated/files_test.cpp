// File operations on Windows paths of the emulated machine.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/prefix.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// The C drive's host folder inside the prefix, used to set up and inspect files without going
// through the functions under test.
std::filesystem::path driveC() { return prefixRoot() / "drive_c"; }

TEST(Files, OperationsOnWindowsPaths) {
  ASSERT_TRUE(createDirectories(L"C:\\Games\\Tessalune"));
  EXPECT_TRUE(isDirectory(L"C:\\Games"));
  std::FILE* file = openFile(L"C:\\Games\\Tessalune\\a.txt", "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("hello", file);
  std::fclose(file);
  EXPECT_TRUE(fileExists(L"C:\\Games\\Tessalune\\a.txt"));
  EXPECT_FALSE(isDirectory(L"C:\\Games\\Tessalune\\a.txt"));
  // Forward slashes work as separators as well as backslashes.
  EXPECT_EQ(fileSize(L"C:/Games/Tessalune/a.txt"), 5u);
  EXPECT_EQ(fileSize(L"C:\\Games"), std::nullopt);

  test::writeFile(driveC() / "Games" / "b.txt", "old content");
  // The target already holds "old content", so this checks that the rename replaces it rather than
  // failing.
  ASSERT_TRUE(renameReplacing(L"C:\\Games\\Tessalune\\a.txt", L"C:\\Games\\b.txt"));
  EXPECT_EQ(test::readFile(driveC() / "Games" / "b.txt"), "hello");
  EXPECT_FALSE(fileExists(L"C:\\Games\\Tessalune\\a.txt"));

  EXPECT_TRUE(removeFile(L"C:\\Games\\b.txt"));
  EXPECT_TRUE(removeFile(L"C:\\Games\\b.txt"));  // nothing there is fine
  // Q: is not in the drive table, so each operation on it fails.
  EXPECT_FALSE(removeFile(L"Q:\\x"));
  EXPECT_EQ(openFile(L"Q:\\x", "rb"), nullptr);
  EXPECT_FALSE(createDirectories(L"Q:\\x"));
}

TEST(Files, OpenedFilesAreNotInheritedByChildren) {
  std::FILE* file = openFile(L"C:\\x.txt", "w");
  ASSERT_NE(file, nullptr);
  // FD_CLOEXEC on the stream's descriptor shows that openFile appended the "e" mode.
  EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0);
  std::fclose(file);
}

TEST(Files, PreallocatedFileHasItsLengthWithoutWrittenContent) {
  ASSERT_TRUE(preallocationAvailable(L"C:\\"));
  // The file already has content, so the all-zero check below proves it was truncated before
  // allocation; 8u << 20 is 8 MiB.
  test::writeFile(driveC() / "big.bin", "previous");
  ASSERT_TRUE(createPreallocatedFile(L"C:\\big.bin", 8u << 20));
  EXPECT_EQ(fileSize(L"C:\\big.bin"), 8u << 20);
  const std::string content = test::readFile(driveC() / "big.bin");
  EXPECT_EQ(content.find_first_not_of('\0'), std::string::npos);
  ASSERT_TRUE(createPreallocatedFile(L"C:\\empty.bin", 0));
  EXPECT_EQ(fileSize(L"C:\\empty.bin"), 0u);
  // A missing parent folder makes both the creation and the probe fail.
  EXPECT_FALSE(createPreallocatedFile(L"C:\\no folder\\x.bin", 10));
  EXPECT_FALSE(preallocationAvailable(L"C:\\no folder"));
}

}  // namespace
}  // namespace tl::platform
