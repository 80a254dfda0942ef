// The whole program, headless, on the simulated hub: finding the hub, losing it and finding it
// again.
#include <gtest/gtest.h>

#include <vector>

#include "device/reports.hpp"
#include "support/engine_harness.hpp"
#include "support/wait.hpp"

namespace qx {
namespace {

using engine::StatusView;

TEST(Watching, AttachedAtStartUpShowsConnectingTheVersionAndUpdate) {
  test::ProgramRun run;
  run.hub.SetVersion({0x05, 0x3C});
  run.hub.Attach(run.bus);
  run.Start();
  ASSERT_TRUE(run.WaitForView(StatusView::Connecting));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.VersionText() == u"V05.3C"; }));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));

  // Start-up's own three commands reach the hub first on hCommandDev, in order. (The status
  // reader's answer to the mode report goes out on its own handle meanwhile, and may bring the
  // version before the last of the three has gone out.)
  std::vector<uint8_t> onCommandHandle;
  ASSERT_TRUE(run.dialog->WaitUntil([&] {
    const auto received = run.hub.Record().received;
    onCommandHandle.clear();
    for (const auto& r : received) {
      if (r.handle == received[0].handle) onCommandHandle.push_back(r.opcode());
    }
    return onCommandHandle.size() >= 3;
  }));
  EXPECT_EQ(run.hub.Record().received[0].opcode(), device::OP_GET_MODE);
  EXPECT_EQ(std::vector(onCommandHandle.begin(), onCommandHandle.begin() + 3),
            (std::vector<uint8_t>{device::OP_GET_MODE, device::OP_GET_VERSION, device::OP_AUX}));
  run.ExpectAtMostOneLabelEverShown();
}

TEST(Watching, AbsentAtStartUpEndsAtDetecting) {
  test::ProgramRun run;
  run.Start();
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.VersionText() == u"V00.00"; }));
  EXPECT_EQ(run.bus->OpenHandleCount(), 0u);
  run.ExpectAtMostOneLabelEverShown();
}

TEST(Watching, RemovedShowsDetectingAndAttachedAgainShowsTheDeviceAgain) {
  test::ProgramRun run;
  run.hub.Attach(run.bus);
  run.Start();
  ASSERT_TRUE(run.WaitForView(StatusView::Connecting));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.VersionText() == u"V01.1"; }));

  run.hub.Remove();
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.VersionText() == u"V00.00"; }));

  run.hub.SetVersion({0x02, 0x1C});
  run.hub.Reattach();
  ASSERT_TRUE(run.WaitForView(StatusView::Connecting));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.VersionText() == u"V02.1C"; }));
  run.ExpectAtMostOneLabelEverShown();
}

// A hub that appears long after start-up, once the miss count has shown Detecting.
TEST(Watching, LateArrivalTurnsDetectingIntoConnecting) {
  test::ProgramRun run;
  run.Start();
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting));
  ASSERT_TRUE(run.dialog->WaitUntil(
      [&] { return run.program->engine().ctx.nMissCount.load() > engine::PRESENCE_MISS_LIMIT; }));
  run.hub.Attach(run.bus);
  ASSERT_TRUE(run.WaitForView(StatusView::Connecting));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.VersionText() == u"V01.1"; }));
  run.ExpectAtMostOneLabelEverShown();
}

// When the dialog ends, the workers that wait on a quiet bus (ten seconds at the real pace,
// with no hub there) end with it instead of going on until their wait runs out. The block writer
// waits for a release for good; it is the one left.
TEST(Watching, WorkersWaitingOnAQuietBusEndWithTheDialog) {
  test::ProgramRun run;
  platform::SetPauseScale(1, 1);
  run.Start();
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting, std::chrono::seconds(10)));
  engine::Engine& engine = run.program->engine();
  run.dialog->RequestClose(platform::CloseRequest::System);
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.dialog->result().has_value(); }));
  EXPECT_TRUE(test::WaitUntil([&] { return engine.nLiveWorkers.load() <= 1; },
                              "every worker but the writer ended", std::chrono::seconds(5)))
      << engine.nLiveWorkers.load() << " workers still running";
}

}  // namespace
}  // namespace qx
