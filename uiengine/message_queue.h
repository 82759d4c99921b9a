#pragma once
// The window's message queue: tasks posted from any thread run on the thread inside run(), one at a time,
// in the order they were posted.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tl::ui {

class MessageQueue {
 public:
  using Task = std::function<void()>;

  // False once the queue has stopped: the task is dropped.
  [[nodiscard]] bool post(Task task);
  // Queued like any task: run() returns exitCode after everything posted before it has run.
  [[nodiscard]] bool postQuit(int exitCode);
  // Ends run() once the current task returns; tasks still queued are dropped (destroyed unrun).
  void stop(int exitCode);

  // Runs tasks until a quit or stop; returns its exit code. Exceptions thrown by a task are caught and
  // ignored: a failing handler never ends the loop. Returns at once when already stopped.
  int run();

  bool stopped() const;

 private:
  struct Entry {
    Task task;
    std::optional<int> quitCode;
  };
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> entries_;
  std::optional<int> exitCode_;
};

}  // namespace tl::ui
