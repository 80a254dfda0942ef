// What the system shows of an update outside the dialog: the sleep inhibitor, held from the
// first block until the update ends in whichever way, and the taskbar button's progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>

#include "device/reports.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "support/engine_harness.hpp"

namespace qx {
namespace {

using engine::StatusView;
using platform::TaskbarState;
using namespace std::chrono_literals;

// Every hold came as Updating was shown and every release as something else was; none came
// twice in a row, and all came from one thread (the UI thread, where the views change).
void ExpectHeldOnlyWhileUpdating(test::ProgramRun& run) {
  const auto calls = run.sleep->Calls();
  bool held = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i);
    EXPECT_NE(calls[i].hold, held) << "held twice, or released while not held";
    held = calls[i].hold;
    if (calls[i].hold) {
      EXPECT_EQ(calls[i].seen, StatusView::Updating);
    } else {
      EXPECT_NE(calls[i].seen, StatusView::Updating);
    }
  }
  EXPECT_TRUE(run.sleep->FromOneThread());
}

struct Ending {
  const char* name;
  std::function<void(test::ProgramRun&)> arrange;  // before the hub is greeted
  StatusView endsIn;
  TaskbarState taskbarAfter;
};

// An update that ends, in every way it can, leaves the system free to sleep: a test fails if an
// ending leaves the inhibitor held.
TEST(SystemIndicators, EveryEndingOfAnUpdateReleasesTheSleepInhibitor) {
  const Ending kEndings[] = {
      {"success", [](test::ProgramRun&) {}, StatusView::Success, TaskbarState::None},
      {"result refused", [](test::ProgramRun& run) { run.hub.SetResultOverride(0); },
       StatusView::Failed, TaskbarState::Error},
      {"a block fails three times", [](test::ProgramRun& run) { run.hub.FailBlockWrite(100, 3); },
       StatusView::Failed, TaskbarState::Error},
      {"hub removed mid-write",
       [](test::ProgramRun& run) { run.hub.RemoveAt(sim::HubStep::Block, 300); },
       StatusView::Failed, TaskbarState::Error},
      // Updating stays shown while the result is polled; the monitor's misses end it.
      {"hub removed for good while the result is polled",
       [](test::ProgramRun& run) { run.hub.RemoveAt(sim::HubStep::ResultQuery); },
       StatusView::Detecting, TaskbarState::None},
  };
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    test::ProgramRun run;
    ending.arrange(run);
    run.StartGreeted();
    EXPECT_EQ(run.sleep->Holds(), 0) << "held before any block was written";
    run.ClickUpdate();
    // A pass that fails early may be over before anyone looks: wait for the hold itself, which
    // is counted, not for Updating or the hold to be there still.
    EXPECT_TRUE(run.dialog->WaitUntil([&] { return run.sleep->Holds() >= 1; }))
        << "never held while blocks were written";
    ASSERT_TRUE(run.WaitForView(ending.endsIn, 20s));
    ASSERT_TRUE(run.dialog->WaitIdle());
    EXPECT_FALSE(run.sleep->Held()) << "left held after the update ended";
    EXPECT_GE(run.sleep->Holds(), 1);
    ExpectHeldOnlyWhileUpdating(run);
    EXPECT_EQ(run.taskbar->Last(), ending.taskbarAfter);
  }
}

// A missing image shows Invalid and writes nothing: nothing to keep the system awake for.
TEST(SystemIndicators, InvalidImageNeverHolds) {
  test::ProgramRun run([] { return std::span<const uint8_t>(); });
  run.StartGreeted();
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Invalid));
  ASSERT_TRUE(run.dialog->WaitIdle());
  EXPECT_TRUE(run.sleep->Calls().empty());
  EXPECT_EQ(run.taskbar->Last(), TaskbarState::None);
}

// Closing the dialog lets go of the taskbar button once; nothing is held then, and no view
// change after the end reaches the system.
TEST(SystemIndicators, ClosingTheDialogWhileIdleHoldsNothingAndEndsTheTaskbar) {
  test::ProgramRun run;
  run.StartGreeted();
  run.dialog->RequestClose(platform::CloseRequest::System);
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.dialog->result().has_value(); }));
  EXPECT_TRUE(run.sleep->Calls().empty());
  EXPECT_EQ(run.taskbar->Ends(), 1);
  EXPECT_FALSE(run.taskbar->ShownAfterEnd());
}

// The taskbar button follows the bar while blocks are written: from 0 upward, never back, and
// clears when the update succeeded.
TEST(SystemIndicators, TaskbarShowsTheProgressOfTheBlocksThenNothing) {
  test::ProgramRun run;
  run.StartGreeted();
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Success));
  ASSERT_TRUE(run.dialog->WaitIdle());
  const auto shown = run.taskbar->Sequence();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.front().state, TaskbarState::Normal);
  EXPECT_EQ(shown.front().percent, 0);
  int last = 0;
  for (size_t i = 0; i + 1 < shown.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i);
    EXPECT_EQ(shown[i].state, TaskbarState::Normal);
    EXPECT_GE(shown[i].percent, last);
    last = shown[i].percent;
  }
  EXPECT_GE(last, 99) << "the bar reached the end of the blocks";
  EXPECT_EQ(shown.back().state, TaskbarState::None);
}

// A failed block leaves the button in the error state at the position the bar stopped at;
// the retry starts it again from 0.
TEST(SystemIndicators, TaskbarShowsTheErrorWhereTheWritingStopped) {
  const uint32_t k = 100;
  test::ProgramRun run;
  run.hub.FailBlockWrite(k, 3);
  run.StartGreeted();
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Failed));
  ASSERT_TRUE(run.dialog->WaitIdle());
  const int stoppedAt = int((k - 1) * 3200 / res::EmbeddedFirmwareImage().size());
  auto shown = run.taskbar->Sequence();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().state, TaskbarState::Error);
  EXPECT_EQ(shown.back().percent, stoppedAt);

  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
  const size_t mark = shown.size();
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Success));
  ASSERT_TRUE(run.dialog->WaitIdle());
  shown = run.taskbar->Sequence();
  // The click puts the bar back to 0 while Failed is still shown, as the dialog's own bar.
  size_t retry = mark;
  while (retry < shown.size() && shown[retry].state != TaskbarState::Normal) ++retry;
  ASSERT_LT(retry, shown.size());
  EXPECT_EQ(shown[retry].percent, 0);
  EXPECT_EQ(shown.back().state, TaskbarState::None);
  EXPECT_FALSE(run.sleep->Held());
}

}  // namespace
}  // namespace qx
