// The event stream a reloaded page gets: what native code kept for it first, in order, then what waits.
#include "uiengine/event_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tl::ui {
namespace {

// Serves one stream of page `pageId`; once `count` events have arrived, the next write (the next event or a
// ping) finds the peer gone. The events' "n" values.
std::vector<int> receive(EventChannel& channel, const std::string& pageId, std::size_t count) {
  std::vector<int> seen;
  bool first = true;
  channel.serve(pageId, [&](std::string_view bytes) {
    if (first) {  // the retry line
      first = false;
      return true;
    }
    if (seen.size() == count) return false;
    if (bytes.starts_with("data: ")) seen.push_back(nlohmann::json::parse(bytes.substr(6))["n"].get<int>());
    return true;
  });
  return seen;
}

TEST(EventChannel, APageLoadedAnewGetsTheNewestKeptEventOfEachSlotFirstInOrder) {
  EventChannel channel(std::chrono::minutes(10), [] {});
  channel.send({{"n", 1}}, "panel-a");
  channel.send({{"n", 2}});
  channel.send({{"n", 3}}, "progress");
  EXPECT_EQ(receive(channel, "first", 3), (std::vector<int>{1, 2, 3}));

  channel.send({{"n", 4}}, "progress");  // replaces 3 for later pages
  channel.keep("panel-b", {{"n", 5}});   // for later pages only
  channel.send({{"n", 6}}, "gone");
  channel.forget("gone");
  EXPECT_EQ(receive(channel, "first", 2), (std::vector<int>{4, 6})) << "the same page reconnecting gets no replay";

  channel.send({{"n", 7}});  // waiting when the page is loaded anew
  EXPECT_EQ(receive(channel, "second", 4), (std::vector<int>{1, 4, 5, 7}));
  EXPECT_EQ(receive(channel, "third", 3), (std::vector<int>{1, 4, 5}));
}

}  // namespace
}  // namespace tl::ui
