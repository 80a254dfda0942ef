// The Update request, the block writer, the result poller and the verifier, each on its own
// against the simulated hub and the headless dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "device/reports.hpp"
#include "res/resource_ids.hpp"
#include "support/engine_harness.hpp"
#include "support/hub_checks.hpp"
#include "support/wait.hpp"

namespace qx::engine {
namespace {

using namespace qx::device;
using test::PanelChange;

std::vector<uint8_t> Image(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + 3);
  return image;
}

// A click releases the writer itself only where the device is in programming mode (ProgMode);
// anywhere else, Failed included (the hub may have restarted into its application since the
// failure, where it ignores every block), it asks the device to enter programming mode and
// leaves the release to the status reader.
TEST(UpdateRequest, ReleasesTheWriterOrAsksForProgrammingModeByTheShownView) {
  const struct {
    StatusView view;
    bool releases;
  } kCases[] = {
      {StatusView::ProgMode, true},   {StatusView::Failed, false},  {StatusView::Connecting, false},
      {StatusView::Detecting, false}, {StatusView::Success, false}, {StatusView::None, false},
  };
  const std::vector<uint8_t> image = Image(100);
  for (const auto& c : kCases) {
    SCOPED_TRACE(StatusViewName(c.view));
    test::WorkerBench bench([&] { return std::span<const uint8_t>(image); });
    bench.OnUi([&] {
      if (c.view != StatusView::None) bench.engine->panel.ShowOnly(c.view);
      bench.engine->panel.SetProgress(40);
      OnUpdateClicked(*bench.engine);
    });
    ASSERT_TRUE(bench.dialog->WaitIdle());
    EXPECT_EQ(bench.ctx.evWriterGo.IsSet(), c.releases);
    EXPECT_EQ(bench.PostedCommands(),
              c.releases ? std::vector<uint32_t>{} : std::vector<uint32_t>{DEVCMD_ENTER_PROG});
    EXPECT_EQ(bench.ctx.bUpdateRequested.load(), 1);
    EXPECT_FALSE(bench.engine->panel.IsUpdateEnabled());
    EXPECT_EQ(bench.Progress(), 0);
    EXPECT_EQ(bench.ctx.cbImage.load(), 100u);
  }
}

// A missing image, or one whose last block would lie above device address 0xFFFF (it would wrap
// around onto the start of the device's memory), is refused with Invalid; nothing is sent and no
// writer released later finds anything to write. The largest image that fits is accepted.
TEST(UpdateRequest, RefusesImagesThatAreEmptyOrDoNotFitTheAddressSpace) {
  const struct {
    size_t size;
    bool accepted;
  } kCases[] = {{0, false}, {MAX_IMAGE_BYTES + 1, false}, {MAX_IMAGE_BYTES, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> image = Image(c.size);
    test::WorkerBench bench([&] { return std::span<const uint8_t>(image); });
    bench.OnUi([&] {
      bench.engine->panel.ShowOnly(StatusView::Connecting);
      OnUpdateClicked(*bench.engine);
    });
    ASSERT_TRUE(bench.dialog->WaitIdle());
    EXPECT_EQ(bench.Shown(), c.accepted ? StatusView::Connecting : StatusView::Invalid);
    EXPECT_EQ(bench.PostedCommands().size(), c.accepted ? 1u : 0u);
    EXPECT_FALSE(bench.engine->panel.IsUpdateEnabled());
    EXPECT_EQ(bench.ctx.bUpdateRequested.load(), 1);
    if (!c.accepted) {
      EXPECT_EQ(bench.ctx.cbImage.load(), 0u);
    }
  }
}

// The writer's part of a pass: every block in order on hCommandDev, the progress positions, the
// request cleared and the poller asked for. A pass that finds hCommandDev empty (a status reader
// that lost the device forgot it, and the refresh that reopens it has not come yet) opens the
// device itself instead of failing.
TEST(BlockWriter, WritesEveryBlockAndAsksForThePoller) {
  for (const bool slotEmpty : {false, true}) {
    SCOPED_TRACE(slotEmpty ? "hCommandDev empty" : "hCommandDev open");
    const std::vector<uint8_t> image = Image(29121);
    test::WorkerBench bench;
    bench.hub.SetSilent(true);
    bench.hub.SetMode(MODE_PROGRAMMING);
    bench.hub.SetExpectedImage(image);
    bench.hub.Attach(bench.bus);
    if (!slotEmpty) bench.ctx.hCommandDev = bench.Open();
    bench.ctx.pImage = image.data();
    bench.ctx.cbImage = uint32_t(image.size());
    bench.ctx.bUpdateRequested = 1;
    engine::StartWorker(*bench.engine, BlockWriterProc);
    const size_t mark = bench.dialog->ChangeCount();
    bench.ctx.evWriterGo.Set();
    ASSERT_TRUE(bench.WaitForEvents(1));
    EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_START_POLLER});
    EXPECT_EQ(bench.ctx.bUpdateRequested.load(), 0);
    EXPECT_TRUE(bench.hub.FlashHoldsExpectedImage()) << test::DescribeReceived(bench.hub.Record());
    EXPECT_EQ(bench.hub.Record().blocksStored, 911u);
    std::vector<int> positions;
    for (const PanelChange& change : bench.PanelChanges(mark)) {
      if (change.kind == PanelChange::Kind::Progress) positions.push_back(change.value);
    }
    // Block 0 leaves 0 (unchanged), 1 from block 10, 99 from block 901 to the last. The bar
    // moves at most once per position, never back, and the positions the writer passed before
    // the UI thread came to the bar are skipped; the last one is never skipped.
    ASSERT_FALSE(positions.empty());
    EXPECT_LE(positions.size(), 99u);
    EXPECT_GE(positions.front(), 1);
    EXPECT_TRUE(std::adjacent_find(positions.begin(), positions.end(), std::greater_equal<int>()) ==
                positions.end())
        << "strictly increasing";
    EXPECT_EQ(positions.back(), 99);
    EXPECT_EQ(bench.Shown(), StatusView::Updating);
  }
}

// An empty pass sends nothing and only asks for the poller; with a poller or verifier running it
// asks for nothing.
TEST(BlockWriter, EmptyPassOnlyAsksForThePollerWhenIdle) {
  test::WorkerBench bench;
  bench.hub.Attach(bench.bus);
  bench.ctx.hCommandDev = bench.Open();
  engine::StartWorker(*bench.engine, BlockWriterProc);
  bench.ctx.bFinishIdle = 0;
  bench.ctx.evWriterGo.Set();
  ASSERT_TRUE(bench.dialog->WaitUntil([&] {
    return bench.Shown() == StatusView::Updating && bench.ctx.evWriterGo.WaitingThreads() == 1;
  })) << "the first pass never ended";
  bench.ctx.bFinishIdle = 1;
  bench.OnUi([&] { bench.engine->panel.ShowOnly(StatusView::ProgMode); });
  bench.ctx.evWriterGo.Set();
  ASSERT_TRUE(bench.WaitForEvents(1));
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_START_POLLER});
  EXPECT_TRUE(bench.hub.Record().received.empty());
}

// A release that arrives while a pass runs causes exactly one more pass, however many arrive.
TEST(BlockWriter, ReleasesDuringAPassCauseOneMorePass) {
  const std::vector<uint8_t> image = Image(64);
  test::WorkerBench bench;
  std::mutex mutex;
  std::condition_variable cv;
  bool holding = false, go = false;
  std::atomic<int> writes{0};
  sim::DeviceSetup setup;
  setup.onWrite = [&](sim::HandleId, const sim::OutputBytes&) {
    if (writes.fetch_add(1) == 0) {
      std::unique_lock lock(mutex);
      holding = true;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
    }
    return platform::HidStatus::Ok;
  };
  bench.bus->Attach(setup);
  bench.ctx.hCommandDev = bench.Open();
  bench.ctx.pImage = image.data();
  bench.ctx.cbImage = uint32_t(image.size());
  engine::StartWorker(*bench.engine, BlockWriterProc);
  bench.ctx.evWriterGo.Set();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
  }
  bench.ctx.evWriterGo.Set();
  bench.ctx.evWriterGo.Set();
  {
    std::lock_guard lock(mutex);
    go = true;
    cv.notify_all();
  }
  ASSERT_TRUE(bench.WaitForEvents(2));
  // The writer is back waiting: one more release makes one more pass, and only then.
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return writes == 4; }));
  bench.ctx.evWriterGo.Set();
  ASSERT_TRUE(bench.WaitForEvents(3));
  EXPECT_EQ(writes.load(), 6);
}

// Three failed attempts: Failed, Update disabled, the refresh, and 50 ms later the restart of
// the writer; this writer ends. Its handle on hCommandDev is forgotten so the refresh opens a
// new one (the device most often went away). Never a fourth attempt.
TEST(BlockWriter, ThreeFailedAttemptsEndThePass) {
  const std::vector<uint8_t> image = Image(29121);
  test::WorkerBench bench;
  bench.hub.SetMode(MODE_PROGRAMMING);
  bench.hub.FailBlockWrite(20, 3);
  bench.hub.Attach(bench.bus);
  bench.ctx.hCommandDev = bench.Open();
  bench.ctx.pImage = image.data();
  bench.ctx.cbImage = uint32_t(image.size());
  bench.OnUi([&] { bench.engine->panel.EnableUpdate(true); });
  bench.Run(BlockWriterProc, bench.ctx.evWriterGo);
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.Shown(), StatusView::Failed);
  EXPECT_FALSE(bench.engine->panel.IsUpdateEnabled());
  EXPECT_EQ(bench.PostedEvents(), (std::vector<uint32_t>{EVT_REFRESH, EVT_RESTART_WRITER}));
  EXPECT_EQ(bench.Progress(), int(19 * 3200 / 29121));
  EXPECT_FALSE(bench.ctx.hCommandDev.load());
  const auto received = bench.hub.Record().received;
  EXPECT_EQ(received.size(), 23u) << "blocks 0 to 19, then block 20 three times";
}

class FinishWorkers : public ::testing::Test {
 protected:
  FinishWorkers() {
    bench.hub.SetSilent(true);
    bench.hub.Attach(bench.bus);
    bench.ctx.hStatusDev = bench.Open();
    bench.ctx.hCommandDev = bench.Open();
    bench.ctx.hFinishDev = bench.Open();
    bench.ctx.hPresenceDev = bench.Open();
    presence = bench.ctx.hPresenceDev.load();
    bench.ctx.bFinishIdle = 0;
  }

  // Starts `proc` and waits until it reads hFinishDev.
  void StartReading(WorkerProc proc, platform::AutoResetEvent& start) {
    bench.Run(proc, start);
    ASSERT_TRUE(
        bench.dialog->WaitUntil([&] { return bench.hub.Endpoint()->PendingReadCount() == 1; }));
  }

  // The opcodes received on one handle, in order.
  std::vector<uint8_t> SentOn(const platform::HidHandle& handle) { return SentOn(bench, handle); }
  static std::vector<uint8_t> SentOn(test::WorkerBench& on, const platform::HidHandle& handle) {
    std::vector<uint8_t> ops;
    for (const auto& r : on.hub.Record().received) {
      if (r.handle == sim::IdOf(handle)) ops.push_back(r.opcode());
    }
    return ops;
  }

  void ExpectThreeSlotsEmptyPresenceKept() {
    EXPECT_FALSE(bench.ctx.hStatusDev.load());
    EXPECT_FALSE(bench.ctx.hCommandDev.load());
    EXPECT_FALSE(bench.ctx.hFinishDev.load());
    EXPECT_EQ(bench.ctx.hPresenceDev.load(), presence);
  }

  test::WorkerBench bench;
  platform::HidHandle presence;
};

// Every report that is not the result gets one more query; a good result tells the device to
// leave programming mode on hCommandDev, changes nothing shown and asks for the verifier.
TEST_F(FinishWorkers, PollerAsksUntilTheResultAndLetsTheDeviceRestart) {
  const platform::HidHandle finish = bench.ctx.hFinishDev.load();
  const platform::HidHandle command = bench.ctx.hCommandDev.load();
  const size_t mark = bench.dialog->ChangeCount();
  // Queued before the poller starts: it reads them back to back, and no wait of its runs out.
  bench.hub.Inject(sim::SimHub::MakeReport(RSP_MODE, MODE_PROGRAMMING));
  bench.hub.Inject(sim::SimHub::MakeReport(RSP_VERSION, 1, 0x10));
  bench.hub.Inject(sim::SimHub::MakeReport(RSP_RESULT, 1));
  bench.Run(ResultPollerProc, bench.ctx.evPollerStart);
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(SentOn(finish), (std::vector<uint8_t>(3, OP_GET_RESULT)));
  EXPECT_EQ(SentOn(command), std::vector<uint8_t>{OP_SET_MODE});
  EXPECT_EQ(bench.hub.Record().received.back().bytes, CommandReport(OP_SET_MODE, 1, 1).bytes);
  EXPECT_EQ(bench.dialog->ChangeCount(), mark);
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_START_VERIFIER});
  EXPECT_EQ(bench.ctx.bFinishIdle.load(), 1);
  ExpectThreeSlotsEmptyPresenceKept();
}

// A good result with hCommandDev empty (the device was back before the dispatcher could open it)
// or holding a handle of the device's earlier attachment: the leave command goes out on the
// handle the result came on, so the device does not stay in programming mode.
TEST_F(FinishWorkers, PollerLetsTheDeviceRestartWithoutAUsableCommandHandle) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale hCommandDev" : "empty hCommandDev");
    test::WorkerBench local;
    local.hub.SetSilent(true);
    local.hub.Attach(local.bus);
    if (stale) {
      local.ctx.hCommandDev = local.Open();
      local.hub.Remove();
      local.hub.Reattach();
    }
    local.ctx.hFinishDev = local.Open();
    const platform::HidHandle finish = local.ctx.hFinishDev.load();
    local.ctx.bFinishIdle = 0;
    local.Run(ResultPollerProc, local.ctx.evPollerStart);
    ASSERT_TRUE(
        local.dialog->WaitUntil([&] { return local.hub.Endpoint()->PendingReadCount() == 1; }));
    local.hub.Inject(sim::SimHub::MakeReport(RSP_RESULT, 1));
    ASSERT_TRUE(local.WaitWorkerDone());
    ASSERT_TRUE(local.dialog->WaitIdle());
    EXPECT_EQ(SentOn(local, finish), (std::vector<uint8_t>{OP_GET_RESULT, OP_SET_MODE}));
    EXPECT_EQ(local.hub.Record().received.back().bytes, CommandReport(OP_SET_MODE, 1, 1).bytes);
    EXPECT_EQ(local.PostedEvents(), std::vector<uint32_t>{EVT_START_VERIFIER});
  }
}

// Any result other than 1 is a failure: Failed with Update enabled, and a refresh rather than a
// verifier, which would take the next version report for success.
TEST_F(FinishWorkers, PollerShowsFailedForAnyOtherResult) {
  for (uint8_t value : {0, 2, 0xFF}) {
    SCOPED_TRACE(int(value));
    test::WorkerBench local;
    local.hub.SetSilent(true);
    local.hub.Attach(local.bus);
    local.ctx.hFinishDev = local.Open();
    local.OnUi([&] { local.engine->panel.EnableUpdate(false); });
    // Update must come last, once the finish flag is idle again: a click before that would
    // start a pass that never asks for a poller.
    std::atomic<int> finishIdleAtEnable{-1};
    local.SetPanelObserver([&](const PanelChange& change) {
      if (change == PanelChange::Enable(true)) {
        finishIdleAtEnable = local.ctx.bFinishIdle.load();
      }
    });
    local.Run(ResultPollerProc, local.ctx.evPollerStart);
    local.hub.Inject(sim::SimHub::MakeReport(RSP_RESULT, value));
    ASSERT_TRUE(local.WaitWorkerDone());
    ASSERT_TRUE(local.dialog->WaitIdle());
    local.SetPanelObserver({});
    EXPECT_EQ(local.Shown(), StatusView::Failed);
    EXPECT_TRUE(local.engine->panel.IsUpdateEnabled());
    EXPECT_EQ(finishIdleAtEnable.load(), 1);
    EXPECT_FALSE(local.ctx.hFinishDev.load());
    EXPECT_EQ(local.PostedEvents(), std::vector<uint32_t>{EVT_REFRESH});
    EXPECT_EQ(local.hub.Record().Count(OP_SET_MODE), 0u);
  }
}

// A device that reports running its application knows no result: it was replugged and
// booted, or never entered programming mode and ignored the blocks. Neither is a success: the
// poller shows Connecting and asks for a refresh, whose status reader shows the device as it is.
TEST_F(FinishWorkers, PollerHandsADeviceRunningNormallyBackToTheStatusReader) {
  StartReading(ResultPollerProc, bench.ctx.evPollerStart);
  const size_t mark = bench.dialog->ChangeCount();
  bench.hub.Inject(sim::SimHub::MakeReport(RSP_MODE, MODE_NORMAL));
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_REFRESH});
  EXPECT_EQ(bench.hub.Record().Count(OP_GET_RESULT), 1u);
  EXPECT_EQ(bench.hub.Record().Count(OP_SET_MODE), 0u);
  EXPECT_EQ(bench.Shown(), StatusView::Connecting);
  for (const PanelChange& change : bench.PanelChanges(mark)) {
    EXPECT_NE(change, PanelChange::Enable(true)) << "the reader offers Update";
  }
  EXPECT_EQ(bench.ctx.bFinishIdle.load(), 1);
  ExpectThreeSlotsEmptyPresenceKept();
}

// Without a handle no result can be read: the next poller asks again once the device is back.
TEST_F(FinishWorkers, PollerWithoutTheDeviceAsksForAnotherPoller) {
  bench.ctx.hFinishDev.store(nullptr);
  bench.Run(ResultPollerProc, bench.ctx.evPollerStart);
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_START_POLLER});
  EXPECT_TRUE(bench.hub.Record().received.empty());
  ExpectThreeSlotsEmptyPresenceKept();
}

TEST_F(FinishWorkers, PollerThatLosesTheDeviceAsksForAnotherAtOnce) {
  StartReading(ResultPollerProc, bench.ctx.evPollerStart);
  bench.hub.Remove();
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_START_POLLER});
  EXPECT_EQ(bench.ctx.bFinishIdle.load(), 1);
  ExpectThreeSlotsEmptyPresenceKept();
}

// A report that is not the version is answered by the auxiliary command and the version query
// on hFinishDev; the version report ends the update: 100, Update enabled, Success, refresh, and
// the slots keep their handles.
TEST_F(FinishWorkers, VerifierAsksForTheVersionAndEndsInSuccess) {
  const platform::HidHandle finish = bench.ctx.hFinishDev.load();
  bench.OnUi([&] {
    bench.engine->panel.ShowOnly(StatusView::Failed);
    bench.engine->panel.EnableUpdate(false);
  });
  StartReading(VerifierProc, bench.ctx.evVerifierStart);
  const size_t mark = bench.dialog->ChangeCount();
  bench.hub.Inject(sim::SimHub::MakeReport(RSP_MODE, MODE_NORMAL));
  ASSERT_TRUE(bench.hub.WaitForReceived(2, std::chrono::seconds(10)));
  EXPECT_EQ(SentOn(finish), (std::vector<uint8_t>{OP_AUX, OP_GET_VERSION}));
  bench.hub.Inject(sim::SimHub::MakeReport(RSP_VERSION, 0x01, 0x20));
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(
      bench.PanelChanges(mark),
      (std::vector{PanelChange::Progress(100), PanelChange::Enable(true),
                   PanelChange::Hide(StatusView::Failed), PanelChange::Show(StatusView::Success)}));
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_REFRESH});
  EXPECT_EQ(bench.ctx.bFinishIdle.load(), 1);
  EXPECT_EQ(bench.ctx.hFinishDev.load(), finish);
}

TEST_F(FinishWorkers, VerifierWaitsForTheDeviceThroughNewVerifiers) {
  // Lost while waiting: another verifier at once.
  StartReading(VerifierProc, bench.ctx.evVerifierStart);
  bench.hub.Remove();
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_START_VERIFIER});
  ExpectThreeSlotsEmptyPresenceKept();
  // Not there yet: another verifier after the pause.
  bench.Run(VerifierProc, bench.ctx.evVerifierStart);
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.PostedEvents(), (std::vector<uint32_t>{EVT_START_VERIFIER, EVT_START_VERIFIER}));
  EXPECT_EQ(bench.ctx.bFinishIdle.load(), 1);
}

// A short transfer after a version report whose byte 7 is 1: the poller must not complete it
// with the version's bytes into "result 1" and restart a device that never said so.
TEST_F(FinishWorkers, PollerTakesNoShortReadForAResult) {
  StartReading(ResultPollerProc, bench.ctx.evPollerStart);
  bench.hub.Inject(sim::SimHub::MakeReport(RSP_VERSION, 1, 0x10));
  bench.hub.Endpoint()->SendShortInput(sim::SimHub::MakeReport(RSP_RESULT, 0), 6);
  bench.hub.Inject(sim::SimHub::MakeReport(RSP_RESULT, 0));
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.hub.Record().Count(OP_SET_MODE), 0u);
  EXPECT_EQ(bench.Shown(), StatusView::Failed);
  EXPECT_EQ(bench.ctx.eLastFailure.load(), FailureCause::Refused);
}

// Silence is answered by the query again; a device that stays silent for the whole limit ends
// the update in Failed with Update enabled and a refresh, never in a poller that waits for good.
TEST_F(FinishWorkers, PollerAsksAgainOnSilenceAndGivesUpAfterTheLimit) {
  bench.OnUi([&] {
    bench.engine->panel.ShowOnly(StatusView::Updating);
    bench.engine->panel.EnableUpdate(false);
  });
  StartReading(ResultPollerProc, bench.ctx.evPollerStart);
  ASSERT_TRUE(bench.hub.WaitUntil(
      [](const sim::HubRecord& r) { return r.Count(OP_GET_RESULT) >= 3; }, test::kGenerousBound));
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.Shown(), StatusView::Failed);
  EXPECT_TRUE(bench.engine->panel.IsUpdateEnabled());
  EXPECT_EQ(bench.ctx.eLastFailure.load(), FailureCause::Silent);
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_REFRESH});
  EXPECT_EQ(bench.ctx.bFinishIdle.load(), 1);
  EXPECT_EQ(bench.hub.Record().Count(OP_SET_MODE), 0u);
}

// The device answers the version query in programming mode too. A version report before this
// verifier has seen normal mode asks for the mode; programming mode gets the leave command
// again; only a version after a normal-mode report is Success.
TEST_F(FinishWorkers, VerifierShowsSuccessOnlyAfterTheDeviceReportsNormalMode) {
  const platform::HidHandle finish = bench.ctx.hFinishDev.load();
  const platform::HidHandle command = bench.ctx.hCommandDev.load();
  bench.OnUi([&] { bench.engine->panel.ShowOnly(StatusView::Updating); });
  const size_t mark = bench.dialog->ChangeCount();
  // Queued before the verifier starts, so that it reads them back to back: no wait of its runs
  // out, and each command it sends answers one of these.
  for (const auto& report : {sim::SimHub::MakeReport(RSP_VERSION, 1, 0x10),
                             sim::SimHub::MakeReport(RSP_MODE, MODE_PROGRAMMING),
                             sim::SimHub::MakeReport(RSP_VERSION, 1, 0x10),
                             sim::SimHub::MakeReport(RSP_MODE, MODE_NORMAL),
                             sim::SimHub::MakeReport(RSP_VERSION, 1, 0x20)}) {
    bench.hub.Inject(report);
  }
  bench.Run(VerifierProc, bench.ctx.evVerifierStart);
  ASSERT_TRUE(bench.WaitWorkerDone());
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(SentOn(finish),
            (std::vector<uint8_t>{OP_GET_MODE, OP_GET_MODE, OP_AUX, OP_GET_VERSION}));
  EXPECT_EQ(SentOn(command), std::vector<uint8_t>{OP_SET_MODE});
  const auto log = bench.PanelChanges(mark);
  EXPECT_EQ(std::count(log.begin(), log.end(), PanelChange::Show(StatusView::Success)), 1);
  EXPECT_EQ(bench.Shown(), StatusView::Success);
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_REFRESH});
}

}  // namespace
}  // namespace qx::engine
