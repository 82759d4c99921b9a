#pragma once
// Native-to-page events over a server-sent event stream. Events wait until the page's stream is connected
// (the page is ready) and go out in the order sent. When a connected page's stream has been gone for a
// grace period (tab closed, browser gone), the channel reports the page as gone, once. A page that was
// expected but never connected at all (the browser closed or never started) is reported the same way.
//
// Events may be kept for pages loaded later (the user reloads the page): when a stream of a new page (another
// page id) connects after an earlier page's, the newest event kept under each slot goes out first, in the
// order the events were sent, merged with the events still waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace tl::ui {

class EventChannel {
 public:
  EventChannel(std::chrono::milliseconds grace, std::function<void()> onPageGone);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // keepAs: a slot under which the event is kept for pages loaded later (empty: not kept).
  void send(const nlohmann::json& event, const std::string& keepAs = {});
  // Kept for pages loaded later only; the current page does not get it.
  void keep(const std::string& slot, const nlohmann::json& event);
  void forget(const std::string& slot);
  // Tells the page to close and ends every stream once the events before it are out.
  void close();

  // Serves one stream on the calling server thread until the peer goes, a newer stream replaces it or the
  // channel closes. write sends bytes and returns false when the peer is gone.
  // pageId names the page document the stream belongs to (a reconnecting page keeps its id).
  void serve(const std::string& pageId, const std::function<bool(std::string_view)>& write);

  bool connected() const;

  // Reports the page as gone when no stream has ever connected within limit from now.
  void expectConnectionWithin(std::chrono::milliseconds limit);

 private:
  void watch();

  std::chrono::milliseconds grace_;
  std::function<void()> onPageGone_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  struct Entry {
    std::uint64_t seq = 0;
    std::string frame;
  };
  std::deque<Entry> pending_;
  std::map<std::string, Entry> kept_;
  std::uint64_t nextSeq_ = 1;
  std::string pageId_;
  std::uint64_t generation_ = 0;
  bool active_ = false;
  bool everConnected_ = false;
  bool firstConnected_ = false;
  std::optional<std::chrono::steady_clock::time_point> connectDeadline_;
  bool closed_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point goneSince_;
  std::thread watchdog_;
};

}  // namespace tl::ui
