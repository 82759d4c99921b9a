// File operations on Windows paths, the same on every backend; the files live in a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "tests/support/temp_dir.h"

namespace tl::platform {
namespace {

// Each test gets its own temporary folder, and the helpers read and write through openFile, so
// every path crosses the Windows-to-host mapping.
class FilesBehaviour : public testing::Test {
 protected:
  // Joins the temporary folder's Windows path with a relative name, which may hold backslashes.
  std::wstring path(const std::wstring& name) const { return winpath::join(toWindowsPath(dir_.path()), name); }
  std::string content(const std::wstring& name) const {
    std::FILE* file = openFile(path(name), "rb");
    // A marker unlike any content, so a missing file is never mistaken for an empty one.
    if (file == nullptr) return "<missing>";
    std::string out;
    char buffer[4096];
    // Reads in 4096-byte chunks until fread returns nothing.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
    std::fclose(file);
    return out;
  }
  void write(const std::wstring& name, const std::string& bytes) const {
    std::FILE* file = openFile(path(name), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }

  test::TempDir dir_{"files"};
};

TEST_F(FilesBehaviour, CreateQueryRenameAndRemoveUnderWideNames) {
  const std::wstring folder = L"游戏 Games\\Tessalune";
  // Both nested levels, with a space and CJK in the name, come from one call.
  ASSERT_TRUE(createDirectories(path(folder)));
  EXPECT_TRUE(isDirectory(path(L"游戏 Games")));
  EXPECT_TRUE(createDirectories(path(folder))) << "an existing folder is fine";

  const std::wstring file = folder + L"\\安装.txt";
  write(file, "hello");
  EXPECT_TRUE(fileExists(path(file)));
  EXPECT_FALSE(isDirectory(path(file)));
  EXPECT_EQ(fileSize(path(file)), 5u);
  EXPECT_EQ(fileSize(path(folder)), std::nullopt) << "a folder has no file size";
  EXPECT_EQ(fileSize(path(L"missing")), std::nullopt);

  write(L"other.txt", "replaced");
  // The existing target is replaced by the source's content.
  ASSERT_TRUE(renameReplacing(path(file), path(L"other.txt")));
  EXPECT_FALSE(fileExists(path(file)));
  EXPECT_EQ(content(L"other.txt"), "hello");
  EXPECT_FALSE(renameReplacing(path(L"missing"), path(L"other.txt")));

  EXPECT_TRUE(removeFile(path(L"other.txt")));
  EXPECT_FALSE(fileExists(path(L"other.txt")));
  EXPECT_TRUE(removeFile(path(L"other.txt"))) << "nothing there is fine too";
  write(L"blocker", "");
  EXPECT_FALSE(createDirectories(path(L"blocker\\sub"))) << "a file stands where the folder would be";
}

TEST_F(FilesBehaviour, WritableFileWritesAtOffsetsInPlace) {
  auto created = WritableFile::open(path(L"part"), WritableFile::Mode::CreateOrTruncate);
  ASSERT_NE(created, nullptr);
  // Writing past the end first leaves a gap that the next write fills.
  EXPECT_TRUE(created->writeAt(4, "EF", 2));
  EXPECT_TRUE(created->writeAt(0, "ABCD", 4));
  EXPECT_TRUE(created->close());
  EXPECT_FALSE(created->writeAt(0, "x", 1)) << "closed";
  EXPECT_EQ(content(L"part"), "ABCDEF");

  auto existing = WritableFile::open(path(L"part"), WritableFile::Mode::ExistingInPlace);
  ASSERT_NE(existing, nullptr);
  EXPECT_TRUE(existing->writeAt(2, "cd", 2));
  EXPECT_TRUE(existing->close());
  EXPECT_EQ(content(L"part"), "ABcdEF") << "neither truncated nor moved";
  // ExistingInPlace never creates a file.
  EXPECT_EQ(WritableFile::open(path(L"missing"), WritableFile::Mode::ExistingInPlace), nullptr);
}

TEST_F(FilesBehaviour, PreallocatedFileHasItsLengthAndReadsAsZeros) {
  if (!preallocationAvailable(toWindowsPath(dir_.path()))) {
    GTEST_SKIP() << "the temporary folder's file system has no allocation call";
  }
  // Sizes 0, 1, 1000 and 3 << 20 = 3145728 bytes.
  for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{3} << 20}) {
    // Old content is rewritten before each round, so a size shorter than that content shows
    // truncation.
    write(L"pkg.zip.downloading", "old content that must go");
    ASSERT_TRUE(createPreallocatedFile(path(L"pkg.zip.downloading"), size)) << size;
    EXPECT_EQ(fileSize(path(L"pkg.zip.downloading")), size);
    EXPECT_EQ(content(L"pkg.zip.downloading"), std::string(size, '\0'));
  }
  // The folder that would hold the file does not exist.
  EXPECT_FALSE(createPreallocatedFile(path(L"missing\\pkg.zip"), 10));
}

TEST_F(FilesBehaviour, WholeFileByItsHostPath) {
  // readWholeFile takes a narrow UTF-8 host path, so the host path's u8string is copied byte by
  // byte.
  const auto utf8 = [](const std::filesystem::path& host) {
    const std::u8string text = host.u8string();
    return std::string(text.begin(), text.end());
  };
  // The explicit length of 14 keeps the NUL, and the CR LF checks that no text-mode translation
  // happens.
  const std::string bytes("-----BEGIN\r\n\0x", 14);  // untranslated, NUL included
  write(L"证书.pem", bytes);
  const auto host = toHostPath(path(L"证书.pem"));
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(readWholeFile(utf8(*host)), bytes);
  // An empty path and a missing file both read as empty.
  EXPECT_EQ(readWholeFile(""), "");
  EXPECT_EQ(readWholeFile(utf8(dir_.path() / "missing")), "");
}

}  // namespace
}  // namespace tl::platform
