// The inhibitor the command line shares among its hubs, and the thread that asks the system for
// it without making anyone wait.
#include "platform/system/power.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "support/fake_system.hpp"
#include "support/wait.hpp"

namespace qx::platform {
namespace {

using namespace std::chrono_literals;

// Two hubs written at once: the system stays held until the last one has finished, and is asked
// once. A share that goes away while holding lets go of its part.
TEST(SharedSleepInhibitor, HoldsTheSystemFromTheFirstHoldUntilTheLastRelease) {
  auto system = std::make_shared<test::FakeSleepInhibitor>();
  SharedSleepInhibitor shared(system);
  auto first = shared.Share();
  auto second = shared.Share();

  first->Hold();
  second->Hold();
  first->Hold();
  first->Release();
  EXPECT_TRUE(system->Held()) << "one hub finished while another was still being written";
  second->Release();
  EXPECT_FALSE(system->Held());
  EXPECT_EQ(system->Holds(), 1);

  second->Hold();
  second.reset();
  EXPECT_FALSE(system->Held()) << "a share gone away kept the system held";
  EXPECT_EQ(system->Calls().size(), 4u);
}

// A system that takes its time to answer, answering as the test says.
class SlowSystem {
 public:
  // The background inhibitor's `take`: waits until the test answers.
  std::shared_ptr<void> Take() {
    std::unique_lock lock(mutex_);
    ++asked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answers_ > 0 || cancelled_; });
    if (cancelled_) return nullptr;
    --answers_;
    changed_.notify_all();
    if (!grant_) return nullptr;
    ++granted_;
    ++held_;
    return std::shared_ptr<void>(new int(0), [this](void* token) {
      delete static_cast<int*>(token);
      std::lock_guard released(mutex_);
      --held_;
      changed_.notify_all();
    });
  }
  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  // Lets the waiting request answer: held, or refused.
  void Answer(bool grant) {
    std::lock_guard lock(mutex_);
    grant_ = grant;
    ++answers_;
    changed_.notify_all();
  }
  // Waits (bounded) until `asked` requests have come, `granted` were answered with a hold and
  // `held` of those are still held.
  bool WaitFor(int asked, int granted, int held) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 10s, [&] { return asked_ == asked && granted_ == granted && held_ == held; });
  }
  int Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int asked_ = 0;
  int answers_ = 0;
  int granted_ = 0;
  int held_ = 0;
  bool grant_ = true;
  bool cancelled_ = false;
};

std::shared_ptr<SleepInhibitor> OnSlowSystem(const std::shared_ptr<SlowSystem>& system) {
  return MakeBackgroundSleepInhibitor([system] { return system->Take(); },
                                      [system] { system->Cancel(); });
}

// Hold and Release return while the system has not answered yet; released before the answer,
// what the answer brings is let go at once.
TEST(BackgroundSleepInhibitor, NeverWaitsForTheSystemAndLetsGoOfALateAnswer) {
  auto system = std::make_shared<SlowSystem>();
  auto inhibitor = OnSlowSystem(system);
  inhibitor->Hold();
  ASSERT_TRUE(system->WaitFor(1, 0, 0));
  inhibitor->Release();
  system->Answer(true);
  EXPECT_TRUE(system->WaitFor(1, 1, 0)) << "held after Release";

  inhibitor->Hold();
  ASSERT_TRUE(system->WaitFor(2, 1, 0));
  system->Answer(true);
  ASSERT_TRUE(system->WaitFor(2, 2, 1));
  inhibitor->Hold();
  inhibitor->Release();
  EXPECT_TRUE(system->WaitFor(2, 2, 0)) << "still held after Release";
}

// A refusal holds nothing, and the next Hold asks again. The inhibitor going away lets go of what
// it holds, and cancels a request in progress rather than wait for it.
TEST(BackgroundSleepInhibitor, AsksOncePerHoldAndEndsWithoutWaitingForTheSystem) {
  auto system = std::make_shared<SlowSystem>();
  auto inhibitor = OnSlowSystem(system);
  inhibitor->Hold();
  ASSERT_TRUE(system->WaitFor(1, 0, 0));
  system->Answer(false);
  inhibitor->Release();
  inhibitor->Hold();
  ASSERT_TRUE(system->WaitFor(2, 0, 0)) << "the next Hold did not ask again";
  system->Answer(true);
  ASSERT_TRUE(system->WaitFor(2, 1, 1));
  inhibitor.reset();
  EXPECT_EQ(system->Held(), 0) << "the inhibitor ended still holding the system";

  // Gone while the system has not answered: the destructor cancels rather than waits.
  auto waiting = OnSlowSystem(system);
  waiting->Hold();
  ASSERT_TRUE(system->WaitFor(3, 1, 0));
  waiting.reset();
}

}  // namespace
}  // namespace qx::platform
