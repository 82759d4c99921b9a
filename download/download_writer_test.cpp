/*
 * Tests for DownloadWriter: Open either preallocates or writes a final 0xFF byte, keeps an
 * existing file of the requested size and replaces one of any other size, Write stores bytes at
 * their offsets until Close, and Open fails where no file can be created. Each test works under
 * the fixture's temporary folder and hands the writer the Windows form of its path.
 */
#include "download/download_writer.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "platform/drives.h"
#include "platform/files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tl {
namespace {

class DownloadWriterTest : public testing::Test {
 protected:
  std::filesystem::path host() const { return dir_ / "pkg.zip.downloading"; }
  std::wstring path() const { return platform::toWindowsPath(host()); }
  // Passed as Preallocate to force the fallback, so the file ends in a known 0xFF byte.
  static bool noPreallocation(std::wstring_view, uint64_t) { return false; }
  // Bytes the file system has given the file, as opposed to its length.
  uint64_t allocatedBytes() const {
#ifdef _WIN32
    HANDLE file = CreateFileW(host().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    FILE_STANDARD_INFO info{};
    const bool ok = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
    CloseHandle(file);
    return ok ? static_cast<uint64_t>(info.AllocationSize.QuadPart) : 0;
#else
    struct stat info {};
    return ::stat(host().c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512 : 0;
#endif
  }

  test::TempDir dir_;
};

TEST_F(DownloadWriterTest, PreallocatesWithoutWritingWhereTheFileSystemCan) {
  if (!platform::preallocationAvailable(platform::toWindowsPath(dir_.path()))) {
    GTEST_SKIP() << "the temporary folder's file system has no allocation call";
  }
  constexpr uint64_t kSize = 8 * 1024 * 1024;
  DownloadWriter writer(path());
  ASSERT_TRUE(writer.Open(kSize));
  EXPECT_FALSE(writer.keptExistingFile());
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(std::filesystem::file_size(host()), kSize);
  // Writing the last byte would leave the file sparse; the allocation call reserves every block. (Wine extends a
  // file as Linux does, sparsely, so there only the length can be checked.)
  if (!test::underWine()) {
    EXPECT_GE(allocatedBytes(), kSize);
  }
  // Reserved space reads back as zeros: all kSize bytes compare equal to '\0'.
  EXPECT_EQ(test::readFile(host()), std::string(kSize, '\0'));
}

TEST_F(DownloadWriterTest, FallBackWritesTheLastByte) {
  DownloadWriter fallback(path(), noPreallocation);
  ASSERT_TRUE(fallback.Open(1000));
  EXPECT_TRUE(fallback.Close());
  // Open(1000) writes 0xFF at offset 999, so 999 zero bytes come before it.
  EXPECT_EQ(test::readFile(host()), std::string(999, '\0') + "\xFF");
}

TEST_F(DownloadWriterTest, KeepsAFileOfTheRightSizeAndReplacesOneOfAnotherSize) {
  test::writeFile(host(), std::string(1000, 'x'));
  {
    DownloadWriter writer(path());
    ASSERT_TRUE(writer.Open(1000));
    EXPECT_TRUE(writer.keptExistingFile());
  }
  // The kept file was not rewritten: its 'x' bytes survive Open.
  EXPECT_EQ(test::readFile(host()), std::string(1000, 'x'));

  // 500 differs from the existing 1000 bytes, so Open removes that file and builds a new one,
  // giving 499 zeros and then 0xFF.
  DownloadWriter writer(path(), noPreallocation);
  ASSERT_TRUE(writer.Open(500));
  EXPECT_FALSE(writer.keptExistingFile());
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(test::readFile(host()), std::string(499, '\0') + "\xFF");
}

TEST_F(DownloadWriterTest, WritesAtOffsetsUntilClosed) {
  DownloadWriter writer(path());
  ASSERT_TRUE(writer.Open(10));
  // Written out of order: each write lands at its own offset in the already sized file.
  EXPECT_TRUE(writer.Write(6, "6789", 4));
  EXPECT_TRUE(writer.Write(0, "012345", 6));
  EXPECT_TRUE(writer.Close());
  EXPECT_TRUE(writer.Close()) << "closing twice is harmless";
  // After Close the writer holds no file, so Write fails and the content stays as written.
  EXPECT_FALSE(writer.Write(0, "abc", 3));
  EXPECT_EQ(test::readFile(host()), "0123456789");
}

TEST_F(DownloadWriterTest, EmptyFileIsOpenForWriting) {
  DownloadWriter writer(path());
  ASSERT_TRUE(writer.Open(0));
  // Size 0 skips both preallocation and the last-byte write; a zero-length write still succeeds.
  EXPECT_TRUE(writer.Write(0, "", 0));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(std::filesystem::file_size(host()), 0u);
}

TEST_F(DownloadWriterTest, FailsWhereNoFileCanBeMade) {
  DownloadWriter unmapped(L"Q:\\nowhere\\pkg.zip.downloading");
  EXPECT_FALSE(unmapped.Open(10));
  // Open failed, so Write finds no file.
  EXPECT_FALSE(unmapped.Write(0, "a", 1));
  // Without preallocation, the fallback open fails inside a folder that does not exist.
  DownloadWriter missingFolder(platform::toWindowsPath(dir_ / "missing" / "pkg.zip.downloading"), noPreallocation);
  EXPECT_FALSE(missingFolder.Open(10));
}

}  // namespace
}  // namespace tl
