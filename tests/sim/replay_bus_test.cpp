// The replay bus: it answers reads with what the recorded hub sent, once the program has written
// what the recording wrote before, and tells where the program departs from the recording.
#include "sim/replay_bus.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace qx::sim {
namespace {

using platform::HidStatus;
using namespace std::chrono_literals;

// A hub that answers the mode query with normal mode, takes programming mode and one block.
const std::string kRecording =
    "qx-recording 1\n"
    "program QuibexUpdateAP 1.0.0.1\n"
    "0.000 interface sim:1 location=port-1 ids=3F1D:0C2B serial=QX1\n"
    "0.001 list sim:1@port-1=3F1D:0C2B\n"
    "0.002 open sim:1 Ok h1\n"
    "0.003 open sim:1 Ok h2\n"
    "0.010 write h1 Ok 414F41330D\n"
    "0.011 read h2 Ok 004F41338C000001\n"
    "0.012 write h2 Ok 414F413314\n"
    "0.020 write h1 Ok 414F41330B01\n"
    "0.021 read h2 Timeout\n"
    "0.022 read h2 Ok 004F41338C000000\n"
    "0.030 write h1 Ok 414F41330F203000AA\n"
    "0.040 end exit 0\n";

std::shared_ptr<ReplayBus> Replay(const std::string& text = kRecording) {
  std::string error;
  std::optional<device::Recording> recording = device::ParseRecording(text, error);
  EXPECT_TRUE(recording) << error;
  return std::make_shared<ReplayBus>(std::move(*recording));
}

std::array<uint8_t, 40> Command(std::initializer_list<uint8_t> head) {
  std::array<uint8_t, 40> bytes{};
  std::copy(head.begin(), head.end(), bytes.begin());
  return bytes;
}

const auto kGetMode = Command({0x41, 0x4F, 0x41, 0x33, 0x0D});
const auto kAux = Command({0x41, 0x4F, 0x41, 0x33, 0x14});
const auto kEnter = Command({0x41, 0x4F, 0x41, 0x33, 0x0B, 0x01});
const auto kBlock = Command({0x41, 0x4F, 0x41, 0x33, 0x0F, 0x20, 0x30, 0x00, 0xAA});

struct Pair {
  platform::HidHandle command, status;
};

Pair OpenBoth(ReplayBus& bus) {
  EXPECT_EQ(bus.Enumerate().size(), 1u);
  Pair pair{bus.Open("sim:1").handle, bus.Open("sim:1").handle};
  EXPECT_TRUE(pair.command && pair.status);
  return pair;
}

TEST(ReplayBus, PlaysTheRecordedHubWhileTheProgramKeepsToIt) {
  auto bus = Replay();
  EXPECT_EQ(bus->Describe("sim:1")->serial, "QX1");
  Pair h = OpenBoth(*bus);
  std::array<uint8_t, 8> report{};
  // A query's answer comes at its recorded time.
  EXPECT_EQ(h.command->Write(kGetMode), HidStatus::Ok);
  EXPECT_EQ(h.status->Read(report, 1s), HidStatus::Ok);
  EXPECT_EQ(report[4], 0x8C);
  EXPECT_EQ(report[7], 1);
  // Queries may come more often than recorded.
  EXPECT_EQ(h.command->Write(kGetMode), HidStatus::Ok);
  EXPECT_EQ(h.status->Write(kAux), HidStatus::Ok);
  // The hub's answer to a command does not come before the command.
  EXPECT_EQ(h.status->Read(report, 20ms), HidStatus::Timeout);
  auto pending = std::async(std::launch::async, [&] {
    std::array<uint8_t, 8> got{};
    const HidStatus status = h.status->Read(got, 10s);
    return std::make_pair(status, got);
  });
  EXPECT_EQ(h.command->Write(kEnter), HidStatus::Ok);
  const auto [status, got] = pending.get();
  // The recorded Timeout was the program's own bound: the next report is the hub's.
  EXPECT_EQ(status, HidStatus::Ok);
  EXPECT_EQ(got[7], 0);
  EXPECT_EQ(h.command->Write(kBlock), HidStatus::Ok);
  EXPECT_EQ(bus->Finish(), "");
  // Nothing more was recorded: a read after the end ends.
  EXPECT_EQ(h.status->Read(report, platform::HID_WAIT_FOREVER), HidStatus::Gone);
  EXPECT_EQ(bus->RecordedEnd(), "exit 0");
}

TEST(ReplayBus, ADepartureNamesTheRecordedLineWhatTheProgramDidAndTheLinesBefore) {
  const struct {
    const char* what;
    std::function<void(Pair&)> run;
    std::vector<std::string> expected;  // in the difference
  } cases[] = {
      {"a block with other bytes",
       [](Pair& h) {
         std::array<uint8_t, 8> report{};
         h.command->Write(kGetMode);
         h.status->Read(report, 1s);
         h.command->Write(kEnter);
         h.status->Read(report, 1s);
         auto other = kBlock;
         other[8] = 0xAB;
         h.command->Write(other);
       },
       {"at line 13:", "recorded: 0.030 write h1 Ok 414F41330F203000AA",
        "program:  write h1 414F41330F203000AB", "line 12: 0.022 read h2 Ok 004F41338C000000",
        "line 9: 0.012 write h2 Ok 414F413314"}},
      {"a command the recording never wrote on that handle",
       [](Pair& h) { h.status->Write(kEnter); },
       {"program:  write h2 414F41330B01 (the recording writes no more commands on h2"}},
      {"a query the recording never sent",
       [](Pair& h) {
         h.command->Write(Command({0x41, 0x4F, 0x41, 0x33, 0x08}));
       },
       {"at line 7:", "program:  write h1 414F413308"}},
      {"a command never made",
       [](Pair&) {},
       {"at line 10:", "recorded: 0.020 write h1 Ok 414F41330B01",
        "program:  no such write: the run ended"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bus = Replay();
    Pair h = OpenBoth(*bus);
    c.run(h);
    const std::string difference = bus->Finish();
    for (const std::string& part : c.expected) {
      EXPECT_NE(difference.find(part), std::string::npos) << difference;
    }
    // The replay stopped there: nothing more is answered.
    std::array<uint8_t, 8> report{};
    EXPECT_EQ(h.status->Read(report, 0ms), HidStatus::Gone);
    EXPECT_TRUE(bus->Enumerate().empty());
  }
}

TEST(ReplayBus, OpensFollowTheRecordingPerPath) {
  auto bus = Replay(
      "qx-recording 1\n"
      "0.0 list none\n"
      "0.1 open sim:1 Gone\n"
      "5.0 list sim:1=3F1D:0C2B\n"
      "5.1 open sim:1 AccessDenied reason=no%20rule\n"
      "5.2 open sim:1 Ok h1\n");
  // Not listed yet: as the bus would answer.
  EXPECT_TRUE(bus->Enumerate().empty());
  EXPECT_EQ(bus->Open("sim:1").status, HidStatus::Gone);
  EXPECT_EQ(bus->Open("sim:9").status, HidStatus::Gone);
  // Listed after the recorded 5 ms (a change of the list waits only for its time here).
  for (int i = 0; i < 1000 && bus->Enumerate().empty(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(bus->Enumerate().size(), 1u);
  const platform::HidOpenResult denied = bus->Open("sim:1");
  EXPECT_EQ(denied.status, HidStatus::AccessDenied);
  EXPECT_EQ(denied.reason, "no rule");
  EXPECT_TRUE(bus->Open("sim:1").handle);
  EXPECT_EQ(bus->Departure(), "");
  // One open more than recorded: a handle the hub says nothing on; a command there departs.
  platform::HidHandle extra = bus->Open("sim:1").handle;
  ASSERT_TRUE(extra);
  std::array<uint8_t, 8> report{};
  EXPECT_EQ(extra->Read(report, 10ms), HidStatus::Timeout);
  EXPECT_EQ(bus->Departure(), "");
  EXPECT_EQ(extra->Write(kEnter), HidStatus::Gone);
  EXPECT_NE(bus->Departure().find("program:  write an unrecorded handle 414F41330B01"),
            std::string::npos)
      << bus->Departure();
}

TEST(ReplayBus, LoadingRefusesAnotherFormatVersionWithTheReason) {
  const auto file = std::filesystem::path(testing::TempDir()) / "version-2.qxrec";
  std::ofstream(file) << "qx-recording 2\n0.0 list none\n";
  std::string error;
  EXPECT_FALSE(LoadReplay(file.string(), error));
  EXPECT_NE(error.find("format version 2, and this program reads version 1 only"),
            std::string::npos)
      << error;
  EXPECT_FALSE(LoadReplay((file.parent_path() / "missing.qxrec").string(), error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace qx::sim
