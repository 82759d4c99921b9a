#pragma once
// Native-to-page events over a server-sent event stream. Events wait until the page's stream is connected
// (the page is ready) and go out in the order sent. When a connected page's stream has been gone for a
// grace period (tab closed, browser gone), the channel reports the page as gone, once. A page that was
// expected but never connected at all (the browser closed or never started) is reported the same way.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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

  void send(const nlohmann::json& event);
  // Tells the page to close and ends every stream once the events before it are out.
  void close();

  // Serves one stream on the calling server thread until the peer goes, a newer stream replaces it or the
  // channel closes. write sends bytes and returns false when the peer is gone.
  void serve(const std::function<bool(std::string_view)>& write);

  bool connected() const;

  // Reports the page as gone when no stream has ever connected within limit from now.
  void expectConnectionWithin(std::chrono::milliseconds limit);

 private:
  void watch();

  std::chrono::milliseconds grace_;
  std::function<void()> onPageGone_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pending_;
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
