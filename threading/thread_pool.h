#pragma once
// A fixed pool of worker threads serving one first-in, first-out task queue.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "threading/singleton.h"

namespace tl {

class ThreadPool : public Singleton<ThreadPool> {
 public:
  // A task gets the argument it was queued with; its result is discarded. Tasks must not throw.
  using Task = std::function<int(void*)>;
  static constexpr std::size_t kThreadCount = 20;

  ThreadPool();
  // Stops the workers and waits for each to end. A task already running finishes; queued tasks are dropped.
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a task and returns at once.
  void AddTask(Task task, void* argument);

 private:
  struct TaskRecord {
    Task task;
    void* argument;
  };

  static int WorkerMain(ThreadPool* pool);

  // A slot whose thread could not be created stays empty; the pool then runs with fewer workers.
  std::unique_ptr<std::thread[]> threadHandles;
  std::mutex queueMutex;
  std::condition_variable queueCondition;
  std::atomic<bool> stopRequested{false};
  std::deque<std::unique_ptr<TaskRecord>> tasks;
};

}  // namespace tl
