// What an Update click finds of the hub's lock, from what the bus lists and what the system's
// locks say, and whether the engine may then send what changes the hub's mode or flash.
#include "engine/writer_lock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/status_view.hpp"
#include "platform/system/hub_lock.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"

namespace qx::engine {
namespace {

// The system's locks as a test sets them: held names, and a system that gives none at all.
class FakeLocks final : public platform::HubLocks {
 public:
  std::vector<std::string> held;
  bool unavailable = false;

  platform::HubLockTake Take(const std::string& hubName) override {
    if (unavailable) return {platform::HubLockTake::Status::Unavailable, nullptr, "no locks here"};
    if (IsTaken(hubName)) return {platform::HubLockTake::Status::Busy, nullptr, {}};
    held.push_back(hubName);
    return {platform::HubLockTake::Status::Held, std::make_shared<int>(0), {}};
  }
  bool IsTaken(const std::string& hubName) override {
    for (const std::string& name : held) {
      if (name == hubName) return true;
    }
    return false;
  }
  std::vector<std::string> HeldNames() override { return held; }
};

TEST(WriterLock, WhatAClickFinds) {
  using Outcome = WriterLock::Outcome;
  struct Case {
    const char* what;
    bool listed;                    // the hub is on the bus
    std::vector<std::string> held;  // locks other programs hold
    std::string place;              // the engine's port, "" for the dialog's
    bool unavailable;
    Outcome outcome;
  };
  const std::string port = "sim-port:1";
  const Case cases[] = {
      {"listed, free", true, {}, "", false, Outcome::Held},
      {"listed, taken", true, {port}, "", false, Outcome::Busy},
      {"listed, another hub's taken", true, {"sim-port:9"}, "", false, Outcome::Held},
      {"away, its port's lock held", false, {port}, port, false, Outcome::Busy},
      {"away, another port's lock held", false, {"sim-port:9"}, port, false, Outcome::NotListed},
      {"away, some hub's lock held, no port known",
       false,
       {"sim-port:9"},
       "",
       false,
       Outcome::Busy},
      {"away, nothing held", false, {}, port, false, Outcome::NotListed},
      {"listed, no lock at all", true, {}, "", true, Outcome::Unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bus = std::make_shared<sim::SimBus>();
    sim::SimHub hub;
    hub.Attach(bus);
    ASSERT_EQ(HubLockName(*bus), port);
    if (!c.listed) hub.Remove();
    auto locks = std::make_shared<FakeLocks>();
    locks->held = c.held;
    locks->unavailable = c.unavailable;
    WriterLock writer(locks);
    writer.SetPlace(c.place);

    EXPECT_EQ(writer.Take(*bus), c.outcome);
    // Only a held lock lets the engine send the request and the blocks.
    EXPECT_EQ(writer.MaySend(), c.outcome == Outcome::Held);
    EXPECT_EQ(writer.Blocked(), c.outcome == Outcome::Busy || c.outcome == Outcome::NotListed);
    if (c.outcome == Outcome::Unavailable) {
      EXPECT_EQ(writer.UnavailableReason(), "no locks here");
    }
  }
}

// The lock goes when the update ends or the dialog does; after the end nothing is taken again.
TEST(WriterLock, LetGoAtTheEndAndNeverTakenAfterTheDialog) {
  auto bus = std::make_shared<sim::SimBus>();
  sim::SimHub hub;
  hub.Attach(bus);
  auto locks = platform::MakeProcessHubLocks();
  WriterLock writer(locks);
  ASSERT_EQ(writer.Take(*bus), WriterLock::Outcome::Held);
  EXPECT_TRUE(locks->IsTaken("sim-port:1"));
  writer.OnViewShown(StatusView::Failed);
  EXPECT_FALSE(locks->IsTaken("sim-port:1"));
  EXPECT_FALSE(writer.MaySend());

  ASSERT_EQ(writer.Take(*bus), WriterLock::Outcome::Held);
  writer.OnDialogEnd();
  EXPECT_FALSE(locks->IsTaken("sim-port:1"));
  EXPECT_EQ(writer.Take(*bus), WriterLock::Outcome::Unavailable);
  EXPECT_FALSE(writer.MaySend());
}

}  // namespace
}  // namespace qx::engine
