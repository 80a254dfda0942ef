// The bus restricted to one USB port: each engine of `update --all` sees its own hub only, and
// keeps seeing it when it comes back under a new path on the same port.
#include "device/port_bus.hpp"

#include <gtest/gtest.h>

#include "device/discovery.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"
#include "support/hub_checks.hpp"

namespace qx::device {
namespace {

TEST(PortBus, SeesOnlyItsPortAndFollowsANewPathThere) {
  auto bus = std::make_shared<sim::SimBus>();
  sim::SimHub first, second;
  first.Attach(bus);
  second.Attach(bus);
  const std::string firstPort = bus->Devices().at(0)->location();
  PortBus view(bus, firstPort);

  auto listed = view.Enumerate();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, first.Path());
  EXPECT_TRUE(test::OpenTargetDevice(view));
  // Another port's path is not opened through this view, even when asked by name.
  EXPECT_EQ(view.Open(second.Path()).status, platform::HidStatus::Gone);

  const std::string oldPath = first.Path();
  first.Remove();
  EXPECT_TRUE(view.Enumerate().empty());
  EXPECT_FALSE(test::OpenTargetDevice(view)) << "the other hub must not stand in for this one";
  first.Reattach(/*newPath=*/true);
  ASSERT_NE(first.Path(), oldPath);
  listed = view.Enumerate();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, first.Path());
  EXPECT_EQ(view.LastPath(), first.Path());
  EXPECT_TRUE(test::OpenTargetDevice(view));
}

// Without a location the hub can only be followed by its path.
TEST(PortBus, WithoutALocationKeepsThePathOnly) {
  auto bus = std::make_shared<sim::SimBus>();
  auto a = bus->Attach({});
  auto b = bus->Attach({});
  PortBus view(bus, "", b->path());
  auto listed = view.Enumerate();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, b->path());
}

}  // namespace
}  // namespace qx::device
