#include "device/discovery.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "device/reports.hpp"
#include "sim/sim_bus.hpp"
#include "support/hub_checks.hpp"

namespace qx::device {
namespace {

using sim::DeviceSetup;
using sim::IdOf;
using sim::SimBus;

DeviceSetup Target() { return {}; }
DeviceSetup WithIds(uint16_t vid, uint16_t pid) {
  DeviceSetup setup;
  setup.vendorId = vid;
  setup.productId = pid;
  return setup;
}

DeviceSetup Unlisted(DeviceSetup setup) {
  setup.listIds = false;
  return setup;
}

TEST(Discovery, NoDeviceLeavesNothingOpen) {
  SimBus bus;
  EXPECT_EQ(test::OpenTargetDevice(bus), nullptr);
  // Interfaces that open but are not the hub are closed again before the call returns.
  bus.Attach(Unlisted(WithIds(0x046D, 0xC52B)));
  bus.Attach(Unlisted(WithIds(TARGET_VID, 0x0001)));
  EXPECT_EQ(test::OpenTargetDevice(bus), nullptr);
  EXPECT_EQ(bus.OpenHandleCount(), 0u);
  EXPECT_EQ(bus.OpenCalls(), 2u);
}

// Interfaces that the bus lists as other devices (sysfs on Linux, the interface path on
// Windows) are never opened; those listed without IDs, and those listed as the hub, are opened
// and their attributes decide.
TEST(Discovery, OpensOnlyInterfacesThatMayBeTheHub) {
  SimBus bus;
  bus.Attach(WithIds(0x046D, 0xC52B));
  bus.Attach(WithIds(TARGET_VID, 0x0001));
  EXPECT_EQ(test::OpenTargetDevice(bus), nullptr);
  EXPECT_EQ(bus.OpenCalls(), 0u) << "opened an interface listed as another device";

  bus.Attach(Unlisted(WithIds(0x046D, 0xC52C)));
  DeviceSetup listedButUnreadable = Target();
  listedButUnreadable.attributesFail = true;
  bus.Attach(listedButUnreadable);
  auto hub = bus.Attach(Target());
  auto handle = test::OpenTargetDevice(bus);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(sim::PathOf(handle), hub->path());
  EXPECT_EQ(bus.OpenCalls(), 3u) << "the unlisted interface, the unreadable one, the hub";
  EXPECT_EQ(bus.OpenHandleCount(), 1u);
}

TEST(Discovery, EveryCallOpensANewIndependentHandle) {
  SimBus bus;
  auto hub = bus.Attach(Target());
  std::vector<platform::HidHandle> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(test::OpenTargetDevice(bus));
  std::set<sim::HandleId> ids;
  for (const auto& h : handles) {
    ASSERT_NE(h, nullptr);
    ids.insert(IdOf(h));
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(hub->OpenHandleCount(), 4u);
  EXPECT_EQ(bus.EnumerateCalls(), 4u) << "each call enumerates afresh";

  // One report from the device is read on each of the four handles.
  const sim::InputBytes report{0, 0, 0, 0, RSP_VERSION, 0, 0x1C, 0x01};
  hub->SendInput(report);
  for (const auto& h : handles) {
    InputReport in;
    ASSERT_EQ(h->Read(in.span(), platform::HID_WAIT_FOREVER), platform::HidStatus::Ok);
    EXPECT_EQ(in.bytes, report);
  }
  handles.clear();
  EXPECT_EQ(bus.OpenHandleCount(), 0u);
}

// Only both IDs together make the hub: a device matching one of them is never returned, even
// when it comes first, and a later real hub still is.
TEST(Discovery, BothIdsMustMatch) {
  for (const DeviceSetup& impostor : {WithIds(TARGET_VID, 0x0C2C), WithIds(0x3F1E, TARGET_PID),
                                      WithIds(TARGET_PID, TARGET_VID)}) {
    SimBus bus;
    bus.Attach(impostor);
    EXPECT_EQ(test::OpenTargetDevice(bus), nullptr);
    auto hub = bus.Attach(Target());
    auto handle = test::OpenTargetDevice(bus);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(sim::PathOf(handle), hub->path());
    EXPECT_EQ(bus.OpenHandleCount(), 1u);
  }
}

TEST(Discovery, TheFirstOfTwoHubsWins) {
  SimBus bus;
  auto first = bus.Attach(Target());
  auto second = bus.Attach(Target());
  for (int i = 0; i < 3; ++i) {
    auto handle = test::OpenTargetDevice(bus);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(sim::PathOf(handle), first->path());
  }
  EXPECT_EQ(second->OpenHandleCount(), 0u) << "the second hub is never opened";
  first->Remove();
  auto handle = test::OpenTargetDevice(bus);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(sim::PathOf(handle), second->path());
}

// A hub held exclusively by another process, and interfaces whose open or attributes fail, are
// passed over and the enumeration goes on.
TEST(Discovery, InterfacesThatCannotBeUsedArePassedOver) {
  SimBus bus;
  DeviceSetup held = Target();
  held.heldExclusively = true;
  DeviceSetup noAttributes = Target();
  noAttributes.attributesFail = true;
  auto heldHub = bus.Attach(held);
  auto broken = bus.Attach(noAttributes);
  EXPECT_EQ(test::OpenTargetDevice(bus), nullptr);
  EXPECT_EQ(bus.OpenHandleCount(), 0u) << "the handle whose attributes failed was closed";

  auto usable = bus.Attach(Target());
  auto handle = test::OpenTargetDevice(bus);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(sim::PathOf(handle), usable->path());
  EXPECT_EQ(bus.OpenHandleCount(), 1u);

  // Once the other process lets go, the first hub in order wins again.
  heldHub->SetHeldExclusively(false);
  auto again = test::OpenTargetDevice(bus);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(sim::PathOf(again), heldHub->path());
}

// A hub that the bus lists by its IDs but that cannot be opened leaves its reason, so that the
// user can be told; one whose IDs are learnt only by opening it leaves none.
TEST(Discovery, RemembersWhyAListedHubCouldNotBeOpened) {
  struct Case {
    const char* what;
    bool denied;
    bool held;
    bool listIds;
    std::optional<platform::HidStatus> refused;
  };
  const Case cases[] = {
      {"not ours to open", true, false, true, platform::HidStatus::AccessDenied},
      {"held by another process", false, true, true, platform::HidStatus::InUse},
      {"IDs not listed", true, false, false, std::nullopt},
      {"opens", false, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SimBus bus;
    bus.Attach(WithIds(0x046D, 0xC52B));
    DeviceSetup setup = Target();
    setup.accessDenied = c.denied;
    setup.heldExclusively = c.held;
    setup.listIds = c.listIds;
    auto hub = bus.Attach(setup);
    const TargetSearch search = FindTargetDevice(bus);
    EXPECT_EQ(search.refused, c.refused) << c.what;
    EXPECT_EQ(search.handle != nullptr, !c.denied && !c.held) << c.what;
    if (c.refused) {
      EXPECT_EQ(search.refusedPath, hub->path()) << c.what;
    }
  }

  // A usable hub later in the list is still returned, with the reason of the one before it.
  SimBus bus;
  DeviceSetup denied = Target();
  denied.accessDenied = true;
  auto refusing = bus.Attach(denied);
  auto usable = bus.Attach(Target());
  TargetSearch search = FindTargetDevice(bus);
  ASSERT_NE(search.handle, nullptr);
  EXPECT_EQ(sim::PathOf(search.handle), usable->path());
  EXPECT_EQ(search.refused, platform::HidStatus::AccessDenied);
  search.handle.reset();

  // Granted: it opens, and there is nothing to tell.
  refusing->SetAccessDenied(false);
  search = FindTargetDevice(bus);
  EXPECT_EQ(sim::PathOf(search.handle), refusing->path());
  EXPECT_EQ(search.refused, std::nullopt);
}

// Nothing is cached: a hub attached after a call that found none is found by the next call.
TEST(Discovery, FindsAHubAttachedBetweenCalls) {
  SimBus bus;
  EXPECT_EQ(test::OpenTargetDevice(bus), nullptr);
  auto hub = bus.Attach(Target());
  EXPECT_NE(test::OpenTargetDevice(bus), nullptr);
  hub->Remove();
  EXPECT_EQ(test::OpenTargetDevice(bus), nullptr);
}

}  // namespace
}  // namespace qx::device
