#include "uiengine/message_queue.h"

#include <utility>

namespace tl::ui {

bool MessageQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (exitCode_) return false;
    entries_.push_back(Entry{std::move(task), std::nullopt});
  }
  wake_.notify_all();
  return true;
}

bool MessageQueue::postQuit(int exitCode) {
  {
    std::lock_guard lock(mutex_);
    if (exitCode_) return false;
    entries_.push_back(Entry{{}, exitCode});
  }
  wake_.notify_all();
  return true;
}

void MessageQueue::stop(int exitCode) {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!exitCode_) exitCode_ = exitCode;
    dropped.swap(entries_);
  }
  wake_.notify_all();
  // Destroyed outside the lock: a dropped task may own a promise whose waiter wakes up now.
}

bool MessageQueue::stopped() const {
  std::lock_guard lock(mutex_);
  return exitCode_.has_value();
}

int MessageQueue::run() {
  for (;;) {
    Entry entry;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return exitCode_ || !entries_.empty(); });
      if (exitCode_) return *exitCode_;
      entry = std::move(entries_.front());
      entries_.pop_front();
    }
    if (entry.quitCode) {
      stop(*entry.quitCode);
      continue;
    }
    try {
      entry.task();
    } catch (...) {
      // A page-function error raised in a handler, or any other failure, stops at the loop.
    }
  }
}

}  // namespace tl::ui
