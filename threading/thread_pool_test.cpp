#include "threading/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tl {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 60s;  // waiting only; never asserted as a speed

// Counts tasks in flight and holds them until opened.
class Gate {
 public:
  void enterAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++inside_;
    maxInside_ = std::max(maxInside_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
    ++passed_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitUntilInside(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return inside_ >= count; });
  }
  bool waitUntilPassed(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return passed_ >= count; });
  }
  int inside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inside_;
  }
  int maxInside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxInside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0;
  int maxInside_ = 0;
  int passed_ = 0;
};

// Opens the gate when the test ends, even by a failed assertion, so that the pool's destructor (which joins the
// workers) is not left waiting for tasks held in it. Declare it after the pool.
class OpensOnExit {
 public:
  explicit OpensOnExit(Gate& gate) : gate_(gate) {}
  ~OpensOnExit() { gate_.open(); }
  OpensOnExit(const OpensOnExit&) = delete;
  OpensOnExit& operator=(const OpensOnExit&) = delete;

 private:
  Gate& gate_;
};

// In every test what the tasks touch is declared before the pool: the pool's destructor joins the workers, so
// nothing a worker still uses (a gate it is leaving, a mutex it is unlocking) is destroyed under it.

TEST(ThreadPool, RunsOneTaskOnAWorkerWithItsArgument) {
  int value = 0;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<void*> arguments;
  std::thread::id worker;
  ThreadPool pool;
  pool.AddTask(
      [&](void* argument) {
        std::lock_guard<std::mutex> lock(mutex);
        arguments.push_back(argument);
        worker = std::this_thread::get_id();
        done.notify_all();
        return 7;
      },
      &value);
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, kPatience, [&] { return !arguments.empty(); }));
  EXPECT_EQ(arguments, std::vector<void*>{&value});
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(ThreadPool, StartsTasksInQueueOrder) {
  Gate held;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> order;
  std::vector<int> values(50);
  ThreadPool pool;
  const OpensOnExit releaseHeld(held);
  // With all workers but one held, the tasks behind them can only start one after another.
  const int heldCount = static_cast<int>(ThreadPool::kThreadCount) - 1;
  for (int i = 0; i < heldCount; ++i) pool.AddTask([&](void*) { held.enterAndWait(); return 0; }, nullptr);
  ASSERT_TRUE(held.waitUntilInside(heldCount));

  for (int i = 0; i < static_cast<int>(values.size()); ++i) {
    values[i] = i;
    pool.AddTask(
        [&](void* argument) {
          std::lock_guard<std::mutex> lock(mutex);
          order.push_back(*static_cast<int*>(argument));
          done.notify_all();
          return 0;
        },
        &values[i]);
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, kPatience, [&] { return order.size() == values.size(); }));
  }
  EXPECT_EQ(order, values);
  held.open();
  ASSERT_TRUE(held.waitUntilPassed(heldCount));
}

TEST(ThreadPool, RunsAtMostTwentyTasksAtOnce) {
  Gate gate;
  ThreadPool pool;
  const OpensOnExit release(gate);
  const int queued = 30;
  for (int i = 0; i < queued; ++i) pool.AddTask([&](void*) { gate.enterAndWait(); return 0; }, nullptr);
  ASSERT_TRUE(gate.waitUntilInside(20));
  std::this_thread::sleep_for(200ms);  // room for a 21st task to start if the pool allowed one
  EXPECT_EQ(gate.inside(), 20);
  gate.open();
  ASSERT_TRUE(gate.waitUntilPassed(queued));
  EXPECT_EQ(gate.maxInside(), 20);
}

std::atomic<int> workersEnded{0};
struct CountsThreadEnd {
  bool armed = false;
  ~CountsThreadEnd() {
    if (armed) ++workersEnded;
  }
};
thread_local CountsThreadEnd threadEndCounter;

TEST(ThreadPool, DestructorReturnsAfterEveryWorkerEnded) {
  workersEnded = 0;
  Gate gate;
  auto pool = std::make_unique<ThreadPool>();
  const OpensOnExit release(gate);
  // Twenty tasks held at once are on twenty distinct workers; each arms a counter that fires when its thread ends.
  for (std::size_t i = 0; i < ThreadPool::kThreadCount; ++i) {
    pool->AddTask(
        [&](void*) {
          threadEndCounter.armed = true;
          gate.enterAndWait();
          return 0;
        },
        nullptr);
  }
  ASSERT_TRUE(gate.waitUntilInside(static_cast<int>(ThreadPool::kThreadCount)));
  gate.open();
  ASSERT_TRUE(gate.waitUntilPassed(static_cast<int>(ThreadPool::kThreadCount)));
  pool.reset();
  EXPECT_EQ(workersEnded.load(), static_cast<int>(ThreadPool::kThreadCount));
}

TEST(ThreadPool, DestructorLetsARunningTaskFinish) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto pool = std::make_unique<ThreadPool>();
  pool->AddTask(
      [&](void*) {
        started = true;
        std::this_thread::sleep_for(300ms);  // slow, not held: only the destructor's wait lets it finish in time
        finished = true;
        return 0;
      },
      nullptr);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started);
  pool.reset();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tl
