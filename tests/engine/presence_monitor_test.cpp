// The presence monitor, one pass at a time, against the simulated hub and the headless dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/reports.hpp"
#include "res/resource_ids.hpp"
#include "support/engine_harness.hpp"

namespace qx::engine {
namespace {

using test::PanelChange;

class PresenceMonitorTest : public ::testing::Test {
 protected:
  // One whole pass, from its release to its return, with its posts handled.
  void RunPass() {
    bench.Run(PresenceMonitorProc, bench.ctx.evPresenceStart);
    ASSERT_TRUE(bench.WaitWorkerDone());
    ASSERT_TRUE(bench.dialog->WaitIdle());
    EXPECT_FALSE(bench.ctx.hPresenceDev.load()) << "every pass leaves the slot empty";
    ASSERT_FALSE(bench.PostedEvents().empty());
    EXPECT_EQ(bench.PostedEvents().back(), EVT_RESTART_PRESENCE) << "posted last, every pass";
  }

  // Starts a pass on the attached hub and waits until it reads.
  void StartPresentPass() {
    bench.ctx.hPresenceDev = bench.Open();
    bench.Run(PresenceMonitorProc, bench.ctx.evPresenceStart);
    ASSERT_TRUE(
        bench.dialog->WaitUntil([&] { return bench.hub.Endpoint()->PendingReadCount() == 1; }));
  }

  void Show(StatusView view) {
    bench.OnUi([&] { bench.engine->panel.ShowOnly(view); });
  }

  test::WorkerBench bench;
};

// Detecting appears from the 32nd absent pass in a row, not the 31st.
TEST_F(PresenceMonitorTest, ShowsDetectingFromThe32ndAbsentPass) {
  bench.OnUi([&] { bench.engine->panel.SetVersionText(u"V01.1"); });
  const size_t mark = bench.dialog->ChangeCount();
  for (int pass = 1; pass <= 31; ++pass) {
    RunPass();
    ASSERT_EQ(bench.dialog->ChangeCount(), mark) << "pass " << pass << " showed something";
  }
  EXPECT_EQ(bench.ctx.nMissCount.load(), 31);
  RunPass();
  EXPECT_EQ(bench.Shown(), StatusView::Detecting);
  EXPECT_EQ(bench.PanelChanges(mark),
            (std::vector{PanelChange::Show(StatusView::Detecting), PanelChange::Version(u"V00.00"),
                         PanelChange::Enable(false)}));
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>(32, EVT_RESTART_PRESENCE))
      << "the absent branch posts no refresh";
}

// A pass that finds the device sets the count back to 0 even when its read then fails, so it
// takes 31 more absent passes before Detecting.
TEST_F(PresenceMonitorTest, APresentPassResetsTheCount) {
  bench.ctx.nMissCount = 31;
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  StartPresentPass();
  bench.hub.Remove();
  ASSERT_TRUE(bench.WaitWorkerDone());
  EXPECT_EQ(bench.ctx.nMissCount.load(), 0);
  for (int pass = 1; pass <= 31; ++pass) RunPass();
  EXPECT_EQ(bench.Shown(), StatusView::None);
  RunPass();
  EXPECT_EQ(bench.Shown(), StatusView::Detecting);
}

TEST_F(PresenceMonitorTest, TurnsDetectingIntoConnectingBeforeItsFirstRead) {
  Show(StatusView::Detecting);
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  StartPresentPass();
  EXPECT_EQ(bench.Shown(), StatusView::Connecting);
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_REFRESH});
}

// A status reader shows the device's mode while the monitor is on its way from seeing Detecting
// to replacing it: the reader's view stays, and no refresh is posted.
TEST_F(PresenceMonitorTest, LeavesAViewThatReplacedDetectingMeanwhile) {
  Show(StatusView::Detecting);
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  bench.ctx.hPresenceDev = bench.Open();
  // Hold the UI thread until the monitor's change waits for it, then change the view first.
  std::atomic<bool> holding{false};
  std::atomic<bool> monitorQueued{false};
  std::thread reader([&] {
    bench.OnUi([&] {
      holding = true;
      monitorQueued = bench.dialog->WaitUntil([&] { return bench.dialog->QueuedCalls() == 1; });
      bench.engine->panel.ShowOnly(StatusView::ProgMode);
    });
  });
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return holding.load(); }));
  bench.Run(PresenceMonitorProc, bench.ctx.evPresenceStart);
  reader.join();
  ASSERT_TRUE(monitorQueued.load()) << "the monitor never asked the UI thread for its change";
  ASSERT_TRUE(
      bench.dialog->WaitUntil([&] { return bench.hub.Endpoint()->PendingReadCount() == 1; }));
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.Shown(), StatusView::ProgMode);
  EXPECT_TRUE(bench.PostedEvents().empty());
}

// While an update is requested the device is not shown as Connecting: the monitor just waits.
TEST_F(PresenceMonitorTest, LeavesDetectingWhileAnUpdateIsRequested) {
  Show(StatusView::Detecting);
  bench.ctx.bUpdateRequested = 1;
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  StartPresentPass();
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.Shown(), StatusView::Detecting);
  EXPECT_TRUE(bench.PostedEvents().empty());
  EXPECT_FALSE(bench.WorkerDone());
}

// A report changes nothing but the count; the monitor reads again on the same handle.
TEST_F(PresenceMonitorTest, AReportOnlyResetsTheCount) {
  Show(StatusView::Connecting);
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  StartPresentPass();
  const size_t mark = bench.dialog->ChangeCount();
  bench.ctx.nMissCount = 7;
  bench.hub.Inject(sim::SimHub::MakeReport(device::RSP_MODE, device::MODE_NORMAL));
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return bench.ctx.nMissCount == 0; }));
  ASSERT_TRUE(
      bench.dialog->WaitUntil([&] { return bench.hub.Endpoint()->PendingReadCount() == 1; }));
  EXPECT_EQ(bench.dialog->ChangeCount(), mark);
  EXPECT_FALSE(bench.WorkerDone());
}

// Lost in programming mode: Detecting at once, then the refresh, then the next pass.
TEST_F(PresenceMonitorTest, RemovalWhileProgModeShowsDetectingAtOnce) {
  Show(StatusView::ProgMode);
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  StartPresentPass();
  bench.hub.Remove();
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.Shown(), StatusView::Detecting);
  EXPECT_EQ(bench.VersionText(), u"V00.00");
  EXPECT_EQ(bench.PostedEvents(), (std::vector<uint32_t>{EVT_REFRESH, EVT_RESTART_PRESENCE}));
}

TEST_F(PresenceMonitorTest, RemovalWhileFailedShowsNothingAtOnce) {
  Show(StatusView::Failed);
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  StartPresentPass();
  bench.hub.Remove();
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.Shown(), StatusView::Failed);
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_RESTART_PRESENCE});
}

}  // namespace
}  // namespace qx::engine
