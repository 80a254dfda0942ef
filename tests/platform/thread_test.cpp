#include "platform/system/thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace qx::platform {
namespace {

using namespace std::chrono_literals;

// Waiters on one event that count how many of them got through.
class Waiters {
 public:
  Waiters(AutoResetEvent& event, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, &event] {
        // Bounded so that a lost signal fails the test instead of hanging it.
        if (event.WaitFor(test::kGenerousBound)) ++released_;
      });
    }
  }
  ~Waiters() {
    for (auto& thread : threads_) thread.join();
  }
  int released() const { return released_; }

 private:
  std::atomic<int> released_{0};
  std::vector<std::thread> threads_;
};

TEST(AutoResetEvent, SignalGivenBeforeAnyWaitReleasesTheNextWaitOnceAndClears) {
  AutoResetEvent event;
  EXPECT_FALSE(event.IsSet());
  event.Set();
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.WaitFor(0ms));
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.WaitFor(0ms));
}

TEST(AutoResetEvent, SignalsDoNotAddUp) {
  AutoResetEvent event;
  event.Set();
  event.Set();
  EXPECT_TRUE(event.WaitFor(0ms));
  EXPECT_FALSE(event.WaitFor(0ms));
}

TEST(AutoResetEvent, ResetClearsAPendingSignal) {
  AutoResetEvent event;
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.WaitFor(0ms));
}

// A waiter that gave up must not swallow the next signal meant for a later wait.
TEST(AutoResetEvent, SignalAfterATimedOutWaitStaysSet) {
  AutoResetEvent event;
  EXPECT_FALSE(event.WaitFor(1ms));
  EXPECT_EQ(event.WaitingThreads(), 0);
  event.Set();
  EXPECT_TRUE(event.IsSet());
}

TEST(AutoResetEvent, OneSignalReleasesExactlyOneOfTwoWaiters) {
  AutoResetEvent event;
  Waiters waiters(event, 2);
  QX_WAIT_UNTIL(event.WaitingThreads() == 2);

  event.Set();
  QX_WAIT_UNTIL(waiters.released() == 1);
  EXPECT_FALSE(event.IsSet());
  // Had the first signal let both through, this one would find nobody and stay set.
  event.Set();
  QX_WAIT_UNTIL(waiters.released() == 2);
  EXPECT_FALSE(event.IsSet());
}

// Each signal given while threads wait releases one of them, however quickly they follow
// each other: the second is not lost on the way.
TEST(AutoResetEvent, TwoQuickSignalsReleaseTwoBlockedWaiters) {
  AutoResetEvent event;
  Waiters waiters(event, 3);
  QX_WAIT_UNTIL(event.WaitingThreads() == 3);

  event.Set();
  event.Set();
  QX_WAIT_UNTIL(waiters.released() == 2);
  EXPECT_EQ(event.WaitingThreads(), 1);
  EXPECT_FALSE(event.IsSet());
  event.Set();
  QX_WAIT_UNTIL(waiters.released() == 3);
}

// Under load, no signal given while a thread waits is lost: rounds of the engine's own pattern
// (start a thread that waits, then signal it) and waiters that queue up and are signalled one
// by one while others arrive. Every wait is bounded, so a lost wake-up fails instead of hanging.
TEST(AutoResetEvent, NoWakeUpIsLostUnderLoad) {
  AutoResetEvent event;
  std::atomic<int> stranded{0};
  for (int round = 0; round < 500; ++round) {
    std::thread worker([&] {
      if (!event.WaitFor(test::kGenerousBound)) ++stranded;
    });
    event.Set();
    worker.join();
  }
  EXPECT_EQ(stranded.load(), 0);

  constexpr int kThreads = 6, kEach = 300;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int t = 0; t < kThreads; ++t) {
    waiters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (!event.WaitFor(test::kGenerousBound)) {
          ++stranded;
          return;
        }
        ++released;
      }
    });
  }
  // One signal per waiting thread; a signal given while nobody waits stays set for the next.
  int given = 0;
  while (released.load() + stranded.load() < kThreads * kEach && given < 10 * kThreads * kEach) {
    if (event.WaitingThreads() > 0 || !event.IsSet()) {
      event.Set();
      ++given;
    }
    std::this_thread::yield();
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(stranded.load(), 0);
  EXPECT_EQ(released.load(), kThreads * kEach);
}

TEST(StartWorker, RunsTheProcedureOnAThreadOfItsOwn) {
  AutoResetEvent ran;
  std::thread::id workerId;
  StartWorker([&] {
    workerId = std::this_thread::get_id();
    ran.Set();
  });
  ASSERT_TRUE(ran.WaitFor(test::kGenerousBound));
  EXPECT_NE(workerId, std::this_thread::get_id());
}

// The engine starts a short worker pass a dozen times a second while the hub is away; making a
// thread for each cost more than the pass (milliseconds of processor time each under wine).
TEST(StartWorker, OneAfterAnotherReuseAFewThreads) {
  // How many procedures the thread at hand has run; a new thread starts at 0.
  static thread_local int runsOnThisThread = 0;
  int mostOnOneThread = 0;
  for (int i = 0; i < 50; ++i) {
    AutoResetEvent ran;
    int runs = 0;
    StartWorker([&] {
      runs = ++runsOnThisThread;
      ran.Set();
    });
    ASSERT_TRUE(ran.WaitFor(test::kGenerousBound));
    mostOnOneThread = std::max(mostOnOneThread, runs);
  }
  // A thread that has signalled may not be parked yet when the next start comes, so a few may
  // serve (at most the parked ones and one more), but never one per start.
  EXPECT_GE(mostOnOneThread, 5);
}

// Reuse never makes a start wait for a running procedure: procedures that all block run side by
// side, each on a thread of its own.
TEST(StartWorker, ProceduresThatBlockAllRunAtOnce) {
  constexpr int kWorkers = 20;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  bool open = false;
  std::atomic<int> finished{0};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kWorkers; ++i) {
      StartWorker([&] {
        std::unique_lock lock(mutex);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        ++finished;
      });
    }
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, test::kGenerousBound,
                              [&] { return started == kWorkers * (round + 1); }))
          << started << " of " << kWorkers * (round + 1) << " started";
      open = true;
      cv.notify_all();
    }
    QX_WAIT_UNTIL(finished.load() == kWorkers * (round + 1));
    std::lock_guard lock(mutex);
    open = false;
  }
}

class PauseScale : public ::testing::Test {
 protected:
  void TearDown() override { SetPauseScale(1, 1); }

  static std::chrono::steady_clock::duration Timed(uint32_t ms) {
    const auto start = std::chrono::steady_clock::now();
    Pause(ms);
    return std::chrono::steady_clock::now() - start;
  }
};

TEST_F(PauseScale, ScalesEveryPause) {
  SetPauseScale(1, 1000);
  // A minute in real time; scaled it lasts 60 ms.
  const auto took = Timed(60000);
  EXPECT_GE(took, 60ms);
  EXPECT_LT(took, test::kGenerousBound);
}

TEST_F(PauseScale, RealTimeIsTheDefaultAndAZeroDenominatorIsIgnored) {
  SetPauseScale(1, 0);
  EXPECT_GE(Timed(20), 20ms);
  SetPauseScale(0, 1);
  EXPECT_LT(Timed(600000), test::kGenerousBound);
}

}  // namespace
}  // namespace qx::platform
