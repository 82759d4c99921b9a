/*
 * Tests the window's message loop and the MessageQueue beneath it: per-thread order under
 * concurrent posting, a quit that runs only after what was posted before it, tasks behind a quit
 * dropped unrun, thrown handler errors swallowed, close ending the loop with zero, and dropped
 * tasks releasing what they own.
 */
#include "uiengine/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "uiengine/window.h"

namespace tl::ui {
namespace {

TEST(WindowQueue, MessagesFromSeveralThreadsKeepEachThreadsOrderAndQuitEndsTheLoop) {
  WindowOptions options;
  options.headless = true;
  Window window(options);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::map<std::uint32_t, std::vector<std::uint32_t>> seen;
  std::atomic<int> handled{0};
  // The handler counts every message and posts the quit only on the last one, 4 × 2000 = 8000, so
  // run() cannot return 5 before every message has been handled.
  window.setMessageHandler([&](const Message& m) {
    seen[m.lParam].push_back(m.wParam);
    if (++handled == kThreads * kPerThread) {
      EXPECT_TRUE(window.post({kQuitMessage, 5, 0}));
    }
  });
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < kPerThread; ++i) ASSERT_TRUE(window.post({0x500, i, t}));
    });
  EXPECT_EQ(window.run(), 5);
  for (auto& t : threads) t.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [thread, values] : seen) {
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kPerThread));
    // Each thread posts wParam 0..1999 under its own lParam, so finding 0..1999 in order under
    // every key shows each thread's order is kept, while messages from different threads may
    // interleave freely.
    for (std::uint32_t i = 0; i < kPerThread; ++i) ASSERT_EQ(values[i], i) << "thread " << thread;
  }
  EXPECT_FALSE(window.post({0x500, 0, 0})) << "a quit window takes no more messages";
}

TEST(WindowQueue, QuitRunsAfterWhatWasPostedBeforeItAndCloseEndsTheLoopWithZero) {
  MessageQueue queue;
  std::vector<int> order;
  EXPECT_TRUE(queue.post([&] { order.push_back(1); }));
  EXPECT_TRUE(queue.post([&] { throw std::runtime_error("a failing handler does not end the loop"); }));
  EXPECT_TRUE(queue.post([&] { order.push_back(2); }));
  EXPECT_TRUE(queue.postQuit(3));
  // Posted behind the quit: stop() drops it unrun, so 99 never reaches order.
  EXPECT_TRUE(queue.post([&] { order.push_back(99); }));
  EXPECT_EQ(queue.run(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(queue.run(), 3) << "a stopped loop returns at once";

  WindowOptions options;
  options.headless = true;
  Window window(options);
  bool destroyed = false;
  window.setDestroyedHandler([&] { destroyed = true; });
  EXPECT_TRUE(window.post({0x501, 0, 0}));
  window.setMessageHandler([&](const Message&) { window.close(); });
  EXPECT_EQ(window.run(), 0);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(window.isClosed());
}

TEST(WindowQueue, DroppedTasksReleaseTheirWaiters) {
  MessageQueue queue;
  auto promise = std::make_shared<std::promise<void>>();
  auto result = promise->get_future();
  // The lambda holds the only reference to the promise; stop() destroys it unrun, the promise dies
  // unset, and get() throws std::future_error for the broken promise.
  EXPECT_TRUE(queue.post([p = std::move(promise)] { p->set_value(); }));
  queue.stop(0);
  EXPECT_THROW(result.get(), std::future_error);
}

}  // namespace
}  // namespace tl::ui
