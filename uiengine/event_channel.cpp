/*
 * Turns JSON events into server-sent-event frames and queues them under one mutex, and serve
 * drains them to whichever stream holds the newest generation. Each frame gets a rising sequence
 * number. send queues a frame and can also record it in a slot, keep only records it, and serve
 * replays the slots when a stream of a different page id connects. A watchdog thread, started by
 * the constructor, waits on the same condition variable and calls onPageGone when the stream has
 * stayed away past the grace period, or when no stream came before the deadline set by
 * expectConnectionWithin.
 */
#include "uiengine/event_channel.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace tl::ui {
namespace {

// After this long with nothing to send, serve writes a comment line to probe the peer.
constexpr auto kPingInterval = std::chrono::milliseconds(1000);

// Dumped on one line, so no newline can end the data field early; the replace handler substitutes
// invalid UTF-8 instead of throwing.
std::string frame(const nlohmann::json& event) {
  return "data: " + event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

}  // namespace

// watchdog_ is the last member declared, so the thread starts only after every other member is
// initialised.
EventChannel::EventChannel(std::chrono::milliseconds grace, std::function<void()> onPageGone)
    : grace_(grace), onPageGone_(std::move(onPageGone)), watchdog_([this] { watch(); }) {}

EventChannel::~EventChannel() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Setting closed_ too makes any serving loop send its close frame and return before the thread
    // is joined.
    closed_ = true;
  }
  changed_.notify_all();
  watchdog_.join();
}

void EventChannel::send(const nlohmann::json& event, const std::string& keepAs) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    Entry entry{nextSeq_++, frame(event)};
    if (!keepAs.empty()) kept_[keepAs] = entry;
    pending_.push_back(std::move(entry));
  }
  changed_.notify_all();
}

void EventChannel::keep(const std::string& slot, const nlohmann::json& event) {
  std::lock_guard lock(mutex_);
  // Takes a sequence number like send, so its place among replayed events follows the order of
  // calls, but it never enters pending_ and wakes no one.
  kept_[slot] = Entry{nextSeq_++, frame(event)};
}

void EventChannel::forget(const std::string& slot) {
  std::lock_guard lock(mutex_);
  kept_.erase(slot);
}

void EventChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool EventChannel::connected() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void EventChannel::expectConnectionWithin(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (firstConnected_) return;
    connectDeadline_ = std::chrono::steady_clock::now() + limit;
  }
  changed_.notify_all();
}

void EventChannel::serve(const std::string& pageId, const std::function<bool(std::string_view)>& write) {
  std::unique_lock lock(mutex_);
  // pageId_ is empty only before the first stream ever, so the first page gets no replay, and a
  // reconnect with the same id keeps pending_ as it is.
  if (pageId != pageId_) {
    if (!pageId_.empty()) {
      // A page loaded anew knows nothing yet: what was kept goes first, merged in order with what waits.
      std::deque<Entry> merged;
      std::vector<Entry> kept;
      for (const auto& [slot, entry] : kept_) kept.push_back(entry);
      std::sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
      std::merge(kept.begin(), kept.end(), pending_.begin(), pending_.end(), std::back_inserter(merged),
                 [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
      pending_ = std::move(merged);
    }
    pageId_ = pageId;
  }
  // Any newer serve call raises generation_, and an older loop sees the change at its next check
  // and returns.
  const std::uint64_t mine = ++generation_;
  active_ = true;
  everConnected_ = true;
  firstConnected_ = true;
  connectDeadline_.reset();
  changed_.notify_all();  // an older stream of a reloaded page ends
  lock.unlock();
  // The retry field asks the browser's EventSource to wait 500 ms before reconnecting.
  bool alive = write("retry: 500\n\n");
  lock.lock();
  while (alive && generation_ == mine) {
    if (!pending_.empty()) {
      // Copied so the lock can be released during the write; a replay for a newly loaded page may
      // rebuild pending_ meanwhile, which is why the pop below checks the front's seq.
      const Entry next = pending_.front();
      lock.unlock();
      alive = write(next.frame);
      lock.lock();
      // Kept for the next stream when the peer went away while we wrote.
      if (alive && !pending_.empty() && pending_.front().seq == next.seq) pending_.pop_front();
      continue;
    }
    // Reached only once pending_ is empty, so the close frame always follows every queued event.
    if (closed_) {
      lock.unlock();
      write(frame({{"kind", "close"}}));
      lock.lock();
      break;
    }
    // wait_for returns false only on a timeout with the predicate still false: a second passed
    // with nothing new, so a ping goes out.
    if (!changed_.wait_for(lock, kPingInterval, [&] { return !pending_.empty() || closed_ || generation_ != mine; })) {
      // Writing is the only way to notice a peer that went away.
      lock.unlock();
      alive = write(": ping\n\n");
      lock.lock();
    }
  }
  // Only the newest stream marks the page as gone; a replaced stream leaves the state to its
  // successor.
  if (generation_ == mine) {
    active_ = false;
    goneSince_ = std::chrono::steady_clock::now();
  }
  lock.unlock();
  changed_.notify_all();
}

void EventChannel::watch() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // No deadline while closed or while a stream is active; a page that once connected is timed
    // from goneSince_, and the connect deadline counts only before that.
    if (!closed_ && !active_) {
      if (everConnected_) deadline = goneSince_ + grace_;
      else if (connectDeadline_) deadline = *connectDeadline_;
    }
    if (!deadline) {
      // Without a deadline, nothing happens until some state change is notified.
      changed_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() >= *deadline) {
      // Reported once per loss; a page that reconnects is watched afresh.
      everConnected_ = false;
      connectDeadline_.reset();
      lock.unlock();
      onPageGone_();
      lock.lock();
      continue;
    }
    // Wakes at the deadline or at an earlier change, and the loop works out the deadline again.
    changed_.wait_until(lock, *deadline);
  }
}

}  // namespace tl::ui
