// The logind sleep inhibitor against a private bus that stands in for the system bus, with a
// stand-in for logind on it; and without any bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system/power.hpp"
#include "support/fake_logind.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;
using test::Hangup;
using test::IterateUntil;

// Without a system bus the program goes on at once, holding nothing.
TEST(LogindSleepInhibitor, WithoutASystemBusGoesOnSilently) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qx-no-bus", 1);
  auto inhibitor = platform::MakeSystemSleepInhibitor();
  const auto start = std::chrono::steady_clock::now();
  inhibitor->Hold();
  inhibitor->Release();
  inhibitor->Hold();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the UI thread waited for the bus";
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  inhibitor.reset();  // a request may still be on its way: it must find nothing freed
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

class LogindBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = rig_.Start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(rig_.logind().ready());
    logind_ = &rig_.logind();
  }

  test::LogindRig rig_;
  test::FakeLogind* logind_ = nullptr;
};

// Holding asks logind once, for sleep, idle and shutdown (power-off and reboot), in blocking mode,
// and keeps the descriptor it gets until Release closes it. Holding twice holds once.
TEST_F(LogindBus, HoldKeepsLogindsDescriptorUntilRelease) {
  auto inhibitor = platform::MakeSystemSleepInhibitor();
  inhibitor->Hold();
  inhibitor->Hold();
  ASSERT_TRUE(IterateUntil([&] { return !logind_->calls.empty(); }));
  ASSERT_EQ(logind_->calls.size(), 1u);
  EXPECT_EQ(logind_->calls[0], (std::vector<std::string>{"sleep:idle:shutdown", "QuibexUpdateAP",
                                                         "Updating the hub's firmware", "block"}));
  const int readEnd = logind_->readEnds_.at(0);
  // The answer travels back; once GDBus dropped its own copies, only the inhibitor's is left.
  IterateUntil([&] { return false; }, 200ms);
  EXPECT_FALSE(Hangup(readEnd)) << "the inhibitor did not keep logind's descriptor";

  inhibitor->Release();
  EXPECT_TRUE(IterateUntil([&] { return Hangup(readEnd); }, 2s)) << "still held after Release";
  EXPECT_EQ(logind_->calls.size(), 1u);

  inhibitor->Hold();
  ASSERT_TRUE(IterateUntil([&] { return logind_->calls.size() == 2; }));
  inhibitor.reset();
  EXPECT_TRUE(IterateUntil([&] { return Hangup(logind_->readEnds_.at(1)); }, 2s))
      << "an inhibitor that goes away must not keep the system awake";
}

// Released while the answer is on its way: the descriptor that comes is closed at once.
TEST_F(LogindBus, ReleaseBeforeTheAnswerClosesTheDescriptorWhenItComes) {
  auto inhibitor = platform::MakeSystemSleepInhibitor();
  inhibitor->Hold();
  // logind answers in its handler; the answer reaches the inhibitor in a later dispatch.
  ASSERT_TRUE(IterateUntil([&] { return !logind_->calls.empty(); }));
  inhibitor->Release();
  EXPECT_TRUE(IterateUntil([&] { return Hangup(logind_->readEnds_.at(0)); }, 2s));
}

// logind refuses: nothing held, nothing reported, and the next Hold asks again.
TEST_F(LogindBus, RefusalHoldsNothingAndTheNextHoldAsksAgain) {
  logind_->refuse = true;
  auto inhibitor = platform::MakeSystemSleepInhibitor();
  inhibitor->Hold();
  ASSERT_TRUE(IterateUntil([&] { return logind_->calls.size() == 1; }));
  IterateUntil([&] { return false; }, 100ms);
  inhibitor->Release();
  logind_->refuse = false;
  inhibitor->Hold();
  ASSERT_TRUE(IterateUntil([&] { return logind_->calls.size() == 2; }));
  inhibitor->Release();
  EXPECT_TRUE(IterateUntil([&] { return Hangup(logind_->readEnds_.at(0)); }, 2s));
}

}  // namespace
}  // namespace qx
