#include "sim/sim_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "device/discovery.hpp"
#include "device/reports.hpp"
#include "platform/system/thread.hpp"
#include "support/hub_checks.hpp"
#include "support/scripted_device.hpp"
#include "support/wait.hpp"

namespace qx::sim {
namespace {

using namespace std::chrono_literals;
using device::BlockReport;
using device::CommandReport;
using platform::HID_WAIT_FOREVER;
using platform::HidHandle;
using platform::HidStatus;

constexpr auto kBound = test::kGenerousBound;

// The hub's reports spelt out byte by byte, independent of SimHub::MakeReport.
constexpr InputBytes Rsp(uint8_t code, uint8_t value, uint8_t value2 = 0) {
  return {0x00, 0x4F, 0x41, 0x33, code, 0x00, value2, value};
}

std::vector<uint8_t> Image(std::size_t size) {
  std::vector<uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + 3) % 253 + 1);
  return image;
}

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub.Attach(bus);
    handle = Open();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override { LetHubThreadGo(); }

  // Holds the hub's thread (its delayed reports, its returns to the bus, scheduled actions)
  // until LetHubThreadGo: whatever comes due meanwhile waits, however slowly the test runs.
  void HoldHubThread() {
    hub.Schedule(0ms, [this] {
      holding_.Set();
      EXPECT_TRUE(letGo_.WaitFor(kBound)) << "the hub's thread was never let go";
    });
    ASSERT_TRUE(holding_.WaitFor(kBound));
  }
  void LetHubThreadGo() { letGo_.Set(); }

  HidHandle Open() { return test::OpenTargetDevice(*bus); }

  HidStatus Command(uint8_t op, uint8_t p1 = 0, uint8_t p2 = 0, HidHandle on = nullptr) {
    return (on ? on : handle)->Write(CommandReport(op, p1, p2).span());
  }

  // Writes the whole image the way the block writer does. False at the first failed write.
  bool WriteImage(std::span<const uint8_t> image, std::optional<uint32_t> skip = {}) {
    BlockReport report;
    report.Prepare();
    for (uint32_t k = 0; k < device::BlockCount(static_cast<uint32_t>(image.size())); ++k) {
      if (k == skip) continue;
      report.SetBlock(image, k);
      if (handle->Write(report.span()) != HidStatus::Ok) return false;
    }
    return true;
  }

  // Everything queued on `h` now, without blocking.
  std::vector<InputBytes> Drain(const HidHandle& h = nullptr) {
    const HidHandle& from = h ? h : handle;
    std::vector<InputBytes> reports;
    auto endpoint = hub.Endpoint();
    while (endpoint && endpoint->QueuedInputCount(IdOf(from)) > 0) {
      InputBytes in;
      EXPECT_EQ(from->Read(in, HID_WAIT_FOREVER), HidStatus::Ok);
      reports.push_back(in);
    }
    return reports;
  }

  // Before the hub: its thread may still wait on them while it is being destroyed.
  platform::AutoResetEvent holding_;
  platform::AutoResetEvent letGo_;
  std::shared_ptr<SimBus> bus = std::make_shared<SimBus>();
  SimHub hub;
  HidHandle handle;
};

// Answers arrive on every open handle before the Write that asked returns.
TEST_F(HubTest, AnswersEachCommand) {
  HidHandle other = Open();
  struct Case {
    const char* what;
    uint8_t op, p1, p2;
    std::vector<InputBytes> answer;
  };
  const Case cases[] = {
      {"mode query", 0x0D, 0, 0, {Rsp(0x8C, 1)}},
      {"version query", 0x08, 0, 0, {Rsp(0x88, 0x01, 0x10)}},
      {"auxiliary command", 0x14, 0, 0, {}},
      {"result query in normal mode", 0x0E, 1, 3, {}},
      {"result query with other parameters", 0x0E, 0, 0, {}},
      {"unknown opcode", 0x33, 0, 0, {}},
      {"set mode with a bad mode", 0x0B, 1, 2, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Command(c.op, c.p1, c.p2), HidStatus::Ok) << c.what;
    EXPECT_EQ(Drain(), c.answer) << c.what;
    EXPECT_EQ(Drain(other), c.answer) << c.what << " (second handle)";
  }
  const HubRecord record = hub.Record();
  ASSERT_EQ(record.received.size(), std::size(cases));
  EXPECT_EQ(record.received[1].opcode(), 0x08);
  EXPECT_EQ(record.received[1].handle, IdOf(handle));
  EXPECT_EQ(record.Count(0x0E), 2u);
  EXPECT_EQ(hub.Mode(), 1);
}

TEST_F(HubTest, ProgrammingCycleStoresTheImageAndReportsTheNewVersion) {
  const std::vector<uint8_t> image = Image(29121);
  hub.SetExpectedImage(image);
  hub.SetVersion({0x01, 0x10});
  hub.SetNewVersion({0x02, 0x3C});

  ASSERT_EQ(Command(0x0B, 1, 0), HidStatus::Ok);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x8C, 0)})) << "entering announces programming mode";
  ASSERT_TRUE(WriteImage(image));
  EXPECT_TRUE(Drain().empty()) << "blocks are not answered";
  Command(0x0E, 1, 3);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x90, 1)}));

  const std::vector<uint8_t> flash = hub.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x3000));
  EXPECT_TRUE(std::all_of(flash.begin() + 0x3000 + 29121, flash.end(),
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(
      std::all_of(flash.begin(), flash.begin() + 0x3000, [](uint8_t b) { return b == 0xFF; }));

  Command(0x0B, 1, 1);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x8C, 1)})) << "leaving announces normal mode";
  Command(0x08);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x88, 0x02, 0x3C)}));
  const HubRecord record = hub.Record();
  EXPECT_EQ(record.blocksStored, 911u);
  EXPECT_EQ(record.programmingsCompleted, 1u);
  EXPECT_EQ(record.mode, 1);
}

TEST_F(HubTest, AnIncompleteImageFailsAndKeepsTheOldVersion) {
  const std::vector<uint8_t> image = Image(1000);
  hub.SetExpectedImage(image);
  Command(0x0B, 1, 0);
  ASSERT_TRUE(WriteImage(image, /*skip=*/17));
  Drain();
  Command(0x0E, 1, 3);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x90, 0)}));
  Command(0x0B, 1, 1);
  Command(0x08);
  EXPECT_EQ(Drain().back(), Rsp(0x88, 0x01, 0x10));
}

TEST_F(HubTest, EnteringProgrammingErasesAndBlocksInNormalModeAreIgnored) {
  const std::vector<uint8_t> image = Image(64);
  hub.SetExpectedImage(image);
  ASSERT_TRUE(WriteImage(image)) << "a block in normal mode is taken without error";
  EXPECT_FALSE(hub.FlashHoldsExpectedImage());
  Command(0x0B, 1, 0);
  WriteImage(image);
  EXPECT_TRUE(hub.FlashHoldsExpectedImage());
  Command(0x0B, 1, 1);
  Command(0x0B, 1, 0);
  EXPECT_FALSE(hub.FlashHoldsExpectedImage()) << "a new programming starts from erased flash";
  Drain();
  Command(0x0E, 1, 3);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x90, 0)}));
}

TEST_F(HubTest, ModeCodeAndRepeatedModeRequests) {
  hub.SetModeReportCode(0x8D);
  Command(0x0D);
  Command(0x0B, 1, 1);  // already in normal mode: only announced
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x8D, 1), Rsp(0x8D, 1)}));
  EXPECT_TRUE(hub.IsAttached());
}

TEST_F(HubTest, BlockWriteFailsAsOftenAsAsked) {
  const std::vector<uint8_t> image = Image(256);
  hub.SetExpectedImage(image);
  hub.FailBlockWrite(3, 2);
  Command(0x0B, 1, 0);
  BlockReport report;
  report.Prepare();
  report.SetBlock(image, 3);
  for (bool expectOk : {false, false, true, true}) {
    const HidStatus result = handle->Write(report.span());
    EXPECT_EQ(result == HidStatus::Ok, expectOk);
    if (result != HidStatus::Ok) {
      EXPECT_EQ(result, HidStatus::Other);
    }
  }
  const HubRecord record = hub.Record();
  EXPECT_EQ(record.blocksStored, 2u);
  ASSERT_EQ(record.received.size(), 5u);
  EXPECT_FALSE(record.received[1].ok);
  EXPECT_TRUE(record.received[3].ok);
}

// At each chosen step the hub vanishes before acting: the write fails, a pending read fails,
// and after the set time it is back under the same path in the state it left.
TEST_F(HubTest, RemovalAtEachStep) {
  const std::vector<uint8_t> image = Image(96);
  hub.SetExpectedImage(image);
  struct Case {
    HubStep step;
    uint8_t modeBefore;
    OutputBytes report;
  };
  BlockReport block;
  block.Prepare();
  block.SetBlock(image, 2);
  const Case cases[] = {
      {HubStep::ModeQuery, 1, CommandReport(0x0D, 0, 0).bytes},
      {HubStep::VersionQuery, 1, CommandReport(0x08, 0, 0).bytes},
      {HubStep::EnterProgramming, 1, CommandReport(0x0B, 1, 0).bytes},
      {HubStep::LeaveProgramming, 0, CommandReport(0x0B, 1, 1).bytes},
      {HubStep::Block, 0, block.bytes},
      {HubStep::ResultQuery, 0, CommandReport(0x0E, 1, 3).bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    hub.SetMode(c.modeBefore);
    hub.RemoveAt(c.step, 2, 20ms);
    const std::string path = hub.Path();
    auto pending = std::async(std::launch::async, [h = handle] {
      InputBytes in;
      return h->Read(in, HID_WAIT_FOREVER);
    });
    QX_WAIT_UNTIL(hub.Endpoint()->PendingReadCount() == 1);

    HoldHubThread();  // no return to the bus before the test has seen it gone
    EXPECT_EQ(handle->Write(c.report), HidStatus::Gone);
    EXPECT_FALSE(hub.IsAttached());
    EXPECT_EQ(pending.get(), HidStatus::Gone);
    LetHubThreadGo();
    EXPECT_EQ(hub.Mode(), c.modeBefore) << "nothing was acted on";
    EXPECT_EQ(hub.Record().blocksStored, 0u);

    ASSERT_TRUE(hub.WaitAttached(true, kBound));
    EXPECT_EQ(hub.Path(), path);
    handle = Open();
    ASSERT_NE(handle, nullptr);
    Command(0x0D);
    EXPECT_EQ(Drain(), (std::vector{Rsp(0x8C, c.modeBefore)}));
  }
}

TEST_F(HubTest, RemovalWhenTheVersionIsAskedAfterProgramming) {
  hub.RemoveAt(HubStep::VersionAfterProgramming);
  Command(0x08);  // before any programming: answered
  EXPECT_EQ(Drain().size(), 1u);
  Command(0x0B, 1, 0);
  Command(0x0B, 1, 1);
  Drain();
  EXPECT_EQ(Command(0x08), HidStatus::Gone);
  EXPECT_FALSE(hub.IsAttached());
  // Without a return time it stays away until plugged in again.
  hub.Reattach();
  handle = Open();
  Command(0x08);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x88, 0x01, 0x10)}));
}

// A hub that re-enumerates on a mode change: gone at once, back after the set time in the new
// mode, under a new path, without announcing itself.
TEST_F(HubTest, ModeChangeThatLeavesTheBus) {
  hub.SetModeChange(ModeChange::LeaveBus(30ms, /*newPath=*/true), ModeChange::LeaveBus(0ms));
  const std::string before = hub.Path();
  HoldHubThread();  // no return to the bus before the test has seen it gone
  EXPECT_EQ(Command(0x0B, 1, 0), HidStatus::Ok);
  EXPECT_FALSE(hub.IsAttached());
  InputBytes in;
  EXPECT_EQ(handle->Read(in, HID_WAIT_FOREVER), HidStatus::Gone);
  LetHubThreadGo();
  ASSERT_TRUE(hub.WaitAttached(true, kBound));
  EXPECT_NE(hub.Path(), before);
  handle = Open();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(Drain().empty());
  Command(0x0D);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x8C, 0)}));

  const std::string programmingPath = hub.Path();
  Command(0x0B, 1, 1);
  ASSERT_TRUE(
      hub.WaitUntil([](const HubRecord& r) { return r.attached && r.attachments == 3; }, kBound));
  EXPECT_EQ(hub.Path(), programmingPath);
  EXPECT_EQ(hub.Mode(), 1);
}

TEST_F(HubTest, DelayedReportsComeInOrderAfterTheDelay) {
  hub.SetMode(0);
  hub.SetReportDelay(40ms);
  const auto start = std::chrono::steady_clock::now();
  Command(0x0D);
  Command(0x08);
  Command(0x0E, 1, 3);
  ASSERT_TRUE(hub.WaitUntil([](const HubRecord& r) { return r.sent.size() == 3; }, kBound));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x8C, 0), Rsp(0x88, 0x01, 0x10), Rsp(0x90, 0)}));
}

TEST_F(HubTest, NoiseBeforeEveryAnswerAndSilence) {
  hub.SetNoiseBeforeAnswers(0x77);
  Command(0x08);
  Command(0x14);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x77, 1), Rsp(0x88, 0x01, 0x10)}));

  hub.SetSilent(true);
  Command(0x0D);
  Command(0x08);
  Command(0x0E, 1, 3);
  Command(0x0B, 1, 0);
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(hub.Mode(), 0) << "a silent hub still acts";
  // A test can still make it speak.
  hub.Inject(Rsp(0x8C, 0));
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x8C, 0)}));
}

TEST_F(HubTest, RefusedAcrossPlugInsUntilLetGo) {
  const auto reason = [this] { return device::FindTargetDevice(*bus).refused; };
  handle.reset();
  hub.SetHeldExclusively(true);
  EXPECT_EQ(reason(), HidStatus::InUse);
  hub.Remove();
  hub.Reattach();
  EXPECT_EQ(reason(), HidStatus::InUse);
  hub.SetHeldExclusively(false);
  hub.SetAccessDenied(true);
  EXPECT_EQ(reason(), HidStatus::AccessDenied);
  hub.Remove();
  hub.Reattach(/*newPath=*/true);
  EXPECT_EQ(Open(), nullptr);
  hub.SetAccessDenied(false);
  EXPECT_NE(Open(), nullptr);
}

// The hub stays on its port: every plug-in, under whatever path, lists the same location.
TEST_F(HubTest, KeepsItsLocationAcrossPlugIns) {
  const auto listed = [this] {
    const auto interfaces = bus->Enumerate();
    EXPECT_EQ(interfaces.size(), 1u);
    return interfaces.empty() ? platform::HidInterfaceInfo{} : interfaces[0];
  };
  const platform::HidInterfaceInfo first = listed();
  EXPECT_FALSE(first.location.empty());
  hub.Remove();
  hub.Reattach(/*newPath=*/true);
  const platform::HidInterfaceInfo second = listed();
  EXPECT_NE(second.path, first.path);
  EXPECT_EQ(second.location, first.location);
}

TEST_F(HubTest, PluggedInAgainOnlyNewHandlesWork) {
  hub.Remove();
  EXPECT_EQ(Command(0x0D), HidStatus::Gone);
  hub.Reattach();
  HidHandle old = handle;
  handle = Open();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Command(0x0D, 0, 0, old), HidStatus::Gone);
  Command(0x0D);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x8C, 1)}));
  const HubRecord record = hub.Record();
  EXPECT_EQ(record.attachments, 2u);
  EXPECT_EQ(record.received.back().attachment, 2u);
}

// Lost reports: counted from the call over everything the hub sends; and the next answers to one
// opcode, the announcement of a mode change for OP_SET_MODE.
TEST_F(HubTest, LosesTheReportsItIsToldTo) {
  hub.LoseReports(1, 2);
  Command(0x0D);  // goes out
  Command(0x08);  // lost
  Command(0x0D);  // lost
  Command(0x08);  // goes out
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x8C, 1), Rsp(0x88, 0x01, 0x10)}));
  EXPECT_EQ(hub.Record().sent.size(), 2u) << "a lost report was never sent";

  hub.LoseAnswerTo(0x0B, 1);
  hub.LoseAnswerTo(0x08, 2);
  Command(0x0B, 1, 0);  // enters programming mode without an announcement
  Command(0x08);
  Command(0x08);
  Command(0x0D);
  Command(0x08);
  Command(0x0B, 1, 1);
  EXPECT_EQ(hub.Mode(), 1);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x8C, 0), Rsp(0x88, 0x01, 0x10), Rsp(0x8C, 1)}));
}

TEST_F(HubTest, RemovalThatComesBackUnderANewPath) {
  const std::string before = hub.Path();
  hub.RemoveAt(HubStep::ModeQuery, 0, 10ms, /*newPath=*/true);
  EXPECT_EQ(Command(0x0D), HidStatus::Gone);
  ASSERT_TRUE(hub.WaitAttached(true, kBound));
  EXPECT_NE(hub.Path(), before);
}

// Scheduled actions run on the hub's thread and count as pending until done; ClearFaults
// disarms everything, scheduled actions included. The actions hold the hub's thread until the
// test lets them go, so that nothing here depends on how fast the test's own thread runs.
TEST_F(HubTest, ScheduledFaultsAndClearFaults) {
  platform::AutoResetEvent started;
  platform::AutoResetEvent goOn;
  std::promise<void> ran;
  hub.Schedule(10ms, [&] {
    started.Set();
    EXPECT_TRUE(goOn.WaitFor(kBound));
    hub.SetSilent(true);
    ran.set_value();
  });
  EXPECT_TRUE(hub.HasPendingActions()) << "waiting for its time";
  ASSERT_TRUE(started.WaitFor(kBound));
  EXPECT_TRUE(hub.HasPendingActions()) << "running";
  goOn.Set();
  ASSERT_EQ(ran.get_future().wait_for(kBound), std::future_status::ready);
  ASSERT_TRUE(test::WaitUntil([&] { return !hub.HasPendingActions(); }, "the action done"));
  Command(0x0D);
  EXPECT_TRUE(Drain().empty());

  // The action comes due while the hub's thread is held and the faults are cleared; let go, the
  // thread finds it disarmed.
  HoldHubThread();
  std::atomic<bool> late{false};
  hub.Schedule(0ms, [&] { late = true; });
  hub.FailBlockWrite(0, 3);
  hub.RemoveAt(HubStep::VersionQuery);
  hub.SetResultOverride(7);
  hub.SetNoiseBeforeAnswers(0x77);
  hub.SetHeldExclusively(true);
  hub.LoseReports(0, 5);
  hub.ClearFaults();
  LetHubThreadGo();
  EXPECT_NE(Open(), nullptr);
  Command(0x08);
  Command(0x0B, 1, 0);
  const auto image = Image(64);
  hub.SetExpectedImage(image);
  EXPECT_TRUE(WriteImage(image));
  Command(0x0E, 1, 3);
  EXPECT_EQ(Drain(), (std::vector{Rsp(0x88, 0x01, 0x10), Rsp(0x8C, 0), Rsp(0x90, 1)}));
  ASSERT_TRUE(test::WaitUntil([&] { return !hub.HasPendingActions(); }, "the action dropped"));
  EXPECT_FALSE(late);
}

// The hub's destructor stops its thread with work still scheduled and never leaves a reader
// hanging.
TEST(SimHubLifetime, DestructionStopsTheThreadAndFailsReaders) {
  auto bus = std::make_shared<SimBus>();
  auto hub = std::make_unique<SimHub>();
  hub->Attach(bus);
  hub->SetReportDelay(1h);
  hub->SetModeChange(ModeChange::LeaveBus(1h));
  HidHandle handle = test::OpenTargetDevice(*bus);
  ASSERT_NE(handle, nullptr);
  handle->Write(CommandReport(0x0D, 0, 0).span());
  auto pending = std::async(std::launch::async, [handle] {
    InputBytes in;
    return handle->Read(in, HID_WAIT_FOREVER);
  });
  QX_WAIT_UNTIL(hub->Endpoint()->PendingReadCount() == 1);
  auto destroyed = std::async(std::launch::async, [&hub] { hub.reset(); });
  ASSERT_EQ(destroyed.wait_for(kBound), std::future_status::ready) << "destructor hangs";
  ASSERT_EQ(pending.wait_for(kBound), std::future_status::ready) << "reader hangs";
  EXPECT_EQ(pending.get(), HidStatus::Gone);
  EXPECT_TRUE(bus->Enumerate().empty());
}

}  // namespace
}  // namespace qx::sim
