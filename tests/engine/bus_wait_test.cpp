// The workers that wait for the hub to come back: on a bus that announces its changes they wait
// for the next change, after a search that found nothing; on one that does not, they pause as
// they always did.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/device_io.hpp"
#include "engine/engine.hpp"
#include "support/engine_harness.hpp"

namespace qx::engine {
namespace {

using namespace std::chrono_literals;

// The last search found nothing at all, as the dispatcher's would with no hub attached.
void SearchFindsNothing(test::WorkerBench& bench) {
  FillIfEmpty(*bench.engine, bench.ctx.hStatusDev);
  ASSERT_FALSE(bench.ctx.hStatusDev.load());
}

struct Waiter {
  const char* name;
  WorkerProc proc;
  platform::AutoResetEvent UpdateContext::*start;
  uint32_t posts;
};

const Waiter kWaiters[] = {
    {"status reader", StatusReaderProc, &UpdateContext::evStatusStart, EVT_REFRESH},
    {"verifier", VerifierProc, &UpdateContext::evVerifierStart, EVT_START_VERIFIER},
    {"result poller", ResultPollerProc, &UpdateContext::evPollerStart, EVT_START_POLLER},
    {"presence monitor", PresenceMonitorProc, &UpdateContext::evPresenceStart,
     EVT_RESTART_PRESENCE},
};

// Each worker that finds its slot empty after a search that found nothing asks for the next
// look when the hub arrives: its pauses are stretched here beyond any test's bound, so only the
// announcement can end its wait.
TEST(BusWait, AWorkerWaitingForTheHubLooksAgainWhenItArrives) {
  for (const Waiter& waiter : kWaiters) {
    SCOPED_TRACE(waiter.name);
    test::WorkerBench bench;
    bench.ctx.nMissCount = PRESENCE_MISS_LIMIT + 1;  // Detecting is due: no miss limit to wait for
    SearchFindsNothing(bench);
    platform::SetPauseScale(1000, 1);
    bench.Run(waiter.proc, bench.ctx.*waiter.start);
    bench.hub.Attach(bench.bus);
    ASSERT_TRUE(bench.WaitForEvents(1));
    EXPECT_EQ(bench.PostedEvents().back(), waiter.posts);
    ASSERT_TRUE(bench.WaitWorkerDone());
    platform::SetPauseScale(1, 20);
  }
}

// A notification that never comes: on a bus that announces nothing, the same workers look again
// after their own pause, with no hub attached.
TEST(BusWait, WithoutAnnouncementsAWorkerPausesAsBefore) {
  for (const Waiter& waiter : kWaiters) {
    SCOPED_TRACE(waiter.name);
    test::WorkerBench bench;
    bench.bus->SetAnnouncing(false);
    SearchFindsNothing(bench);
    bench.Run(waiter.proc, bench.ctx.*waiter.start);
    ASSERT_TRUE(bench.WaitForEvents(1));
    EXPECT_EQ(bench.PostedEvents().back(), waiter.posts);
    ASSERT_TRUE(bench.WaitWorkerDone());
  }
}

// While nothing is there, one pass of the presence monitor stands in for the absent passes up to
// the one that shows Detecting, which still comes from the miss count; without announcements
// each pass counts one.
TEST(BusWait, OneAbsentPassCountsTheMissesItsWaitSpared) {
  for (const bool announcing : {true, false}) {
    SCOPED_TRACE(announcing ? "announced" : "not announced");
    test::WorkerBench bench;
    bench.bus->SetAnnouncing(announcing);
    SearchFindsNothing(bench);
    bench.Run(PresenceMonitorProc, bench.ctx.evPresenceStart);
    ASSERT_TRUE(bench.WaitWorkerDone());
    EXPECT_EQ(bench.ctx.nMissCount.load(), announcing ? PRESENCE_MISS_LIMIT + 1 : 1);
    EXPECT_EQ(bench.Shown(), StatusView::None) << "Detecting waits for the next pass";
    bench.Run(PresenceMonitorProc, bench.ctx.evPresenceStart);
    ASSERT_TRUE(bench.WaitWorkerDone());
    EXPECT_EQ(bench.Shown(), announcing ? StatusView::Detecting : StatusView::None);
  }
}

}  // namespace
}  // namespace qx::engine
