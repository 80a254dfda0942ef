// One Update request releases the block writer once, however the click and the status reader's
// programming-mode report meet.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "device/reports.hpp"
#include "engine/engine.hpp"
#include "res/resource_ids.hpp"
#include "support/dialog_headless.hpp"
#include "support/engine_harness.hpp"

namespace qx {
namespace {

using engine::StatusView;
using test::PanelChange;

// The user clicks Update the instant the reader shows ProgMode (the template's Update button
// still enabled): the click releases the writer because ProgMode is shown, and a reader that
// tests for a pending request after that released it a second time. The second pass failed
// against the poller leaving programming mode.
TEST(ReleaseOnce, ClickRightAfterProgModeIsShownReleasesTheWriterOnce) {
  test::WorkerBench bench(test::ProgramRun::DefaultImage());
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  engine::UpdateContext& ctx = bench.ctx;
  ctx.hStatusDev = bench.Open();
  ctx.hCommandDev = bench.Open();
  bench.OnUi([&] { bench.engine->panel.EnableUpdate(true); });

  // Two writers waiting, as one does after start-up and another might: each release lets one go.
  std::atomic<int> released{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i) {
    writers.emplace_back([&] { released += ctx.evWriterGo.WaitFor(std::chrono::seconds(20)); });
  }
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return ctx.evWriterGo.WaitingThreads() == 2; }));

  // The click, the moment ProgMode shows: queued to the UI thread from another thread, it runs
  // as soon as the UI thread is free, as a real click would.
  std::promise<void> shown;
  std::atomic<bool> once{false};
  bench.SetPanelObserver([&](const test::PanelChange& change) {
    if (change == PanelChange::Show(StatusView::ProgMode) && !once.exchange(true)) {
      shown.set_value();
    }
  });
  std::thread clicker([&, ready = shown.get_future()]() mutable {
    if (ready.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return;
    bench.OnUi([&] { engine::OnUpdateClicked(*bench.engine); });
  });
  bench.Run(engine::StatusReaderProc, ctx.evStatusStart);
  ASSERT_TRUE(
      bench.dialog->WaitUntil([&] { return bench.hub.Endpoint()->PendingReadCount() >= 1; }));
  bench.hub.Inject(sim::SimHub::MakeReport(device::RSP_MODE, device::MODE_PROGRAMMING));
  ASSERT_TRUE(bench.WaitWorkerDone());
  clicker.join();
  bench.SetPanelObserver({});

  // Both ways to release have run by now; WaitingThreads counts the writers not released.
  EXPECT_EQ(ctx.evWriterGo.WaitingThreads(), 1) << "one request released two writing passes";
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return released >= 1; })) << "no release at all";
  EXPECT_FALSE(bench.engine->panel.IsUpdateEnabled()) << "Update offered while the pass starts";
  EXPECT_TRUE(bench.engine->panel.IsShown(StatusView::ProgMode));

  ctx.evWriterGo.Set();  // lets the other waiter go
  for (std::thread& writer : writers) writer.join();
}

// A click while the reader greets the hub (Connecting shown, the template's Update still
// enabled) disabled Update and asked for programming mode; the greeting then enabled Update
// again, and with the button enabled the reader never released the writer when the hub reported
// programming mode: stuck at ProgMode.
TEST(ReleaseOnce, ClickDuringTheGreetingKeepsUpdateDisabled) {
  test::WorkerBench bench(test::ProgramRun::DefaultImage());
  bench.hub.Attach(bench.bus);
  engine::UpdateContext& ctx = bench.ctx;
  ctx.hStatusDev = bench.Open();
  ctx.hCommandDev = bench.Open();
  bench.OnUi([&] { bench.engine->panel.EnableUpdate(true); });

  // The click lands right after Connecting shows, before the greeting's last step.
  bench.SetPanelObserver([&](const test::PanelChange& change) {
    if (change == PanelChange::Show(StatusView::Connecting) && ctx.bUpdateRequested == 0) {
      engine::OnUpdateClicked(*bench.engine);
    }
  });
  bench.Run(engine::StatusReaderProc, ctx.evStatusStart);
  ASSERT_TRUE(
      bench.dialog->WaitUntil([&] { return bench.hub.Endpoint()->PendingReadCount() >= 1; }));
  bench.hub.Inject(sim::SimHub::MakeReport(device::RSP_MODE, device::MODE_NORMAL));
  // The version report comes after the greeting's last step.
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return bench.VersionText() == u"V01.1"; }));
  bench.SetPanelObserver({});

  EXPECT_EQ(ctx.bUpdateRequested, 1);
  EXPECT_FALSE(bench.engine->panel.IsUpdateEnabled()) << "the request waits behind Update";
  ctx.hStatusDev.store(nullptr);
  bench.hub.Remove();
  EXPECT_TRUE(bench.WaitWorkerDone());
}

}  // namespace
}  // namespace qx
