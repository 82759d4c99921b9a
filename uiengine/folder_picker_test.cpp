// The folder picker's host side: the requests of its page, the URL it answers with, and the names it creates.
#include "uiengine/folder_picker.h"

#include <gtest/gtest.h>

#include "platform/drives.h"
#include "tests/support/temp_dir.h"

namespace tl::ui {
namespace {

// Takes the request by value, so the tests can pass brace-built JSON directly.
nlohmann::json ask(FolderSource& source, nlohmann::json request) { return handleFolderRequest(source, request); }

TEST(FolderPicker, UrlsSurviveThePagesDecoding) {
  // The page drops "file://" and applies decodeURI, then unescape; these are the texts it must end with.
  struct Case {
    std::u16string path;
    std::u16string url;
  };
  // Besides separators becoming "/", a space and each UTF-8 byte become %XX, "%" becomes "%2525"
  // and "#" becomes "%23".
  for (const Case& c : std::vector<Case>{
           {u"D:\\Games", u"file://D:/Games"},
           {u"D:\\", u"file://D:/"},
           {u"C:\\Program Files\\游戏", u"file://C:/Program%20Files/%E6%B8%B8%E6%88%8F"},
           {u"C:\\100%\\a#b", u"file://C:/100%2525/a%23b"},
       }) {
    EXPECT_EQ(folderUrl(c.path), c.url);
  }
}

TEST(FolderPicker, FolderNamesWindowsWouldRefuseAreNotCreated) {
  // Each name breaks one rule: empty, a dot name, a separator, a colon, a wildcard, a quote, an
  // angle bracket, a pipe, a trailing dot or space, or a control character.
  for (const std::u16string name : {u"", u".", u"..", u"a/b", u"a\\b", u"c:", u"a*", u"a?", u"\"", u"<", u">", u"|",
                                    u"trailing.", u"trailing ", u"tab\there"}) {
    // The message narrows each UTF-16 unit to char, so it is readable only for ASCII names.
    EXPECT_FALSE(isCreatableFolderName(name)) << std::string(name.begin(), name.end());
  }
  // A leading dot and an inner space are allowed; only trailing ones are refused.
  for (const std::u16string name : {u"Games", u"新建文件夹", u".hidden", u"a b"}) EXPECT_TRUE(isCreatableFolderName(name));
}

TEST(FolderPicker, BrowsesAndCreatesThroughThePlatform) {
  test::TempDir drive("drive-d");
#ifdef _WIN32
  if (!platform::mapDrive(L'D', drive.path()))
    GTEST_SKIP() << "no drive letter can be given to a folder here (Wine keeps its drives in the prefix)";
#else
  // The temporary folder stands in as drive D for the browsing checks below.
  ASSERT_TRUE(platform::mapDrive(L'D', drive.path()));
#endif
  std::filesystem::create_directories(drive / "Games" / "Old");
  test::writeFile(drive / "file.txt", "x");
  const auto source = platformFolderSource();

  const auto roots = ask(*source, {{"op", "roots"}});
  EXPECT_EQ(roots["folder"], "");
  EXPECT_TRUE(roots["parent"].is_null());
  // Drive roots appear with name and path as the same text, and the drives list itself has no
  // parent.
  EXPECT_EQ(roots["folders"], nlohmann::json::parse(R"([{"name":"C:\\","path":"C:\\"},{"name":"D:\\","path":"D:\\"},
                                                        {"name":"Z:\\","path":"Z:\\"}])"));

  const auto top = ask(*source, {{"op", "list"}, {"folder", "D:"}});
  // "D:" comes back as "D:\" with an empty parent (the drives list), and file.txt is not listed
  // because only subfolders are.
  EXPECT_EQ(top["folder"], "D:\\");
  EXPECT_EQ(top["parent"], "");
  EXPECT_EQ(top["url"], "file://D:/");
  EXPECT_EQ(top["folders"], nlohmann::json::parse(R"([{"name":"Games","path":"D:\\Games"}])"));

  // Forward slashes and a trailing separator are normalised before listing, and the parent of a
  // first-level folder is the drive root.
  const auto games = ask(*source, {{"op", "list"}, {"folder", "D:/Games/"}});
  EXPECT_EQ(games["folder"], "D:\\Games");
  EXPECT_EQ(games["parent"], "D:\\");
  EXPECT_EQ(games["url"], "file://D:/Games");

  EXPECT_EQ(ask(*source, {{"op", "create"}, {"folder", "D:\\Games"}, {"name", "新建"}})["created"], "D:\\Games\\新建");
  EXPECT_TRUE(std::filesystem::is_directory(drive / "Games" / "新建"));

  // Refusals answer with an error and change nothing.
  for (const nlohmann::json& request : {
           // From top: a name already taken, a name with a separator, a file used as the folder, a
           // folder that does not exist, an unmapped drive, relative text, a missing folder, an
           // unknown op, and a request that is not an object.
           nlohmann::json{{"op", "create"}, {"folder", "D:\\Games"}, {"name", "Old"}},  // already there
           nlohmann::json{{"op", "create"}, {"folder", "D:\\Games"}, {"name", "..\\escape"}},
           nlohmann::json{{"op", "create"}, {"folder", "D:\\file.txt"}, {"name", "x"}},
           nlohmann::json{{"op", "list"}, {"folder", "D:\\missing"}},
           nlohmann::json{{"op", "list"}, {"folder", "Q:\\"}},
           nlohmann::json{{"op", "list"}, {"folder", "relative"}},
           nlohmann::json{{"op", "list"}},
           nlohmann::json{{"op", "delete"}, {"folder", "D:\\"}},
           nlohmann::json::array(),
       }) {
    EXPECT_TRUE(ask(*source, request).contains("error")) << request.dump();
  }
  // Confirms that the refused names created nothing outside the folder or inside the file.
  EXPECT_FALSE(std::filesystem::exists(drive / "escape"));
  EXPECT_FALSE(std::filesystem::exists(drive / "file.txt" / "x"));
}

}  // namespace
}  // namespace tl::ui
