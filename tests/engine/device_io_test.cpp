// The engine's reads and writes through a handle slot: an empty slot, and what a failed read
// leaves in the caller's report.
#include "engine/device_io.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "sim/sim_bus.hpp"

namespace qx::engine {
namespace {

using platform::HidStatus;
using namespace std::chrono_literals;

// A report that no read of the tests below delivers.
device::InputReport Marked() {
  device::InputReport report;
  report.bytes.fill(0xEE);
  return report;
}

TEST(DeviceIo, AnEmptySlotFailsAtOnceWithoutBeingGone) {
  DeviceSlot slot;
  device::InputReport report = Marked();
  EXPECT_EQ(ReadReport(slot, report), HidStatus::NoHandle);
  EXPECT_EQ(report.bytes, Marked().bytes);
  EXPECT_EQ(SendCommand(slot, device::OP_GET_MODE, 0, 0), HidStatus::NoHandle);
}

// Whatever ends a read other than a whole report, the caller's report keeps what it held: the
// workers look at it after a failure too.
TEST(DeviceIo, AFailedReadLeavesTheReportAsItWas) {
  sim::SimBus bus;
  auto device = bus.Attach();
  DeviceSlot slot;
  slot.store(bus.Open(device->path()).handle);
  device::InputReport report = Marked();

  device->FailNextRead(HidStatus::Other);
  EXPECT_EQ(ReadReport(slot, report), HidStatus::Other);
  EXPECT_EQ(ReadReport(slot, report, 0ms), HidStatus::Timeout);
  EXPECT_EQ(report.bytes, Marked().bytes);

  const sim::InputBytes version{0, 'O', 'A', '3', device::RSP_VERSION, 0, 0x1C, 0x01};
  device->SendInput(version);
  EXPECT_EQ(ReadReport(slot, report, 10s), HidStatus::Ok);
  EXPECT_EQ(report.bytes, version);

  device->Remove();
  EXPECT_EQ(ReadReport(slot, report), HidStatus::Gone);
  EXPECT_EQ(report.bytes, version);
}

// The workers' one read, outcome by outcome. A transfer shorter than a report is an error even
// when the driver filled part of the buffer: the bytes an earlier report left behind never
// complete it into a report.
TEST(DeviceIo, ReadNextTellsReportTimeoutGoneAndErrorApartAndNeverTakesAShortRead) {
  sim::SimBus bus;
  auto device = bus.Attach();
  DeviceSlot slot;
  slot.store(bus.Open(device->path()).handle);
  device::InputReport report;

  const sim::InputBytes version{0, 'O', 'A', '3', device::RSP_VERSION, 0, 0x10, 0x01};
  device->SendInput(version);
  EXPECT_EQ(ReadNext(slot, report, 10s), ReadOutcome::Report);
  EXPECT_EQ(report.bytes, version);
  // Six bytes of a result report: with the version's bytes 6 and 7 it would read "result 1".
  device->SendShortInput({0, 'O', 'A', '3', device::RSP_RESULT, 0, 0, 0}, 6);
  EXPECT_EQ(ReadNext(slot, report, 10s), ReadOutcome::Error);
  EXPECT_EQ(report.bytes, version);
  EXPECT_EQ(ReadNext(slot, report, 0ms), ReadOutcome::Timeout);
  device->FailNextRead(HidStatus::Other);
  EXPECT_EQ(ReadNext(slot, report, 10s), ReadOutcome::Error);
  device->Remove();
  EXPECT_EQ(ReadNext(slot, report, 10s), ReadOutcome::Gone);
  EXPECT_EQ(report.bytes, version);
  slot.store(nullptr);
  EXPECT_EQ(ReadNext(slot, report, 10s), ReadOutcome::Error);
}

}  // namespace
}  // namespace qx::engine
