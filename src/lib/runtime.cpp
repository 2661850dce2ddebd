#include "src/lib/runtime.h"

#include <chrono>
#include <thread>

namespace quillmarsh {
namespace {

// How long an idle blocking thread waits for more work before it ends.
constexpr auto kIdleTimeout = std::chrono::seconds(10);

}  // namespace

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  tasks_.clear();
  wake_.notify_all();
  all_ended_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  if (idle_ >= tasks_.size() || threads_ >= kMaxThreads) {
    wake_.notify_one();
    return;
  }
  try {
    std::thread([this] { work(); }).detach();
  } catch (...) {
    // Without a thread the task would wait for one after its caller was told it failed,
    // and then run anyway; take it back so the failure is the whole outcome.
    tasks_.pop_back();
    throw;
  }
  ++threads_;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!tasks_.empty() && !stopping_) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task that throws ends only itself; its caller learns of it through its own
        // completion, which never ran.
      }
      task = nullptr;
      lock.lock();
    }
    if (stopping_) break;
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, kIdleTimeout, [this] { return !tasks_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  --threads_;
  all_ended_.notify_all();
}

}  // namespace quillmarsh
