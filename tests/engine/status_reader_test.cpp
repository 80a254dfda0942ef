// The status reader against a silent simulated hub whose reports the test plays, on the headless
// dialog: one row per outcome of a read, checking the dialog's changes in order, the commands
// the reader sends on its own handle, the events it posts and how it ends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/reports.hpp"
#include "support/engine_harness.hpp"

namespace qx::engine {
namespace {

using test::PanelChange;
using namespace qx::device;

enum class Input { Report, RemoveDevice, OtherReadError, EmptySlot };

struct ReaderCase {
  const char* name;
  StatusView shown;
  bool updateEnabled;
  bool requested;
  Input input;
  sim::InputBytes report = {};
  std::vector<PanelChange> changes = {};
  std::vector<uint8_t> commands = {};  // opcodes sent on hStatusDev
  std::vector<uint32_t> events = {};
  bool ends;
  bool writerReleased = false;
  bool requestedAfter = false;
  bool slotsEmptied = false;
};

sim::InputBytes R(uint8_t code, uint8_t value, uint8_t value2 = 0) {
  return sim::SimHub::MakeReport(code, value, value2);
}

PanelChange Hide(StatusView view) { return PanelChange::Hide(view); }
PanelChange Show(StatusView view) { return PanelChange::Show(view); }
const PanelChange kProgress0 = PanelChange::Progress(0);
const PanelChange kEnable = PanelChange::Enable(true);
const PanelChange kNoVersion = PanelChange::Version(u"V00.00");

const ReaderCase kCases[] = {
    {.name = "VersionReportSetsTheText",
     .shown = StatusView::Connecting,
     .updateEnabled = true,
     .requested = false,
     .input = Input::Report,
     .report = R(RSP_VERSION, 0x05, 0x3C),
     .changes = {PanelChange::Version(u"V05.3C")},
     .ends = false},
    {.name = "NormalModeGreetsTheDevice",
     .shown = StatusView::Detecting,
     .updateEnabled = false,
     .requested = false,
     .input = Input::Report,
     .report = R(RSP_MODE, MODE_NORMAL),
     .changes = {Hide(StatusView::Detecting), Show(StatusView::Connecting), kProgress0, kEnable},
     .commands = {OP_AUX, OP_GET_VERSION},
     .ends = false},
    // A normal-mode report that comes after an Update click (the answer to a mode query sent
    // before the enter-programming command) leaves Update taken back: enabled, it would keep the
    // programming-mode report that follows from releasing the writer.
    {.name = "NormalModeWhileARequestWaitsLeavesUpdateTakenBack",
     .shown = StatusView::Connecting,
     .updateEnabled = false,
     .requested = true,
     .input = Input::Report,
     .report = R(RSP_MODE, MODE_NORMAL),
     .changes = {kProgress0},
     .commands = {OP_AUX, OP_GET_VERSION},
     .ends = false,
     .requestedAfter = true},
    {.name = "NormalModeWithTheOtherModeCode",
     .shown = StatusView::Detecting,
     .updateEnabled = false,
     .requested = false,
     .input = Input::Report,
     .report = R(RSP_MODE_ALT, MODE_NORMAL),
     .changes = {Hide(StatusView::Detecting), Show(StatusView::Connecting), kProgress0, kEnable},
     .commands = {OP_AUX, OP_GET_VERSION},
     .ends = false},
    {.name = "NormalModeWhileSuccessOnlyEnablesUpdate",
     .shown = StatusView::Success,
     .updateEnabled = false,
     .requested = false,
     .input = Input::Report,
     .report = R(RSP_MODE, MODE_NORMAL),
     .changes = {kEnable},
     .ends = false},
    {.name = "ProgrammingModeReleasesARequestedUpdate",
     .shown = StatusView::Connecting,
     .updateEnabled = false,
     .requested = true,
     .input = Input::Report,
     .report = R(RSP_MODE, MODE_PROGRAMMING),
     .changes = {Hide(StatusView::Connecting), Show(StatusView::ProgMode)},
     .ends = true,
     .writerReleased = true},
    {.name = "ProgrammingModeWithUpdateEnabledKeepsTheRequestPending",
     .shown = StatusView::Connecting,
     .updateEnabled = true,
     .requested = true,
     .input = Input::Report,
     .report = R(RSP_MODE_ALT, MODE_PROGRAMMING),
     .changes = {Hide(StatusView::Connecting), Show(StatusView::ProgMode), kProgress0},
     .ends = true,
     .requestedAfter = true},
    {.name = "ProgrammingModeWithoutRequestOffersUpdate",
     .shown = StatusView::Connecting,
     .updateEnabled = false,
     .requested = false,
     .input = Input::Report,
     .report = R(RSP_MODE, MODE_PROGRAMMING),
     .changes = {Hide(StatusView::Connecting), Show(StatusView::ProgMode), kProgress0, kEnable},
     .ends = true},
    {.name = "ProgrammingModeWhileFailedRefreshes",
     .shown = StatusView::Failed,
     .updateEnabled = false,
     .requested = true,
     .input = Input::Report,
     .report = R(RSP_MODE, MODE_PROGRAMMING),
     .changes = {kProgress0, kEnable},
     .events = {EVT_REFRESH},
     .ends = true},
    {.name = "ModeByteTwoIsIgnored",
     .shown = StatusView::Connecting,
     .updateEnabled = false,
     .requested = false,
     .input = Input::Report,
     .report = R(RSP_MODE, 2),
     .ends = false},
    {.name = "ModeByteTwoWithTheOtherCodeIsIgnored",
     .shown = StatusView::Connecting,
     .updateEnabled = false,
     .requested = false,
     .input = Input::Report,
     .report = R(RSP_MODE_ALT, 2),
     .ends = false},
    {.name = "ResultReportIsIgnored",
     .shown = StatusView::Connecting,
     .updateEnabled = false,
     .requested = false,
     .input = Input::Report,
     .report = R(RSP_RESULT, 1),
     .ends = false},
    {.name = "UnknownCodeIsIgnored",
     .shown = StatusView::Connecting,
     .updateEnabled = false,
     .requested = false,
     .input = Input::Report,
     .report = R(0x77, 1),
     .ends = false},
    {.name = "RemovalWhileConnectingEnds",
     .shown = StatusView::Connecting,
     .updateEnabled = true,
     .requested = false,
     .input = Input::RemoveDevice,
     .changes = {Hide(StatusView::Connecting), Show(StatusView::Detecting), kNoVersion},
     .events = {EVT_REFRESH},
     .ends = true,
     .slotsEmptied = true},
    {.name = "RemovalWhileProgModeEndsQuietly",
     .shown = StatusView::ProgMode,
     .updateEnabled = true,
     .requested = false,
     .input = Input::RemoveDevice,
     .events = {EVT_REFRESH},
     .ends = true,
     .slotsEmptied = true},
    {.name = "OtherErrorWhileConnectingShowsDetectingAndReadsOn",
     .shown = StatusView::Connecting,
     .updateEnabled = true,
     .requested = false,
     .input = Input::OtherReadError,
     .changes = {Hide(StatusView::Connecting), Show(StatusView::Detecting), kNoVersion},
     .ends = false},
    {.name = "OtherErrorWhileSuccessShowsDetecting",
     .shown = StatusView::Success,
     .updateEnabled = true,
     .requested = false,
     .input = Input::OtherReadError,
     .changes = {Hide(StatusView::Success), Show(StatusView::Detecting), kNoVersion},
     .ends = false},
    {.name = "OtherErrorWhileFailedChangesNothing",
     .shown = StatusView::Failed,
     .updateEnabled = true,
     .requested = false,
     .input = Input::OtherReadError,
     .ends = false},
    {.name = "OtherErrorWhileNothingShownChangesNothing",
     .shown = StatusView::None,
     .updateEnabled = true,
     .requested = false,
     .input = Input::OtherReadError,
     .ends = false},
    {.name = "EmptySlotShowsDetecting",
     .shown = StatusView::None,
     .updateEnabled = true,
     .requested = false,
     .input = Input::EmptySlot,
     .changes = {Show(StatusView::Detecting), kNoVersion},
     .events = {EVT_REFRESH},
     .ends = true,
     .slotsEmptied = true},
    {.name = "EmptySlotWhileFailedKeepsFailed",
     .shown = StatusView::Failed,
     .updateEnabled = true,
     .requested = true,
     .input = Input::EmptySlot,
     .events = {EVT_REFRESH},
     .ends = true,
     .requestedAfter = true,
     .slotsEmptied = true},
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class StatusReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(StatusReaderTest, ActsOnEachKindOfRead) {
  const ReaderCase& c = GetParam();
  test::WorkerBench bench;
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  auto& ctx = bench.ctx;
  auto& panel = bench.engine->panel;

  const platform::HidHandle statusHandle = bench.Open();
  const platform::HidHandle commandHandle = bench.Open();
  ASSERT_TRUE(statusHandle && commandHandle);
  if (c.input != Input::EmptySlot) ctx.hStatusDev = statusHandle;
  ctx.hCommandDev = commandHandle;
  bench.OnUi([&] {
    if (c.shown != StatusView::None) panel.ShowOnly(c.shown);
    panel.EnableUpdate(c.updateEnabled);
    panel.SetProgress(37);
    panel.SetVersionText(u"V09.9");
  });
  ctx.bUpdateRequested = c.requested;

  const auto endpoint = bench.hub.Endpoint();
  const size_t changeMark = bench.dialog->ChangeCount();
  bench.Run(StatusReaderProc, ctx.evStatusStart);

  const sim::HandleId statusId = sim::IdOf(statusHandle);
  if (c.input != Input::EmptySlot) {
    ASSERT_TRUE(bench.dialog->WaitUntil([&] { return endpoint->PendingReadCount() == 1; }));
  }
  switch (c.input) {
    case Input::Report:
      bench.hub.Inject(c.report);
      break;
    case Input::RemoveDevice:
      bench.hub.Remove();
      break;
    case Input::OtherReadError:
      endpoint->FailNextRead(platform::HidStatus::Other);
      break;
    case Input::EmptySlot:
      break;
  }

  if (c.ends) {
    ASSERT_TRUE(bench.WaitWorkerDone());
    ASSERT_TRUE(bench.dialog->WaitIdle());  // its last post handled
  } else {
    // Back in its next read on the same handle, the report or failure consumed.
    ASSERT_TRUE(bench.dialog->WaitUntil([&] {
      return endpoint->QueuedInputCount(statusId) == 0 && endpoint->PendingReadCount() == 1;
    }));
    EXPECT_FALSE(bench.WorkerDone());
  }

  EXPECT_EQ(bench.PanelChanges(changeMark), c.changes) << bench.dialog->DescribeChanges(changeMark);
  std::vector<uint8_t> sent;
  for (const sim::HubReceived& r : bench.hub.Record().received) {
    if (r.handle == statusId) sent.push_back(r.opcode());
    EXPECT_NE(r.handle, sim::IdOf(commandHandle)) << "the reader never writes on hCommandDev";
  }
  EXPECT_EQ(sent, c.commands);
  EXPECT_EQ(bench.PostedEvents(), c.events);
  EXPECT_EQ(ctx.bStatusEnded.load(), c.ends ? 1 : 0);
  EXPECT_EQ(ctx.evWriterGo.IsSet(), c.writerReleased);
  if (c.ends) {
    EXPECT_EQ(ctx.bUpdateRequested.load(), c.requestedAfter ? 1 : 0);
  }
  if (c.ends && !c.slotsEmptied) {
    EXPECT_EQ(ctx.hStatusDev.load(), statusHandle) << "a programming-mode end keeps the handles";
    EXPECT_EQ(ctx.hCommandDev.load(), commandHandle);
  }
  if (c.slotsEmptied) {
    EXPECT_FALSE(ctx.hStatusDev.load());
    EXPECT_FALSE(ctx.hCommandDev.load());
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, StatusReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Each normal-mode report while Success is not shown asks for the version again.
TEST(StatusReader, AsksForTheVersionOnEveryNormalModeReport) {
  test::WorkerBench bench;
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  bench.ctx.hStatusDev = bench.Open();
  bench.Run(StatusReaderProc, bench.ctx.evStatusStart);
  bench.hub.Inject(R(RSP_MODE, MODE_NORMAL));
  bench.hub.Inject(R(RSP_MODE, MODE_NORMAL));
  ASSERT_TRUE(
      bench.hub.WaitUntil([](const sim::HubRecord& r) { return r.Count(OP_GET_VERSION) == 2; },
                          std::chrono::seconds(10)));
  EXPECT_EQ(bench.hub.Record().Count(OP_AUX), 2u);
  EXPECT_EQ(bench.Shown(), StatusView::Connecting);
}

// The end sequence forgets its handles but closes nothing under a pending read: once the last
// holder lets go, the bus has no handle left open.
TEST(StatusReader, ForgottenHandlesCloseOnceNobodyHoldsThem) {
  test::WorkerBench bench;
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  bench.ctx.hStatusDev = bench.Open();
  bench.ctx.hCommandDev = bench.Open();
  EXPECT_EQ(bench.bus->OpenHandleCount(), 2u);
  bench.Run(StatusReaderProc, bench.ctx.evStatusStart);
  ASSERT_TRUE(
      bench.dialog->WaitUntil([&] { return bench.hub.Endpoint()->PendingReadCount() == 1; }));
  bench.hub.Remove();
  ASSERT_TRUE(bench.WaitWorkerDone());
  EXPECT_EQ(bench.bus->OpenHandleCount(), 0u);
}

// A reader that ends forgets the handle it read and no other. The dispatcher may have filled
// the slot for the next reader meanwhile (an event from another worker as the hub came back):
// the reports queued on that handle are the next reader's, among them the version report that
// the reader after Success shows. Forgetting it left Success shown without the version.
enum class EndCause { SlotEmptied, DeviceGone };

class ReaderEndTest : public ::testing::TestWithParam<EndCause> {};

TEST_P(ReaderEndTest, KeepsTheHandleOpenedForTheNextReader) {
  test::WorkerBench bench;
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  auto& ctx = bench.ctx;
  const platform::HidHandle reading = bench.Open();
  ASSERT_TRUE(reading);
  ctx.hStatusDev = reading;
  bench.OnUi([&] { bench.engine->panel.ShowOnly(StatusView::Connecting); });

  // On the UI thread, as the ending reader shows Detecting: a finishing worker forgets the slots
  // and the dispatcher opens the hub again for the next workers, after it came back if it had
  // gone.
  platform::HidHandle next;
  bench.SetPanelObserver([&](const PanelChange& change) {
    if (change != PanelChange::Show(StatusView::Detecting) || next) return;
    if (!bench.hub.IsAttached()) bench.hub.Reattach(false);
    next = bench.Open();
    ctx.hStatusDev.store(next);
  });

  bench.Run(StatusReaderProc, ctx.evStatusStart);
  ASSERT_TRUE(
      bench.dialog->WaitUntil([&] { return bench.hub.Endpoint()->PendingReadCount() == 1; }));
  if (GetParam() == EndCause::SlotEmptied) {
    // Emptied under the read, which a report then ends: the reader finds the slot empty.
    ctx.hStatusDev.store(nullptr);
    bench.hub.Inject(R(0x7E, 0));
  } else {
    bench.hub.Remove();
  }
  ASSERT_TRUE(bench.WaitWorkerDone());
  bench.dialog->SetChangeObserver({});

  ASSERT_TRUE(next) << "the reader never showed Detecting";
  EXPECT_EQ(ctx.hStatusDev.load(), next) << "the reader forgot the next reader's handle";
  EXPECT_EQ(ctx.bStatusEnded.load(), 1);
  ASSERT_TRUE(bench.WaitForEvents(1));
  EXPECT_EQ(bench.PostedEvents(), std::vector<uint32_t>{EVT_REFRESH});
}

INSTANTIATE_TEST_SUITE_P(Ends, ReaderEndTest,
                         ::testing::Values(EndCause::SlotEmptied, EndCause::DeviceGone),
                         [](const auto& param) {
                           return param.param == EndCause::SlotEmptied ? "SlotEmptied"
                                                                       : "DeviceGone";
                         });

}  // namespace
}  // namespace qx::engine
