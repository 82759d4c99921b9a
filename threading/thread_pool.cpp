/*
 * Starts kThreadCount workers that each loop taking the oldest queued task under queueMutex and
 * running it unlocked. AddTask pushes a task and wakes one worker. The destructor sets
 * stopRequested under the lock, wakes every worker and joins each thread that started.
 */
#include "threading/thread_pool.h"

#include <system_error>
#include <utility>

namespace tl {

ThreadPool::ThreadPool() : threadHandles(std::make_unique<std::thread[]>(kThreadCount)) {
  for (std::size_t slot = 0; slot < kThreadCount; ++slot) {
    try {
      // A thread that cannot be created leaves its slot empty and not joinable, so the destructor
      // skips it.
      threadHandles[slot] = std::thread(&ThreadPool::WorkerMain, this);
    } catch (const std::system_error&) {
      // Left empty: fewer workers, nothing else changes.
    }
  }
}

ThreadPool::~ThreadPool() {
  {
    // Taking the lock orders the flag against a worker that is between its check and its wait.
    std::lock_guard<std::mutex> lock(queueMutex);
    stopRequested = true;
  }
  queueCondition.notify_all();
  for (std::size_t slot = 0; slot < kThreadCount; ++slot) {
    if (threadHandles[slot].joinable()) threadHandles[slot].join();
  }
}

void ThreadPool::AddTask(Task task, void* argument) {
  auto record = std::make_unique<TaskRecord>(TaskRecord{std::move(task), argument});
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    tasks.push_back(std::move(record));
  }
  queueCondition.notify_one();
}

int ThreadPool::WorkerMain(ThreadPool* pool) {
  for (;;) {
    // An unlocked check of the atomic flag, so a worker returning from a task ends before taking
    // another once stop is set.
    if (pool->stopRequested) return 0;
    std::unique_ptr<TaskRecord> record;
    {
      std::unique_lock<std::mutex> lock(pool->queueMutex);
      // The predicate covers spurious wakeups and tasks queued before this worker began waiting.
      pool->queueCondition.wait(lock, [pool] { return pool->stopRequested || !pool->tasks.empty(); });
      // Reached with an empty queue only when stopping.
      if (pool->tasks.empty()) return 0;
      record = std::move(pool->tasks.front());
      pool->tasks.pop_front();
    }
    // The task runs outside the lock, so other workers can take tasks meanwhile.
    record->task(record->argument);
  }
}

}  // namespace tl
