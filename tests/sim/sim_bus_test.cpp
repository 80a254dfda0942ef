#include "sim/sim_bus.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/wait.hpp"

namespace qx::sim {
namespace {

using platform::HID_WAIT_FOREVER;
using platform::HidHandle;
using platform::HidStatus;
using namespace std::chrono_literals;

const InputBytes kA{0, 0, 0, 0, 0x88, 0, 0x10, 0x01};
const InputBytes kB{0, 0, 0, 0, 0x8C, 0, 0x00, 0x01};
const OutputBytes kCommand{0x41, 0x4F, 0x41, 0x33, 0x0D};

struct ReadOutcome {
  HidStatus result = HidStatus::Other;
  InputBytes bytes{};
};

// Reads on another thread, so that the test can act while the read is pending.
std::future<ReadOutcome> ReadAsync(HidHandle handle) {
  return std::async(std::launch::async, [handle] {
    ReadOutcome out;
    out.result = handle->Read(out.bytes, HID_WAIT_FOREVER);
    return out;
  });
}

ReadOutcome ReadNow(const HidHandle& handle) {
  ReadOutcome out;
  out.result = handle->Read(out.bytes, HID_WAIT_FOREVER);
  return out;
}

std::vector<std::string> Paths(const std::vector<platform::HidInterfaceInfo>& interfaces) {
  std::vector<std::string> paths;
  for (const auto& info : interfaces) paths.push_back(info.path);
  return paths;
}

TEST(SimBus, RemovalFailsEveryLaterReadAndWrite) {
  SimBus bus;
  auto device = bus.Attach();
  HidHandle handle = bus.Open(device->path()).handle;
  ASSERT_NE(handle, nullptr);
  device->SendInput(kA);  // still queued when the device goes: never delivered
  device->Remove();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadNow(handle).result, HidStatus::Gone);
  EXPECT_EQ(handle->Write(kCommand), HidStatus::Gone);
  EXPECT_EQ(bus.Open(device->path()).handle, nullptr);
  EXPECT_TRUE(bus.Enumerate().empty());
}

TEST(SimBus, RemovalWakesAReadBlockedOnAnEmptyQueue) {
  SimBus bus;
  auto device = bus.Attach();
  HidHandle handle = bus.Open(device->path()).handle;
  auto pending = ReadAsync(handle);
  QX_WAIT_UNTIL(device->PendingReadCount() == 1);
  device->Remove();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "read hangs after removal";
  EXPECT_EQ(pending.get().result, HidStatus::Gone);
}

TEST(SimBus, DestroyingTheBusFailsPendingReads) {
  auto bus = std::make_unique<SimBus>();
  auto device = bus->Attach();
  HidHandle handle = bus->Open(device->path()).handle;
  auto pending = ReadAsync(handle);
  QX_WAIT_UNTIL(device->PendingReadCount() == 1);
  bus.reset();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get().result, HidStatus::Gone);
}

TEST(SimBus, EachHandleHasItsOwnQueue) {
  SimBus bus;
  auto device = bus.Attach();
  HidHandle one = bus.Open(device->path()).handle;
  HidHandle two = bus.Open(device->path()).handle;
  device->SendInput(kA);
  HidHandle late = bus.Open(device->path()).handle;  // opened after kA: never sees it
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
  HidHandle slot = bus.Open(device->path()).handle;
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
  HidHandle a = bus.Open(device->path()).handle;
  HidHandle b = bus.Open(device->path()).handle;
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
  EXPECT_EQ(Paths(bus.Enumerate()), (std::vector<std::string>{a->path(), b->path(), c->path()}));
  EXPECT_EQ(a->path().rfind("sim:", 0), 0u);
  b->Remove();
  EXPECT_EQ(Paths(bus.Enumerate()), (std::vector<std::string>{a->path(), c->path()}));

  DeviceSetup again;
  again.pathNumber = b->pathNumber();
  auto b2 = bus.Attach(again);
  EXPECT_EQ(b2->path(), b->path());
  EXPECT_EQ(Paths(bus.Enumerate()), (std::vector<std::string>{a->path(), b2->path(), c->path()}));
  // The new attachment is a new device: the old one's handles stay dead.
  EXPECT_FALSE(b->IsAttached());
  EXPECT_TRUE(b2->IsAttached());

  auto d = bus.Attach();
  EXPECT_EQ(bus.Enumerate().back().path, d->path());
  EXPECT_EQ(bus.Find(c->path()), c);
}

TEST(SimBus, WriteHandlerDecidesTheResultAndWritesAreRecorded) {
  SimBus bus;
  DeviceSetup setup;
  int calls = 0;
  setup.onWrite = [&calls](HandleId, const OutputBytes& bytes) {
    ++calls;
    return bytes[4] == 0x0F ? HidStatus::Other : HidStatus::Ok;
  };
  auto device = bus.Attach(setup);
  HidHandle handle = bus.Open(device->path()).handle;
  OutputBytes block = kCommand;
  block[4] = 0x0F;
  EXPECT_EQ(handle->Write(kCommand), HidStatus::Ok);
  EXPECT_EQ(handle->Write(block), HidStatus::Other);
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
  DeviceSetup setup;
  setup.vendorId = 0x1234;
  setup.productId = 0xABCD;  // above 0x7FFF: must come back unsigned
  auto device = bus.Attach(setup);
  HidHandle handle = bus.Open(device->path()).handle;
  platform::HidAttributes attrs;
  ASSERT_TRUE(handle->GetAttributes(attrs));
  EXPECT_EQ(attrs.vendorId, 0x1234);
  EXPECT_EQ(attrs.productId, 0xABCD);
  device->SetAttributesFail(true);
  EXPECT_FALSE(handle->GetAttributes(attrs));
  device->SetHeldExclusively(true);
  EXPECT_EQ(bus.Open(device->path()).handle, nullptr);
  EXPECT_EQ(bus.Open("sim:999").handle, nullptr);
  EXPECT_EQ(IdOf(nullptr), 0u);
}

// Open says why it gave no handle, and a device refused for a while opens once it is granted.
TEST(SimBus, OpenGivesTheReasonItCouldNot) {
  SimBus bus;
  auto device = bus.Attach();
  struct Case {
    const char* what;
    bool denied;
    bool held;
    HidStatus expected;
  };
  const Case cases[] = {
      {"free", false, false, HidStatus::Ok},
      {"not ours to open", true, false, HidStatus::AccessDenied},
      {"held by another process", false, true, HidStatus::InUse},
      {"both: permissions are checked first", true, true, HidStatus::AccessDenied},
      {"granted and let go again", false, false, HidStatus::Ok},
  };
  for (const Case& c : cases) {
    device->SetAccessDenied(c.denied);
    device->SetHeldExclusively(c.held);
    const platform::HidOpenResult opened = bus.Open(device->path());
    EXPECT_EQ(opened.status, c.expected) << c.what;
    EXPECT_EQ(opened.handle != nullptr, c.expected == HidStatus::Ok) << c.what;
  }
  EXPECT_EQ(bus.Open("sim:999").status, HidStatus::Gone);
  device->Remove();
  EXPECT_EQ(bus.Open(device->path()).status, HidStatus::Gone);
  EXPECT_EQ(bus.OpenHandleCount(), 0u);

  DeviceSetup denied;
  denied.accessDenied = true;
  EXPECT_EQ(bus.Open(bus.Attach(denied)->path()).status, HidStatus::AccessDenied);
}

// A read that times out takes nothing off the queue: the report that comes after it is the
// next read's, and the handle reads on as before.
TEST(SimBus, AReadTimesOutAndTheNextReadGetsTheLateReport) {
  SimBus bus;
  auto device = bus.Attach();
  HidHandle handle = bus.Open(device->path()).handle;
  ASSERT_NE(handle, nullptr);
  InputBytes untouched;
  untouched.fill(0xEE);
  InputBytes in = untouched;
  EXPECT_EQ(handle->Read(in, 0ms), HidStatus::Timeout);
  EXPECT_EQ(handle->Read(in, 20ms), HidStatus::Timeout);
  EXPECT_EQ(in, untouched) << "a read that timed out wrote the buffer";
  EXPECT_EQ(device->PendingReadCount(), 0u);

  device->SendInput(kA);
  device->SendInput(kB);
  EXPECT_EQ(handle->Read(in, 0ms), HidStatus::Ok);
  EXPECT_EQ(in, kA);
  EXPECT_EQ(handle->Read(in, 10s), HidStatus::Ok);
  EXPECT_EQ(in, kB);

  // A report that comes while a bounded read waits ends the wait.
  auto pending = std::async(std::launch::async, [handle] {
    ReadOutcome out;
    out.result = handle->Read(out.bytes, 10s);
    return out;
  });
  QX_WAIT_UNTIL(device->PendingReadCount() == 1);
  device->SendInput(kB);
  const ReadOutcome late = pending.get();
  EXPECT_EQ(late.result, HidStatus::Ok);
  EXPECT_EQ(late.bytes, kB);
}

// Each device sits on a port that Enumerate lists as its location; a device plugged into the
// same port again under a new path keeps it. The IDs are listed unless the device says not.
TEST(SimBus, EnumerationListsLocationAndIds) {
  SimBus bus;
  DeviceSetup onPort;
  onPort.location = "1-2.3";
  DeviceSetup unlisted;
  unlisted.listIds = false;
  auto a = bus.Attach(onPort);
  auto b = bus.Attach(unlisted);
  std::vector<platform::HidInterfaceInfo> listed = bus.Enumerate();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].location, "1-2.3");
  EXPECT_EQ(listed[0].ids, (platform::HidAttributes{0x3F1D, 0x0C2B}));
  EXPECT_FALSE(listed[1].location.empty());
  EXPECT_NE(listed[1].location, listed[0].location);
  EXPECT_EQ(listed[1].ids, std::nullopt);

  a->Remove();
  auto back = bus.Attach(onPort);
  listed = bus.Enumerate();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[1].path, a->path());
  EXPECT_EQ(listed[1].location, "1-2.3");
}

}  // namespace
}  // namespace qx::sim
