// Worker threads that code the blocks of one stored file side by side.
//
// The block stream reads and writes its data stream on the calling thread
// only, in block order; what runs here is pure work on buffers that a task
// owns (compressing, decompressing, checksums). The caller bounds the number
// of tasks in flight, so memory stays at a few blocks per thread.
//
//   TBlockWorkers workers(2);
//   std::future<void> done = workers.Submit([job] { ... });
//   done.get();  // waits; rethrows what the task threw
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// The number of threads that code blocks by default: the machine's cores
// (at least 1).
int32_t DefaultBlockWorkerCount();

class TBlockWorkers {
 public:
  // Starts `threads` worker threads (at least 1).
  explicit TBlockWorkers(int32_t threads);
  // Drops the tasks that have not started, waits for the running ones and
  // joins the threads. Futures of dropped tasks report a broken promise.
  ~TBlockWorkers();
  TBlockWorkers(const TBlockWorkers&) = delete;
  TBlockWorkers& operator=(const TBlockWorkers&) = delete;

  // Queues `task`; tasks start in the order they were submitted. The future
  // becomes ready when the task has run, and get() rethrows its exception.
  std::future<void> Submit(std::function<void()> task);

  int32_t Threads() const { return static_cast<int32_t>(threads_.size()); }

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                         // guarded by mutex_
  std::vector<std::thread> threads_;
};
