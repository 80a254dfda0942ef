// The UI thread's message handlers, run on the headless dialog's UI thread against the simulated
// bus. Device commands posted by the dispatcher are handed to OnDeviceCommand like the dialog
// does; engine events are handed over only where a test posts them itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "device/reports.hpp"
#include "res/resource_ids.hpp"
#include "support/engine_harness.hpp"

namespace qx::engine {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() { bench.client->routeDeviceCommands = true; }

  // Handles one engine event on the UI thread, then everything it posted.
  void Event(uint32_t code, uint32_t tag = PRIVATE_MSG_TAG) {
    bench.OnUi([&] { OnEngineEvent(*bench.engine, tag, code); });
    ASSERT_TRUE(bench.dialog->WaitIdle());
    ASSERT_TRUE(bench.dialog->WaitUntil([&] { return bench.ctx.commands.Idle(); }));
  }
  // Handles one device command on the UI thread and waits until the sender has sent it.
  void Command(uint32_t selector, uint32_t tag = PRIVATE_MSG_TAG) {
    bench.OnUi([&] { OnDeviceCommand(*bench.engine, tag, selector); });
    ASSERT_TRUE(bench.dialog->WaitUntil([&] { return bench.ctx.commands.Idle(); }));
  }

  void Show(StatusView view) {
    bench.OnUi([&] { bench.engine->panel.ShowOnly(view); });
  }
  void SetUpdate(bool enabled) {
    bench.OnUi([&] { bench.engine->panel.EnableUpdate(enabled); });
  }

  bool AllSlotsFilled() {
    UpdateContext& c = bench.ctx;
    return c.hCommandDev.load() && c.hStatusDev.load() && c.hFinishDev.load() &&
           c.hPresenceDev.load();
  }

  test::WorkerBench bench;
};

// A message that does not carry the tag is ignored whole: nothing is opened, posted or sent.
TEST_F(DispatcherTest, IgnoresMessagesWithoutTheTag) {
  bench.hub.Attach(bench.bus);
  bench.ctx.bStatusEnded = 1;
  const uint64_t enumerations = bench.bus->EnumerateCalls();
  Event(EVT_REFRESH, 98);
  Command(DEVCMD_GET_MODE, 100);
  EXPECT_EQ(bench.bus->EnumerateCalls(), enumerations);
  EXPECT_EQ(bench.bus->OpenHandleCount(), 0u);
  EXPECT_TRUE(bench.PostedCommands().empty());
  EXPECT_EQ(bench.ctx.bStatusEnded.load(), 1) << "no status reader started";
  EXPECT_TRUE(bench.hub.Record().received.empty());
}

// Any code with the tag refills the slots and sends the mode query, then the auxiliary command.
TEST_F(DispatcherTest, UnknownCodeStillRefillsSlotsAndSendsTheTwoCommands) {
  bench.hub.Attach(bench.bus);
  Event(1234);
  EXPECT_TRUE(AllSlotsFilled());
  EXPECT_EQ(bench.PostedCommands(), (std::vector<uint32_t>{DEVCMD_GET_MODE, DEVCMD_AUX}));
  std::vector<uint8_t> sent;
  for (const auto& r : bench.hub.Record().received) {
    sent.push_back(r.opcode());
    EXPECT_EQ(r.handle, sim::IdOf(bench.ctx.hCommandDev.load())) << "commands go on hCommandDev";
  }
  EXPECT_EQ(sent, (std::vector<uint8_t>{device::OP_GET_MODE, device::OP_AUX}));
}

// Without the device an event posts no command: there is nobody to send it to. On a bus that
// announces its changes it searches once, and not again until the bus changed; on one that does
// not, it searches once per empty slot.
TEST_F(DispatcherTest, WithoutTheDeviceAnEventSearchesOnlyWhenTheBusChangedAndPostsNothing) {
  sim::DeviceSetup other;
  other.vendorId = 0x1234;
  bench.bus->Attach(other);
  uint64_t enumerations = bench.bus->EnumerateCalls();
  const auto searches = [&] {
    const uint64_t now = bench.bus->EnumerateCalls();
    return now - std::exchange(enumerations, now);
  };
  Event(1234);
  EXPECT_EQ(searches(), 1u) << "the first empty slot searches, the others know the answer";
  Event(1234);
  EXPECT_EQ(searches(), 0u) << "nothing changed since";
  bench.bus->Attach(other);
  Event(1234);
  EXPECT_EQ(searches(), 1u) << "another device came";

  bench.bus->SetAnnouncing(false);
  Event(1234);
  EXPECT_EQ(searches(), 4u) << "without announcements every empty slot searches";
  Event(1234);
  EXPECT_EQ(searches(), 4u);
  EXPECT_TRUE(bench.PostedCommands().empty());
  EXPECT_EQ(bench.bus->OpenHandleCount(), 0u) << "the other devices' handles were closed";
}

TEST_F(DispatcherTest, DeviceCommandWithUnknownSelectorFillsTheSlotAndSendsNothing) {
  bench.hub.Attach(bench.bus);
  Command(1128);
  EXPECT_TRUE(bench.ctx.hCommandDev.load());
  EXPECT_TRUE(bench.hub.Record().received.empty());
}

// The UI thread only queues a command: a hub that takes its time over a write never holds up
// the dialog, and the commands reach it in the order they were posted.
TEST_F(DispatcherTest, DeviceCommandsGoOutInOrderWithoutHoldingUpTheUiThread) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::vector<uint8_t> sent;
  sim::DeviceSetup slow;
  slow.onWrite = [&](sim::HandleId, const sim::OutputBytes& bytes) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });  // the device takes no report until released
    sent.push_back(bytes[4]);
    return platform::HidStatus::Ok;
  };
  auto device = bench.bus->Attach(slow);
  bench.ctx.hCommandDev = bench.bus->Open(device->path()).handle;
  bench.ctx.bUpdateRequested = 1;  // the enter-programming command is a waiting request's
  bench.OnUi([&] {
    for (uint32_t selector : {DEVCMD_ENTER_PROG, DEVCMD_GET_MODE, DEVCMD_AUX, DEVCMD_GET_VERSION}) {
      OnDeviceCommand(*bench.engine, PRIVATE_MSG_TAG, selector);
    }
  });
  EXPECT_TRUE(bench.dialog->WaitIdle()) << "the UI thread waited on the device";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return bench.ctx.commands.Idle(); }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(sent, (std::vector<uint8_t>{device::OP_SET_MODE, device::OP_GET_MODE, device::OP_AUX,
                                        device::OP_GET_VERSION}));
}

TEST_F(DispatcherTest, DeviceCommandsSendTheirReports) {
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  bench.ctx.bUpdateRequested = 1;  // the enter-programming command is a waiting request's
  const struct {
    uint32_t selector;
    uint8_t opcode, param1, param2;
  } kCommands[] = {
      {DEVCMD_GET_MODE, device::OP_GET_MODE, 0, 0},
      {DEVCMD_AUX, device::OP_AUX, 0, 0},
      {DEVCMD_ENTER_PROG, device::OP_SET_MODE, 1, 0},
      {DEVCMD_GET_VERSION, device::OP_GET_VERSION, 0, 0},
  };
  for (const auto& c : kCommands) {
    bench.hub.ClearRecord();
    Command(c.selector);
    const auto received = bench.hub.Record().received;
    ASSERT_EQ(received.size(), 1u) << c.selector;
    EXPECT_EQ(received[0].bytes, device::CommandReport(c.opcode, c.param1, c.param2).bytes)
        << c.selector;
  }
}

// The enter-programming command of a request that a writer has taken already (the retry from
// Failed of a hub still in programming mode: the reader released the writer on the refresh's
// mode query) is not sent: after the pass it would put the updated hub back into programming
// mode and erase its flash. With the request still waiting it is sent.
TEST_F(DispatcherTest, AnEnterProgrammingCommandWhoseRequestWasTakenIsNotSent) {
  bench.hub.Attach(bench.bus);
  bench.hub.SetMode(device::MODE_NORMAL);
  bench.ctx.bUpdateRequested = 0;
  Command(DEVCMD_ENTER_PROG);
  EXPECT_EQ(bench.hub.Record().Count(device::OP_SET_MODE), 0u);
  EXPECT_EQ(bench.hub.Mode(), device::MODE_NORMAL);

  bench.ctx.bUpdateRequested = 1;
  Command(DEVCMD_ENTER_PROG);
  EXPECT_EQ(bench.hub.Record().Count(device::OP_SET_MODE), 1u);
  EXPECT_EQ(bench.hub.Mode(), device::MODE_PROGRAMMING);
}

// A handle that outlived its device (unplugged and plugged in again) is replaced and the command
// sent once more on the new one: nothing else would forget hCommandDev while Failed is shown.
TEST_F(DispatcherTest, DeviceCommandReopensAHandleWhoseDeviceIsGone) {
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  bench.ctx.hCommandDev = bench.Open();
  const platform::HidHandle stale = bench.ctx.hCommandDev.load();
  bench.hub.Remove();
  bench.hub.Reattach();
  bench.hub.ClearRecord();
  Command(DEVCMD_GET_MODE);
  const platform::HidHandle fresh = bench.ctx.hCommandDev.load();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, stale);
  const auto received = bench.hub.Record().received;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].opcode(), device::OP_GET_MODE);
  EXPECT_EQ(received[0].handle, sim::IdOf(fresh));
}

// The Update button after a refresh, by the view shown.
TEST_F(DispatcherTest, RefreshSetsTheUpdateButtonByTheShownView) {
  const struct {
    StatusView view;
    bool before;
    bool after;
  } kCases[] = {
      {StatusView::Connecting, true, false}, {StatusView::Detecting, true, false},
      {StatusView::None, true, false},       {StatusView::Invalid, true, false},
      {StatusView::Updating, true, false},   {StatusView::ProgMode, false, true},
      {StatusView::Success, false, false},   {StatusView::Success, true, true},
      {StatusView::Failed, false, false},    {StatusView::Failed, true, true},
  };
  for (const auto& c : kCases) {
    if (c.view == StatusView::None) {
      bench.OnUi([&] { bench.engine->panel.HideAll(); });
    } else {
      Show(c.view);
    }
    SetUpdate(c.before);
    Event(EVT_REFRESH);
    EXPECT_EQ(bench.engine->panel.IsUpdateEnabled(), c.after)
        << StatusViewName(c.view) << " with Update " << (c.before ? "enabled" : "disabled");
  }
}

// The presence monitor's refresh as the hub appears often comes just after the status reader
// heard normal mode and offered Update. Taking Update back until the answer to the refresh's own
// mode query flickered the button ("dimmed" to a screen reader) and lost a click in between. A
// reader that has lost the hub since (a failed read shows Detecting, and the monitor Connecting
// again once the hub answers it) offers nothing any more: the refresh takes Update back.
TEST_F(DispatcherTest, RefreshLeavesUpdateOfferedByAReaderThatHeardNormalMode) {
  const struct {
    const char* name;
    bool readFailsAfter;
    bool offered;
  } kCases[] = {{"heard normal mode", false, true}, {"a read failed since", true, false}};
  for (const auto& c : kCases) {
    test::WorkerBench local;
    local.client->routeDeviceCommands = true;
    local.hub.SetSilent(true);  // the test plays every report the reader hears
    local.hub.Attach(local.bus);
    local.ctx.hStatusDev = local.Open();
    const sim::HandleId statusId = sim::IdOf(local.ctx.hStatusDev.load());
    const auto endpoint = local.hub.Endpoint();
    const auto readerWaits = [&] {
      return local.dialog->WaitUntil([&] {
        return endpoint->QueuedInputCount(statusId) == 0 && endpoint->PendingReadCount() == 1;
      });
    };
    local.OnUi([&] { local.engine->panel.ShowOnly(StatusView::Connecting); });
    local.Run(StatusReaderProc, local.ctx.evStatusStart);
    ASSERT_TRUE(readerWaits()) << c.name;
    local.hub.Inject(sim::SimHub::MakeReport(device::RSP_MODE, device::MODE_NORMAL));
    ASSERT_TRUE(local.dialog->WaitUntil([&] { return local.engine->panel.IsUpdateEnabled(); }))
        << c.name;
    ASSERT_TRUE(readerWaits()) << c.name;
    if (c.readFailsAfter) {
      endpoint->FailNextRead(platform::HidStatus::Other);
      ASSERT_TRUE(local.dialog->WaitUntil([&] { return local.Shown() == StatusView::Detecting; }))
          << c.name;
      ASSERT_TRUE(readerWaits()) << c.name;
      local.OnUi(
          [&] { local.engine->panel.ReplaceShown(StatusView::Detecting, StatusView::Connecting); });
    }

    const size_t mark = local.dialog->ChangeCount();
    local.OnUi([&] { OnEngineEvent(*local.engine, PRIVATE_MSG_TAG, EVT_REFRESH); });
    ASSERT_TRUE(local.dialog->WaitIdle());
    ASSERT_TRUE(local.dialog->WaitUntil([&] { return local.ctx.commands.Idle(); }));
    EXPECT_EQ(local.engine->panel.IsUpdateEnabled(), c.offered) << c.name;
    const auto changes = local.PanelChanges(mark);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), test::PanelChange::Enable(false)),
              c.offered ? 0 : 1)
        << c.name << ": " << local.dialog->DescribeChanges(mark);
  }
}

// A refresh changes the button once at most: ProgMode offers Update, and an Update already
// offered there is not taken back and offered again on the way.
TEST_F(DispatcherTest, RefreshOnProgModeLeavesAnOfferedUpdateUntouched) {
  Show(StatusView::ProgMode);
  SetUpdate(true);
  const size_t mark = bench.dialog->ChangeCount();
  Event(EVT_REFRESH);
  EXPECT_TRUE(bench.engine->panel.IsUpdateEnabled());
  EXPECT_TRUE(bench.PanelChanges(mark).empty()) << bench.dialog->DescribeChanges(mark);
}

// No status reader while Failed is shown, nor while the device is in programming mode or being
// written (the reader ended on purpose there, and one reading alongside the update would take
// the device's reports for its own); the next refresh outside those starts one.
TEST_F(DispatcherTest, RefreshStartsAStatusReaderOnlyOutsideAnUpdate) {
  // A silent hub keeps a started reader in its first read, so the flag stays as it set it.
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  bench.ctx.bStatusEnded = 1;
  for (StatusView view : {StatusView::Failed, StatusView::ProgMode, StatusView::Updating}) {
    Show(view);
    Event(EVT_REFRESH);
    EXPECT_EQ(bench.ctx.bStatusEnded.load(), 1) << StatusViewName(view);
  }
  ASSERT_TRUE(bench.dialog->WaitIdle());
  EXPECT_EQ(bench.hub.Endpoint()->PendingReadCount(), 0u);

  Show(StatusView::Connecting);
  Event(EVT_REFRESH);
  EXPECT_EQ(bench.ctx.bStatusEnded.load(), 0);
  ASSERT_TRUE(
      bench.dialog->WaitUntil([&] { return bench.hub.Endpoint()->PendingReadCount() == 1; }));
}

// The second of two poller requests finds a poller running and only refills and sends.
TEST_F(DispatcherTest, TwoPollerRequestsInARowStartOnePoller) {
  bench.hub.SetSilent(true);
  bench.hub.Attach(bench.bus);
  bench.ctx.bFinishIdle = 1;
  Event(EVT_START_POLLER);
  Event(EVT_START_POLLER);
  EXPECT_EQ(bench.ctx.bFinishIdle.load(), 0);
  // Counted when started, on this thread; the queries the poller sends are no measure of it,
  // since it asks again after every ANSWER_INTERVAL of silence, as often as the test is slow.
  EXPECT_EQ(bench.engine->nLiveWorkers.load(), 1) << "one poller";
  const auto endpoint = bench.hub.Endpoint();
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return endpoint->PendingReadCount() == 1; }));
}

// A restart of the writer starts a writer and nothing else: the monitors' own chain goes on,
// and a second monitor per failed pass would pile up threads.
TEST_F(DispatcherTest, RestartWriterStartsOnlyAWriter) {
  bench.hub.Attach(bench.bus);
  bench.hub.SetSilent(true);
  Event(EVT_RESTART_WRITER);
  EXPECT_EQ(bench.engine->nLiveWorkers.load(), 1);
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return bench.ctx.evWriterGo.WaitingThreads() == 1; }));
  EXPECT_FALSE(bench.ctx.evPresenceStart.IsSet());
  // The new writer waits for its release.
  bench.ctx.cbImage = 0;
  bench.ctx.evWriterGo.Set();
  ASSERT_TRUE(bench.dialog->WaitUntil([&] { return bench.Shown() == StatusView::Updating; }));
}

}  // namespace
}  // namespace qx::engine
