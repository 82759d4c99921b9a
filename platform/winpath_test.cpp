/*
 * Table-driven checks of the Windows path helpers. Each test lists input paths with their expected
 * results, runs every row through one helper, and streams the input into the failure message so
 * that a failing row names its path. The rows cover drive, drive-relative, UNC, rooted, relative
 * and "\\?\" prefixed paths written with either separator. They also pin edge cases such as
 * trailing or repeated separators, empty input, dot files and bare roots. The tests share no state
 * and need no order.
 */
#include "platform/winpath.h"

#include <gtest/gtest.h>

namespace tl::platform::winpath {
namespace {

TEST(WinPath, ParentFolderKeepsTheRootAndDropsTheLastComponent) {
  struct Case {
    const wchar_t* path;
    const wchar_t* parent;
  };
  // Separators inside the kept part stay as written, whether mixed or doubled. Only the run of
  // separators just before the dropped component goes, so a trailing run as in "C:\dir\\\" gives
  // "C:\dir". A path that is only a root, such as "C:\", "C:" or a UNC share with its separator,
  // comes back unchanged.
  const Case cases[] = {
      {L"C:\\dir\\setup.exe", L"C:\\dir"},
      {L"C:\\setup.exe", L"C:\\"},
      {L"setup.exe", L""},
      {L"", L""},
      {L"C:/dir/sub/x.exe", L"C:/dir/sub"},
      {L"D:\\Games/Tess\\setup.exe", L"D:\\Games/Tess"},
      {L"C:\\dir\\", L"C:\\dir"},
      {L"C:\\dir\\\\\\", L"C:\\dir"},
      {L"C:\\\\dir\\\\setup.exe", L"C:\\\\dir"},
      {L"C:\\", L"C:\\"},
      {L"C:", L"C:"},
      {L"C:setup.exe", L"C:"},
      {L"C:dir\\setup.exe", L"C:dir"},
      {L"\\\\server\\share\\dir\\setup.exe", L"\\\\server\\share\\dir"},
      {L"\\\\server\\share\\setup.exe", L"\\\\server\\share\\"},  // the root is kept, as for a drive
      {L"\\\\server\\share\\", L"\\\\server\\share\\"},
      {L"//server/share/dir/setup.exe", L"//server/share/dir"},
      {L"\\dir\\setup.exe", L"\\dir"},
      {L"\\setup.exe", L"\\"},
      {L"dir\\sub\\setup.exe", L"dir\\sub"},
      {L"\\\\?\\C:\\dir\\x", L"\\\\?\\C:\\dir"},
  };
  for (const auto& c : cases) EXPECT_EQ(parentFolder(c.path), c.parent) << c.path;
}

TEST(WinPath, RootPartsAndAbsoluteness) {
  struct Case {
    const wchar_t* path;
    const wchar_t* rootName;
    const wchar_t* rootDirectory;
    bool absolute;
  };
  // A root name is a letter and a colon or a UNC server and share. A digit before the colon is not
  // a drive, so "1:\x" has neither root part. A UNC root name alone counts as absolute, while a
  // drive also needs its separator. Rooted paths like "\x" and drive-relative ones like "C:x" are
  // not absolute.
  const Case cases[] = {
      {L"C:\\x", L"C:", L"\\", true},
      {L"c:/x", L"c:", L"/", true},
      {L"C:x", L"C:", L"", false},
      {L"C:", L"C:", L"", false},
      {L"\\\\server\\share\\x", L"\\\\server\\share", L"\\", true},
      {L"\\\\server\\share", L"\\\\server\\share", L"", true},
      {L"\\x", L"", L"\\", false},
      {L"/x", L"", L"/", false},
      {L"x\\y", L"", L"", false},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:", L"\\", true},
      {L"1:\\x", L"", L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rootName(c.path), c.rootName) << c.path;
    EXPECT_EQ(rootDirectory(c.path), c.rootDirectory) << c.path;
    // The root path must be exactly the root name followed by the root directory, in every row.
    EXPECT_EQ(rootPath(c.path), std::wstring(c.rootName) + c.rootDirectory) << c.path;
    EXPECT_EQ(isAbsolute(c.path), c.absolute) << c.path;
  }
}

TEST(WinPath, JoinFollowsTheRulesOfPathAppend) {
  struct Case {
    const wchar_t* left;
    const wchar_t* right;
    const wchar_t* joined;
  };
  // An absolute right side, or one naming another drive, replaces the left. A rooted right side
  // keeps only the left's root name. A drive-relative right side on the same drive is appended,
  // with the letters compared ignoring case ("c:x" onto "C:\dir"). No separator is added after a
  // bare drive name ("C:" + "x") or after a left side that already ends in one. An empty right
  // side still adds the separator.
  const Case cases[] = {
      {L"C:\\dir", L"setup.exe", L"C:\\dir\\setup.exe"},
      {L"C:\\dir\\", L"setup.exe", L"C:\\dir\\setup.exe"},
      {L"C:/dir/", L"setup.exe", L"C:/dir/setup.exe"},
      {L"C:\\", L"x", L"C:\\x"},
      {L"C:", L"x", L"C:x"},
      {L"C:\\dir", L"D:\\x", L"D:\\x"},
      {L"C:\\dir", L"\\x", L"C:\\x"},
      {L"C:\\dir", L"c:x", L"C:\\dir\\x"},
      {L"C:\\dir", L"D:x", L"D:x"},
      {L"", L"x", L"x"},
      {L"dir", L"x\\y", L"dir\\x\\y"},
      {L"\\\\server\\share", L"x", L"\\\\server\\share\\x"},
      {L"C:\\dir", L"", L"C:\\dir\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.left, c.right), c.joined) << c.left << L" + " << c.right;
}

TEST(WinPath, FileNameStemAndExtension) {
  struct Case {
    const wchar_t* path;
    const wchar_t* fileName;
    const wchar_t* stem;
    const wchar_t* extension;
  };
  // The extension starts at the last dot of the file name. A name whose only dot is its first
  // character, and "..", have no extension, while a trailing dot is an extension of its own ("x."
  // gives "."). A path that ends in a separator or is only a root has an empty file name, stem and
  // extension.
  const Case cases[] = {
      {L"C:\\dir\\setup.exe", L"setup.exe", L"setup", L".exe"},
      {L"D:/maps/Game_setup.EXE", L"Game_setup.EXE", L"Game_setup", L".EXE"},
      {L"a.tar.gz", L"a.tar.gz", L"a.tar", L".gz"},
      {L".profile", L".profile", L".profile", L""},
      {L"C:\\dir\\", L"", L"", L""},
      {L"C:\\", L"", L"", L""},
      {L"\\\\server\\share", L"", L"", L""},
      {L"C:file.txt", L"file.txt", L"file", L".txt"},
      {L"dir\\noext", L"noext", L"noext", L""},
      {L"..", L"..", L"..", L""},
      {L"x.", L"x.", L"x", L"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileName(c.path), c.fileName) << c.path;
    EXPECT_EQ(stem(c.path), c.stem) << c.path;
    EXPECT_EQ(extension(c.path), c.extension) << c.path;
  }
}

TEST(WinPath, ReplaceExtension) {
  struct Case {
    const wchar_t* path;
    const wchar_t* replacement;
    const wchar_t* result;
  };
  // A replacement without a leading dot gets one, and an empty replacement only removes the old
  // extension. A dot file's whole name is its stem, so ".profile" gains ".bak" instead of losing
  // anything.
  const Case cases[] = {
      {L"C:\\dir\\setup.exe", L".log", L"C:\\dir\\setup.log"},
      {L"setup.exe", L"log", L"setup.log"},
      {L"setup", L".log", L"setup.log"},
      {L"a.tar.gz", L"", L"a.tar"},
      {L".profile", L".bak", L".profile.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceExtension(c.path, c.replacement), c.result) << c.path;
}

TEST(WinPath, DriveRoots) {
  // Only a letter, a colon and one separator of either kind qualify, in either letter case. A bare
  // drive, a longer path, a rooted path, a UNC share and a two-letter name all fail.
  for (const wchar_t* root : {L"D:\\", L"D:/", L"d:\\"}) EXPECT_TRUE(isDriveRoot(root)) << root;
  for (const wchar_t* other : {L"D:", L"D:\\x", L"\\", L"\\\\server\\share\\", L"DD:\\"}) {
    EXPECT_FALSE(isDriveRoot(other)) << other;
  }
}

}  // namespace
}  // namespace tl::platform::winpath
