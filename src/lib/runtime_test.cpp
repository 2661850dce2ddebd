/*
 * Tests that BlockingPool starts a thread for each task that finds no idle one and reuses idle
 * threads. Also tests that Runtime runs blocking jobs off its workers, returns completions to the
 * workers, and survives throwing jobs and throwing completions.
 */
#include "src/lib/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace quillmarsh {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, RunsEveryTaskAtOnceWithoutAQueue) {
  // Each task waits for all the others to start: a pool that queued any of them would hang.
  constexpr int kTasks = 24;
  BlockingPool pool;
  std::latch all_started(kTasks);
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn([&] {
      all_started.arrive_and_wait();
      ++done;
    });
  }
  // Polls for up to five seconds so that a hang fails the test instead of blocking it.
  for (int i = 0; i < 500 && done < kTasks; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), kTasks);
}

TEST(BlockingPool, ReusesIdleThreads) {
  BlockingPool pool;
  // Each task ends before the next is spawned, and the 1 ms sleep lets its thread get back to
  // waiting and count itself idle.
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    pool.spawn([&] { ran.set_value(); });
    ran.get_future().wait();
    std::this_thread::sleep_for(1ms);
  }
  // A bound of 2 allows for a spawn that lands just before the previous thread has counted itself
  // idle.
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(Runtime, BlockingWorkNeverRunsOnTheWorkersAndAThrowingJobStillCompletes) {
  // With a single worker, the thread id recorded here identifies every worker thread.
  Runtime runtime(1);
  std::promise<std::thread::id> worker_id;
  runtime.spawn([&] { worker_id.set_value(std::this_thread::get_id()); });
  const auto worker = worker_id.get_future().get();

  std::promise<std::pair<std::thread::id, bool>> ran;
  runtime.run_blocking<int>([] { return 7; },
                            [&](std::optional<int> r) {
                              ran.set_value({std::this_thread::get_id(), r == 7});
                            });
  auto [then_thread, got] = ran.get_future().get();
  EXPECT_TRUE(got);
  // The completion ran back on the worker, not on the blocking-pool thread that ran the job.
  EXPECT_EQ(then_thread, worker);

  std::promise<bool> failed;
  runtime.run_blocking<int>([]() -> int { throw std::runtime_error("x"); },
                            [&](std::optional<int> r) { failed.set_value(!r.has_value()); });
  EXPECT_TRUE(failed.get_future().get());
}

TEST(Runtime, ACompletionThatThrowsEndsOnlyItselfAndDropsWhatItHeld) {
  Runtime runtime(1);
  // The completion's captures are released even though it threw: a responder among them
  // would answer on its own.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  runtime.run_blocking<int>([] { return 1; },
                            [held = std::move(held)](std::optional<int>) {
                              throw std::runtime_error("completion failed");
                            });
  std::promise<void> later;
  // The worker still runs completions after the earlier completion threw.
  runtime.run_blocking<int>([] { return 2; }, [&](std::optional<int>) { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
  // The captures are released only once the worker drops the posted handler, which can happen
  // after `later` is set, so this polls.
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(watch.expired());
}

TEST(Runtime, ALongBlockingJobDoesNotDelayOtherCalls) {
  Runtime runtime(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  // This job holds its pool thread until released, so the next call must get its own thread.
  runtime.run_blocking<int>(
      [released] {
        released.wait();
        return 0;
      },
      [](std::optional<int>) {});
  std::promise<void> quick;
  runtime.run_blocking<int>([] { return 1; }, [&](std::optional<int>) { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(5s), std::future_status::ready);
  // Release is needed because the blocking pool's destructor waits for running tasks, and this job
  // would otherwise never end.
  release.set_value();
}

}  // namespace
}  // namespace quillmarsh
