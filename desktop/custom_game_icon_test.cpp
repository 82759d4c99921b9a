// Fetching the custom game's icon from the image service of a loopback release server.
#include "desktop/custom_game_icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <memory>

#include "desktop/desktop_test_support.h"
#include "download/http_trust.h"
#include "platform/files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/release/release_server.h"

namespace tl::desktop {
namespace {

using release::ReleaseServer;
using release::ReleaseServerOptions;

// A 32x32 RGBA PNG; the tests expect the icon to keep that size and a 32-bit depth.
std::string smallPng() {
  test::PngPicture s;
  s.width = 32;
  s.height = 32;
  s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  for (uint32_t y = 0; y < 32; ++y) {
    std::vector<uint8_t> row;
    // Pixel (x,y) is x*8, y*8, 7, 255, so the largest value, 31*8=248, still fits in a byte.
    for (uint32_t x = 0; x < 32; ++x) row.insert(row.end(), {uint8_t(x * 8), uint8_t(y * 8), 7, 255});
    s.rows.push_back(row);
  }
  return test::encodePng(s);
}

class IconFetch : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ReleaseServer>(ReleaseServerOptions{root_.path()});
    // Lets fetches accept the server's certificate; TearDown clears it.
    setExtraCaBundle(server_->caFile().string());
    tl::test::writeFile(root_ / "images" / "icon.png", smallPng());
    // A non-image answer that arrives intact, showing that a successful transfer alone gives no
    // icon.
    tl::test::writeFile(root_ / "images" / "page.html", "<html>not an image</html>");
  }
  void TearDown() override { setExtraCaBundle(""); }
  std::wstring url(const std::string& path) {
    const std::string u = server_->url(path);
    // Widens byte by byte, which keeps the ASCII loopback URLs intact.
    return std::wstring(u.begin(), u.end());
  }

  tl::test::TempDir root_{"image-service"};
  std::unique_ptr<ReleaseServer> server_;
};

TEST(IconPaths, IconLivesInTempIcoBelowTheFolder) {
  EXPECT_EQ(CustomGameIconPath(L"C:\\Games\\T", L"42"), L"C:\\Games\\T\\temp\\ico\\42.ico");
  // A trailing backslash on the folder does not double the separator.
  EXPECT_EQ(CustomGameIconPath(L"C:\\Games\\T\\", L"42"), L"C:\\Games\\T\\temp\\ico\\42.ico");
  // The suffix goes on the stored address itself, so a second preparation appends it again.
  std::wstring address = L"https://img.example/a.png";
  AppendImageRequest(address);
  EXPECT_EQ(address, L"https://img.example/a.png?fop=imageView/0/w/99999/f/png");
  AppendImageRequest(address);
  EXPECT_EQ(address, L"https://img.example/a.png?fop=imageView/0/w/99999/f/png&fop=imageView/0/w/99999/f/png");
}

TEST_F(IconFetch, ImageServiceAnswerBecomesTheIcon) {
  std::wstring address = url("/images/icon.png");
  const std::wstring icon = PrepareCustomGameIcon(L"C:\\Games\\T", L"42", address);
  EXPECT_EQ(icon, L"C:\\Games\\T\\temp\\ico\\42.ico");
  const auto requests = server_->requestsFor("/images/icon.png");
  ASSERT_EQ(requests.size(), 1u);
  // The request carries only the image query added by AppendImageRequest.
  EXPECT_EQ(requests[0].query, "fop=imageView/0/w/99999/f/png");
  int status = 0;
  // icotool lists one 32x32 entry at 32 bits, so the PNG was converted without resizing.
  EXPECT_EQ(test::run("icotool -l " + test::shellQuote(tl::test::toolPath(test::hostPath(icon))), &status),
            "--icon --index=1 --width=32 --height=32 --bit-depth=32 --palette-size=0\n");

  // An address with a query gets "&"; the stale icon is replaced.
  std::wstring withQuery = url("/images/icon.png?v=3");
  EXPECT_EQ(PrepareCustomGameIcon(L"C:\\Games\\T", L"42", withQuery), icon);
  // back() is the second request, where the existing v=3 query stays ahead of the appended one.
  EXPECT_EQ(server_->requestsFor("/images/icon.png").back().query, "v=3&fop=imageView/0/w/99999/f/png");
}

TEST_F(IconFetch, ErrorPagesNonImagesAndNoAnswerGiveNoIcon) {
  const std::string paths[] = {"/images/missing.png", "/images/page.html"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::wstring address = url(path);
    EXPECT_EQ(PrepareCustomGameIcon(L"C:\\Games\\T", L"9", address), L"");
  }
  release::Fault dropped;
  // Half the PNG arrives before the connection drops; the size check makes that half a truncated
  // image rather than an empty one.
  dropped.dropAfterBytes = smallPng().size() / 2;
  server_->setFault("/images/icon.png", dropped);
  ASSERT_GT(smallPng().size(), 100u);
  std::wstring address = url("/images/icon.png");
  EXPECT_EQ(PrepareCustomGameIcon(L"C:\\Games\\T", L"9", address), L"");
  // After stop no server answers, covering a transfer that fails outright.
  server_->stop();
  address = url("/images/icon.png");
  EXPECT_EQ(PrepareCustomGameIcon(L"C:\\Games\\T", L"9", address), L"");
}

TEST_F(IconFetch, AFolderThatCannotBeCreatedIsAFileSystemError) {
  // A file where the "temp" folder should be.
  ASSERT_TRUE(platform::createDirectories(L"C:\\Blocked"));
  // The file named temp makes createDirectories fail, so the throw comes before any request
  // reaches the server.
  tl::test::writeFile(test::hostPath(L"C:\\Blocked\\temp"), "x");
  std::wstring address = url("/images/icon.png");
  EXPECT_THROW(PrepareCustomGameIcon(L"C:\\Blocked", L"1", address), std::filesystem::filesystem_error);
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace tl::desktop
