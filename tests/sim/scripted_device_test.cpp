/*
 * Plays short scripts on a simulated bus and checks how the scripted device treats each write made
 * through an opened handle. A matching write moves the script on and runs the actions queued
 * behind it, while a wrong one raises a test failure, which the tests catch and inspect.
 */
#include "support/scripted_device.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "device/discovery.hpp"
#include "device/reports.hpp"
#include "support/hub_checks.hpp"

namespace qx::test {
namespace {

using device::CommandReport;

// The fake device used by the worker tests must itself fail loudly: on a write that the script
// does not expect it shows both buffers, and it never passes a wrong write as the expected one.
TEST(ScriptedDevice, FollowsItsScriptAndFailsLoudlyOnAnythingElse) {
  sim::SimBus bus;
  ScriptedDevice dev(bus);
  dev.Ignore(0x14)
      .ExpectCommand(0x0D)
      .Reply(0x8C, 1)
      .ExpectCommand(0x0B, 1, 0)
      .FailWrite()
      .ExpectCommand(0x0B, 1, 0)
      .Vanish();
  auto handle = test::OpenTargetDevice(bus);
  ASSERT_NE(handle, nullptr);

  EXPECT_EQ(handle->Write(CommandReport(0x14, 0, 0).span()),
            platform::HidStatus::Ok);  // ignored anywhere
  // A mismatch does not use up the step: 0x0D is still expected after both wrong writes, so the
  // same write can be repeated to check the other half of the message.
  EXPECT_NONFATAL_FAILURE(handle->Write(CommandReport(0x08, 0, 0).span()),
                          "expected: 41 4F 41 33 0D 00 00 00");
  EXPECT_NONFATAL_FAILURE(handle->Write(CommandReport(0x08, 0, 0).span()),
                          "actual:   41 4F 41 33 08 00 00 00");
  EXPECT_EQ(dev.Mismatches(), 2u);

  EXPECT_EQ(handle->Write(CommandReport(0x0D, 0, 0).span()), platform::HidStatus::Ok);
  EXPECT_EQ(dev.device().QueuedInputCount(sim::IdOf(handle)), 1u) << "reply queued at once";
  // The same bytes go out twice: the first write meets FailWrite, the second succeeds and then
  // triggers Vanish.
  EXPECT_EQ(handle->Write(CommandReport(0x0B, 1, 0).span()), platform::HidStatus::Other);
  EXPECT_EQ(handle->Write(CommandReport(0x0B, 1, 0).span()), platform::HidStatus::Ok);
  EXPECT_TRUE(dev.WaitDone());
  EXPECT_FALSE(dev.device().IsAttached());
}

TEST(ScriptedDevice, ChecksTheHandleAndRunsLeadingActionsOnPlay) {
  sim::SimBus bus;
  ScriptedDevice dev(bus);
  auto one = test::OpenTargetDevice(bus);
  auto two = test::OpenTargetDevice(bus);
  // No command precedes this reply, so nothing is queued until Play runs it.
  dev.Reply(0x8C, 0).ExpectCommand(0x08).On(sim::IdOf(two));
  EXPECT_EQ(dev.device().QueuedInputCount(sim::IdOf(one)), 0u);
  dev.Play();
  EXPECT_EQ(dev.device().QueuedInputCount(sim::IdOf(one)), 1u);
  // Right bytes on the wrong handle leave the step waiting for the second handle.
  EXPECT_NONFATAL_FAILURE(one->Write(CommandReport(0x08, 0, 0).span()), "expects handle");
  EXPECT_EQ(two->Write(CommandReport(0x08, 0, 0).span()), platform::HidStatus::Ok);
  EXPECT_TRUE(dev.Done());
  EXPECT_NONFATAL_FAILURE(two->Write(CommandReport(0x0D, 0, 0).span()), "end of the script");
}

}  // namespace
}  // namespace qx::test
