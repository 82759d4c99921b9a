#include "uiengine/page_transform.h"

#include <gtest/gtest.h>

#include <map>

#include "uiengine/load_request.h"

namespace tl::ui {
namespace {

TEST(AppUrls, TheArchiveItemOfAThisAppUrl) {
  // The expected items pin down how extra slashes after the host come out; any other host or
  // scheme yields no item.
  const struct {
    std::u16string url;
    std::optional<std::u16string> item;
  } cases[] = {
      {u"this://app/index.htm", u"index.htm"},
      {u"this://app///index.htm", u"index.htm"},
      {u"this://app//index.htm", u"/index.htm"},
      {u"this://app/image/button/hover.png", u"image/button/hover.png"},
      {u"this://app/", u""},
      {u"this://apps/index.htm", std::nullopt},
      {u"https://example.org/x", std::nullopt},
      {u"res:index.htm", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(appItemPath(c.url), c.item);
}

TEST(PageTransform, ModuleNamesIncludesAndWindowSize) {
  EXPECT_EQ(rewriteModuleNames("import { $, on } from \"@sciter\";\nimport * as s from '@sciter';"),
            "import { $, on } from \"/__tl/sciter.js\";\nimport * as s from '/__tl/sciter.js';");

  const std::map<std::string, std::string> files{{"main.htm", "<p>main</p><include src=\"inner/part.htm\"/>"},
                                                 {"inner/part.htm", "<i>part</i>"}};
  // The load callback serves the two map entries and returns nothing for any other name, so
  // 'gone.htm' is dropped from the output.
  const auto load = [&](const std::string& path) -> std::optional<std::string> {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  // main.htm is loaded from the root folder, and its own include of inner/part.htm expands inside
  // it.
  EXPECT_EQ(expandIncludes("<body><include src=\"main.htm\"></include><include src='gone.htm'/></body>", "", load),
            "<body><p>main</p><i>part</i></body>");
  // A path with ".." is never loaded, so the element leaves nothing behind.
  EXPECT_EQ(expandIncludes("<include src=\"../secret.htm\"/>", "", load), "");

  const std::string page = "<html window-frame=\"transparent\" window-width=\"963px\" window-height='551'>";
  EXPECT_EQ(requestedWindowSize(std::vector<std::uint8_t>(page.begin(), page.end())), std::make_pair(963, 551));
  // The size attribute sits on body, not on the html tag, so no size is found.
  const std::string noSize = "<html><body window-width=\"10px\">";
  EXPECT_FALSE(requestedWindowSize(std::vector<std::uint8_t>(noSize.begin(), noSize.end())));

  EXPECT_EQ(contentTypeFor("index.htm"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("image/icon.ICO"), "image/x-icon");
  EXPECT_EQ(contentTypeFor("sciter.d.ts"), "application/octet-stream");
}

}  // namespace
}  // namespace tl::ui
