// The shared asynchronous runtime of the commands: a small set of worker threads that run
// one task per command call, and a blocking pool beside it for work that blocks (the
// database, the file dialog, the PST walk), one pool task per call. Blocking work never
// runs on the workers, so a slow call of one kind cannot hold up the others.
#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace quillmarsh {

// Threads are started when a task finds no idle thread and leave after a while without
// work, so there is no queue in front of blocking work (up to the cap) and no standing
// crowd of idle threads.
class BlockingPool {
 public:
  // The cap only guards the process against runaway thread creation; calls beyond it wait.
  static constexpr std::size_t kMaxThreads = 512;

  BlockingPool() = default;
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Waits for running tasks to end; tasks not yet started are dropped.
  ~BlockingPool();

  void spawn(std::function<void()> task);
  std::size_t thread_count() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_ended_;
  std::deque<std::function<void()>> tasks_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  explicit Runtime(std::size_t worker_threads = 2) : workers_(worker_threads) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Members end in reverse order: the blocking pool first (it waits for running jobs, whose
  // completions still reach live workers), then the workers, which drop what is queued.
  ~Runtime() = default;

  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
  BlockingPool& blocking() { return blocking_; }

  // Starts `task` on the workers.
  template <typename F>
  void spawn(F&& task) {
    asio::post(workers_, std::forward<F>(task));
  }

  // Runs `job` as one blocking-pool task, then `then(result)` back on the workers. If the
  // job throws, `then` receives nullopt; if `then` throws, the exception ends only it.
  template <typename R, typename Job, typename Then>
  void run_blocking(Job job, Then then) {
    blocking_.spawn([this, job = std::move(job), then = std::move(then)]() mutable {
      std::optional<R> result;
      try {
        result.emplace(job());
      } catch (...) {
      }
      asio::post(workers_, [then = std::move(then), result = std::move(result)]() mutable {
        // An exception leaving a handler would end the worker's thread and the process;
        // whatever `then` holds (a responder) answers on its own when it is dropped.
        try {
          then(std::move(result));
        } catch (...) {
        }
      });
    });
  }

 private:
  // Destroyed in reverse order: the blocking pool first, so no job posts to stopped workers.
  asio::thread_pool workers_;
  BlockingPool blocking_;
};

}  // namespace quillmarsh
