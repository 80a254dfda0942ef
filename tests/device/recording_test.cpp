// Hub recordings: what the tracing bus writes reads back as the events that happened, and a
// file that is not a recording of this format version is refused with the line and the reason.
#include "device/recording.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "device/trace_bus.hpp"
#include "sim/sim_bus.hpp"

namespace qx::device {
namespace {

using platform::HidStatus;

// Binary mode keeps the line endings as written, so the searches for "\n" below see the trace's
// own bytes. A file that cannot be opened gives an empty string instead of an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Recording, TheTraceReadsBackAsTheEventsThatHappened) {
  const auto file = std::filesystem::path(testing::TempDir()) / "trace-roundtrip.qxrec";
  auto bus = std::make_shared<sim::SimBus>();
  const sim::InputBytes answer{0, 0x4F, 0x41, 0x33, 0x8C, 0, 0, 1};
  sim::DeviceSetup setup;
  // Fields of an event line are separated by spaces and a percent sign starts an escape, so these
  // two values survive only if the trace escapes both characters.
  setup.location = "1-2 x";
  setup.serial = "QX 42%";
  auto device = bus->Attach(setup);
  std::string error;
  std::shared_ptr<HidTrace> trace = StartHidTrace(file.string(), "9.8.7.6", error);
  ASSERT_TRUE(trace) << error;
  {
    // The handle lives only in this block. Leaving it closes the handle before EndHidTrace runs,
    // which is why Close comes ahead of End in the list of kinds below.
    auto traced = MakeTracingBus(bus, trace);
    ASSERT_EQ(traced->Enumerate().size(), 1u);
    // A failed open is recorded as well, as the first of the two Open events. It uses up no handle
    // number: the open that succeeds next is still h1 in the text.
    EXPECT_EQ(traced->Open("sim:404").status, HidStatus::Gone);
    platform::HidHandle handle = traced->Open(device->path()).handle;
    ASSERT_TRUE(handle);
    // The 35 bytes not named here are zero. The trace leaves trailing zeros out and the parser
    // fills them in again, so the five bytes written come back as 40.
    sim::OutputBytes command{0x41, 0x4F, 0x41, 0x33, 0x0D};
    EXPECT_EQ(handle->Write(command), HidStatus::Ok);
    device->SendInput(answer);
    sim::InputBytes got{};
    EXPECT_EQ(handle->Read(got, std::chrono::milliseconds(1000)), HidStatus::Ok);
    // Nothing is queued any more, so a wait of zero ends at once and records a Read that carries a
    // status and no answer.
    EXPECT_EQ(handle->Read(got, std::chrono::milliseconds(0)), HidStatus::Timeout);
  }
  EndHidTrace(*trace, "exit 0");
  trace.reset();

  const std::string text = ReadFile(file);
  std::optional<Recording> recording = ParseRecording(text, error);
  ASSERT_TRUE(recording) << error << "\n" << text;
  EXPECT_EQ(recording->program, "QuibexUpdateAP 9.8.7.6");
  std::vector<RecordedKind> kinds;
  for (const RecordedEvent& e : recording->events) kinds.push_back(e.kind);
  using K = RecordedKind;
  // The checks below index into the events by this order, for example 4 for the write and 8 for
  // the end.
  EXPECT_EQ(kinds, (std::vector<K>{K::Interface, K::List, K::Open, K::Open, K::Write, K::Read,
                                   K::Read, K::Close, K::End}))
      << text;
  const auto& e = recording->events;
  // Values with spaces and percent signs come back whole.
  EXPECT_EQ(e[0].interface.details.serial, "QX 42%");
  EXPECT_EQ(e[1].listed.at(0).location, "1-2 x");
  EXPECT_EQ(e[2].status, HidStatus::Gone);
  EXPECT_EQ(e[4].bytes.size(), 40u);
  EXPECT_EQ(e[4].bytes[4], 0x0D);
  EXPECT_EQ(e[5].bytes, std::vector<uint8_t>(answer.begin(), answer.end()));
  EXPECT_EQ(e[6].status, HidStatus::Timeout);
  EXPECT_EQ(e[8].how, "exit 0");
  // A command is a few bytes to read, not 80 hex digits.
  EXPECT_NE(text.find("write h1 Ok 414F41330D\n"), std::string::npos) << text;
  // Two events may carry the same time, but none may be earlier than the one before it.
  for (std::size_t i = 1; i < e.size(); ++i) EXPECT_GE(e[i].us, e[i - 1].us);
}

TEST(Recording, RefusesWhatItCannotReadWithTheLineAndTheReason) {
  const std::string header = "qx-recording 1\nprogram QuibexUpdateAP 1.0\n";
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "an empty file"},
      {"QuibexUpdateAP 1.0 HID trace\n0.1 open x Ok h1\n", "line 1: not a hub recording"},
      {"# a comment\nqx-recording 2\n", "line 2: a recording of format version 2"},
      {"qx-recording x\n", "line 1: \"x\" is not a format version"},
      {header + "color blue\n", "line 3: \"color\" is no header line"},
      {header + "1.5 write h1 Ok 414F41330D\n1.2.3 close h1\n", "line 4:"},
      {header + "1 write h1 Ok " + std::string(82, '0') + "\n", "up to 40 bytes"},
      {header + "1 write h1 Ok 414F4G\n", "up to 40 bytes"},
      {header + "1 read h1 Ok 0011\n", "8 bytes"},
      {header + "1 read h1 Gone 0011223344556677\n", "carries no bytes"},
      {header + "1 open sim:1 Ok\n", "names its handle"},
      {header + "1 open sim:1 Gone h1\n", "names its handle"},
      {header + "1 write handle Ok 41\n", "needs a handle"},
      {header + "1 write h1 Fine 41\n", "needs an outcome"},
      {header + "1 list sim%4@x\n", "badly written"},
      {header + "1 interface sim:1 ids=3F1D0C2B\n", "VVVV:PPPP"},
      {header + "1 dance h1\n", "\"dance\" is no event"},
      {header + "1,5 close h1\n", "not a time"},
      {header + "1 end\n", "how the run ended"},
  };
  // Each reason is only a fragment that the message must contain. The 82 digits of the overlong
  // write make 41 bytes, one more than a report holds.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseRecording(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << "\ngave: " << error;
  }
}

TEST(Recording, ReadsTheDocumentedExample) {
  // The sample also mixes line endings, carries an unknown field (future=1) and writes to h1
  // without a successful open before it; none of these may make the parser refuse it.
  const std::string text =
      "qx-recording 1\r\n"
      "program QuibexUpdateAP 1.0.0.1\n"
      "system linux\n"
      "started 2026-12-18T10:48:06Z\n"
      "0.000 interface /dev/hidraw3 location=1-2 ids=3F1D:0C2B serial=QX0042 "
      "descriptor=0601FF future=1\n"
      "0.010 list /dev/hidraw3@1-2=3F1D:0C2B other@=0001:0002\n"
      "0.120 open /dev/hidraw3 InUse reason=held%20elsewhere\n"
      "0.150 write h1 Ok 00\n"
      "4210.5 end exit 0\n";
  std::string error;
  const std::optional<Recording> r = ParseRecording(text, error);
  ASSERT_TRUE(r) << error;
  // The program, system and started lines belong to the header and do not count as events.
  ASSERT_EQ(r->events.size(), 5u);
  EXPECT_EQ(r->system, "linux");
  EXPECT_EQ(r->events[0].interface.details.reportDescriptor, (std::vector<uint8_t>{6, 1, 0xFF}));
  EXPECT_EQ(r->events[1].listed.size(), 2u);
  // The second device has nothing between "@" and "=", so an empty location is accepted in a list.
  EXPECT_EQ(r->events[1].listed[1].ids, (platform::HidAttributes{1, 2}));
  EXPECT_EQ(r->events[2].reason, "held elsewhere");
  // A single written byte is enough: the rest of the 40 is filled with zeros.
  EXPECT_EQ(r->events[3].bytes, std::vector<uint8_t>(40, 0));
  // The text gives times in milliseconds and the event holds microseconds, so 4210.5 becomes
  // 4210500.
  EXPECT_EQ(r->events[4].us, 4210500);
}

}  // namespace
}  // namespace qx::device
