#include "sim/sim_bus.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/wait.hpp"

namespace qx::sim {
namespace {

using platform::ERROR_DEVICE_NOT_CONNECTED;
using platform::HidHandle;
using platform::IoResult;
using namespace std::chrono_literals;

const InputBytes kA{0, 0, 0, 0, 0x88, 0, 0x10, 0x01};
const InputBytes kB{0, 0, 0, 0, 0x8C, 0, 0x00, 0x01};
const OutputBytes kCommand{0x41, 0x4F, 0x41, 0x33, 0x0D};

struct ReadOutcome {
  IoResult result;
  InputBytes bytes{};
};

// Reads on another thread, so that the test can act while the read is pending.
std::future<ReadOutcome> ReadAsync(HidHandle handle) {
  return std::async(std::launch::async, [handle] {
    ReadOutcome out;
    out.result = handle->Read(out.bytes);
    return out;
  });
}

ReadOutcome ReadNow(const HidHandle& handle) {
  ReadOutcome out;
  out.result = handle->Read(out.bytes);
  return out;
}

TEST(SimBus, RemovalFailsEveryLaterReadAndWrite) {
  SimBus bus;
  auto device = bus.Attach();
  HidHandle handle = bus.Open(device->path());
  ASSERT_NE(handle, nullptr);
  device->SendInput(kA);  // still queued when the device goes: never delivered
  device->Remove();
  for (int i = 0; i < 3; ++i) {
    const ReadOutcome later = ReadNow(handle);
    EXPECT_FALSE(later.result.ok);
    EXPECT_EQ(later.result.error, ERROR_DEVICE_NOT_CONNECTED);
  }
  const IoResult write = handle->Write(kCommand);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(bus.Open(device->path()), nullptr);
  EXPECT_TRUE(bus.Enumerate().empty());
}

TEST(SimBus, RemovalWakesAReadBlockedOnAnEmptyQueue) {
  SimBus bus;
  auto device = bus.Attach();
  HidHandle handle = bus.Open(device->path());
  auto pending = ReadAsync(handle);
  QX_WAIT_UNTIL(device->PendingReadCount() == 1);
  device->Remove();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "read hangs after removal";
  const ReadOutcome out = pending.get();
  EXPECT_FALSE(out.result.ok);
  EXPECT_EQ(out.result.error, ERROR_DEVICE_NOT_CONNECTED);
}

TEST(SimBus, DestroyingTheBusFailsPendingReads) {
  auto bus = std::make_unique<SimBus>();
  auto device = bus->Attach();
  HidHandle handle = bus->Open(device->path());
  auto pending = ReadAsync(handle);
  QX_WAIT_UNTIL(device->PendingReadCount() == 1);
  bus.reset();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get().result.error, ERROR_DEVICE_NOT_CONNECTED);
}

TEST(SimBus, EachHandleHasItsOwnQueue) {
  SimBus bus;
  auto device = bus.Attach();
  HidHandle one = bus.Open(device->path());
  HidHandle two = bus.Open(device->path());
  device->SendInput(kA);
  HidHandle late = bus.Open(device->path());  // opened after kA: never sees it
  device->SendInput(kB);
  EXPECT_EQ(device->QueuedInputCount(IdOf(one)), 2u);

  // Reading one handle takes nothing from the others.
  EXPECT_EQ(ReadNow(one).bytes, kA);
  EXPECT_EQ(ReadNow(one).bytes, kB);
  EXPECT_EQ(device->QueuedInputCount(IdOf(two)), 2u);
  EXPECT_EQ(ReadNow(two).bytes, kA);
  EXPECT_EQ(ReadNow(two).bytes, kB);
  EXPECT_EQ(ReadNow(late).bytes, kB);
  EXPECT_EQ(device->QueuedInputCount(IdOf(late)), 0u);
}

// The owner forgets its handle while another thread reads on its own reference: the read goes
// on and completes, and the handle closes only when the reader lets go.
TEST(SimBus, AForgottenHandleStaysOpenForItsPendingRead) {
  SimBus bus;
  auto device = bus.Attach();
  HidHandle slot = bus.Open(device->path());
  auto pending = ReadAsync(slot);
  QX_WAIT_UNTIL(device->PendingReadCount() == 1);
  slot.reset();
  EXPECT_EQ(bus.OpenHandleCount(), 1u);
  device->SendInput(kA);
  EXPECT_EQ(pending.get().bytes, kA);
  QX_WAIT_UNTIL(bus.OpenHandleCount() == 0);
}

TEST(SimBus, CountsHandlesUntilDestroyedEvenAfterRemoval) {
  SimBus bus;
  auto device = bus.Attach();
  HidHandle a = bus.Open(device->path());
  HidHandle b = bus.Open(device->path());
  EXPECT_EQ(bus.OpenHandleCount(), 2u);
  device->Remove();
  EXPECT_EQ(bus.OpenHandleCount(), 2u) << "a removed device's handles are still open";
  a.reset();
  EXPECT_EQ(bus.OpenHandleCount(), 1u);
  b.reset();
  EXPECT_EQ(bus.OpenHandleCount(), 0u);
  EXPECT_EQ(device->OpenHandleCount(), 0u);
}

TEST(SimBus, EnumeratesInAttachOrderAndReusesAPathOnRequest) {
  SimBus bus;
  auto a = bus.Attach();
  auto b = bus.Attach();
  auto c = bus.Attach();
  EXPECT_EQ(bus.Enumerate(), (std::vector<std::string>{a->path(), b->path(), c->path()}));
  EXPECT_EQ(a->path().rfind("sim:", 0), 0u);
  b->Remove();
  EXPECT_EQ(bus.Enumerate(), (std::vector<std::string>{a->path(), c->path()}));

  DeviceSpec again;
  again.pathNumber = b->pathNumber();
  auto b2 = bus.Attach(again);
  EXPECT_EQ(b2->path(), b->path());
  EXPECT_EQ(bus.Enumerate(), (std::vector<std::string>{a->path(), b2->path(), c->path()}));
  // The new attachment is a new device: the old one's handles stay dead.
  EXPECT_FALSE(b->IsAttached());
  EXPECT_TRUE(b2->IsAttached());

  auto d = bus.Attach();
  EXPECT_EQ(bus.Enumerate().back(), d->path());
  EXPECT_EQ(bus.Find(c->path()), c);
}

TEST(SimBus, WriteHandlerDecidesTheResultAndWritesAreRecorded) {
  SimBus bus;
  DeviceSpec setup;
  int calls = 0;
  setup.onWrite = [&calls](HandleId, const OutputBytes& bytes) {
    ++calls;
    return bytes[4] == 0x0F ? IoResult::Failure(platform::ERROR_GEN_FAILURE) : IoResult::Success();
  };
  auto device = bus.Attach(setup);
  HidHandle handle = bus.Open(device->path());
  OutputBytes block = kCommand;
  block[4] = 0x0F;
  EXPECT_TRUE(handle->Write(kCommand).ok);
  EXPECT_FALSE(handle->Write(block).ok);
  ASSERT_TRUE(device->WaitForWrites(2, 10s));
  const auto writes = device->Writes();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(writes[0].bytes, kCommand);
  EXPECT_TRUE(writes[0].ok);
  EXPECT_EQ(writes[1].handle, IdOf(handle));
  EXPECT_FALSE(writes[1].ok);
}

TEST(SimBus, OpenRefusesAHeldDeviceAndAttributesCanFail) {
  SimBus bus;
  DeviceSpec setup;
  setup.vendorId = 0x1234;
  setup.productId = 0xABCD;  // above 0x7FFF: must come back unsigned
  auto device = bus.Attach(setup);
  HidHandle handle = bus.Open(device->path());
  platform::HidAttributes attrs;
  ASSERT_TRUE(handle->GetAttributes(attrs));
  EXPECT_EQ(attrs.vendorId, 0x1234);
  EXPECT_EQ(attrs.productId, 0xABCD);
  device->SetAttributesFail(true);
  EXPECT_FALSE(handle->GetAttributes(attrs));
  device->SetHeldExclusively(true);
  EXPECT_EQ(bus.Open(device->path()), nullptr);
  EXPECT_EQ(bus.Open("sim:999"), nullptr);
  EXPECT_EQ(IdOf(nullptr), 0u);
}

}  // namespace
}  // namespace qx::sim
