// The tests' watchdog: a test that is still running after QX_TEST_WATCHDOG_S seconds (110 by
// default, ten below ctest's limit of 120, the stacks' walk included; 0 turns it off) is named,
// with the time it has run and every thread's stack where the system lets us walk them, and the
// program ends with exit code 3.
//
// A test that hangs would otherwise end at ctest's timeout, killed, and tell nothing: under wine
// not even the lines it printed, which .ci/wine-run.sh hands on only when the program has ended.
// Every test program has this file (tests/CMakeLists.txt); it registers itself.
#include "support/watchdog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace qx::test {
namespace {

std::chrono::seconds Limit() {
  const char* text = std::getenv("QX_TEST_WATCHDOG_S");
  if (text == nullptr || *text == '\0') return std::chrono::seconds(110);
  return std::chrono::seconds(std::strtol(text, nullptr, 10));
}

// Never destroyed (kWatchdog): a copy of the program made by fork() that ends with exit()
// runs the static destructors without the watchdog's thread. GLib's private-bus watcher, which the
// logind rigs start, is such a copy: destroying a condition variable that the missing thread was
// waiting on waits for it forever, and that copy held ctest's output pipe open, so the test hung.
class Watchdog {
 public:
  void OnTestStart(const ::testing::TestInfo& test) {
    std::lock_guard lock(mutex_);
    if (limit_.count() <= 0) {
      running_ = false;
      changed_.notify_all();
      return;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
    name_ = std::string(test.test_suite_name()) + "." + test.name();
    started_ = std::chrono::steady_clock::now();
    ++test_;
    running_ = true;
    changed_.notify_all();
  }
  void OnTestEnd() {
    std::lock_guard lock(mutex_);
    running_ = false;
    changed_.notify_all();
  }
  void OnTestProgramEnd() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!ended_) {
      if (!running_) {
        changed_.wait(lock);
        continue;
      }
      const unsigned long test = test_;
      const auto deadline = started_ + limit_;
      if (changed_.wait_until(lock, deadline,
                              [&] { return ended_ || test_ != test || !running_; })) {
        continue;
      }
      Bark(name_);
    }
  }

  // Says where the program is and ends it. The stacks are walked on a thread of their own: one
  // that cannot finish (a thread stopped while it held a lock the walk needs) does not keep the
  // program from ending.
  [[noreturn]] void Bark(const std::string& name) {
    std::fprintf(stderr, "\nwatchdog: %s has run for %lld s; the threads:\n", name.c_str(),
                 static_cast<long long>(limit_.count()));
    std::fflush(stderr);
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread([&] {
      PrintThreadStacks(stderr);
      std::lock_guard lock(doneMutex);
      done = true;
      doneChanged.notify_all();
    }).detach();
    {
      std::unique_lock lock(doneMutex);
      if (!doneChanged.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
        std::fputs("watchdog: the stacks could not be walked within 5 s\n", stderr);
      }
    }
    std::fprintf(stderr, "watchdog: ending the test program (exit code 3)\n");
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(3);
  }

  const std::chrono::seconds limit_ = Limit();
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string name_;
  std::chrono::steady_clock::time_point started_;
  unsigned long test_ = 0;
  bool running_ = false;
  bool ended_ = false;
};

// What gtest owns and deletes at the end; the watchdog itself stays.
class WatchdogListener final : public ::testing::EmptyTestEventListener {
 public:
  explicit WatchdogListener(Watchdog& watchdog) : watchdog_(watchdog) {}
  void OnTestStart(const ::testing::TestInfo& test) override { watchdog_.OnTestStart(test); }
  void OnTestEnd(const ::testing::TestInfo&) override { watchdog_.OnTestEnd(); }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { watchdog_.OnTestProgramEnd(); }

 private:
  Watchdog& watchdog_;
};

// A global's pointer, which the leak checker counts as reachable.
Watchdog* const kWatchdog = new Watchdog;

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(*kWatchdog));
  return true;
}();

}  // namespace
}  // namespace qx::test
