// Worker threads for block coding (see BlockWorkers.h).
#include "container/BlockWorkers.h"

#include <algorithm>
#include <utility>

// Runs submitted tasks on a fixed set of threads that share one queue under mutex_; Submit appends
// a packaged task and wakes one thread, and Run waits, pops the front and runs it outside the
// lock. hardware_concurrency() may report 0, so the default count is at least 1. The destructor
// sets stopping_ under the lock, wakes every thread and joins them.
int32_t DefaultBlockWorkerCount() {
  static const int32_t count = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  return count;
}

TBlockWorkers::TBlockWorkers(int32_t threads) {
  const int32_t n = std::max<int32_t>(threads, 1);
  threads_.reserve(static_cast<size_t>(n));
  try {
    for (int32_t i = 0; i < n; ++i) threads_.emplace_back([this] { Run(); });
  } catch (...) {
    // A thread that cannot be started: stop the ones that run.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

TBlockWorkers::~TBlockWorkers() {
  // Unstarted tasks move here and are destroyed only after the joins, so their futures then report
  // a broken promise.
  std::deque<std::packaged_task<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::future<void> TBlockWorkers::Submit(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(packaged));
  }
  wake_.notify_one();
  return done;
}

void TBlockWorkers::Run() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Checked before the queue: once stopping, queued tasks are left unrun.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The task's exception, if any, goes into its future.
    task();
  }
}
