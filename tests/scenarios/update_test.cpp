// Whole updates on the simulated hub, headless: the normal path, and every way one can fail or
// lose the device, each ending in a state the user can act on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>

#include "device/reports.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "support/engine_harness.hpp"
#include "support/hub_checks.hpp"

namespace qx {
namespace {

using engine::StatusView;
using namespace std::chrono_literals;

class UpdateScenario : public ::testing::Test {
 protected:
  UpdateScenario() {
    // Taken on the UI thread as Success is shown: what the hub was doing at that moment.
    run.dialog->SetChangeObserver([this](const platform::DialogChange& change) {
      if (change == platform::DialogChange::Show(res::IDC_ST_SUCCESS, true) &&
          run.hub.Mode() != device::MODE_NORMAL) {
        ++successesInProgrammingMode;
      }
    });
  }
  ~UpdateScenario() override {
    run.dialog->SetChangeObserver({});
    EXPECT_EQ(successesInProgrammingMode.load(), 0)
        << "Success shown while the hub was still in programming mode";
  }

  void StartConnected() { run.StartGreeted(); }

  // A whole update whose result the hub reports as failed: Failed, with Update offered again.
  void FailOnce() {
    run.hub.SetResultOverride(0);
    StartConnected();
    run.ClickUpdate();
    ASSERT_TRUE(run.WaitForView(StatusView::Failed));
    EXPECT_EQ(LastFailure(), engine::FailureCause::Refused);
    ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
  }

  // Waits until the update succeeded and the status reader that follows shows the new version.
  void ExpectSuccess() {
    ASSERT_TRUE(run.WaitForView(StatusView::Success));
    EXPECT_EQ(run.Progress(), 100);
    // A refresh left from a reader's retry cycle may still disable Update for a moment; the
    // reader that the verifier's refresh starts enables it again.
    EXPECT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
    ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.VersionText() == u"V01.2"; }));
    EXPECT_TRUE(run.hub.FlashHoldsExpectedImage())
        << test::DescribeReceived(run.hub.Record()) << run.dialog->DescribeChanges();
    EXPECT_EQ(run.hub.Mode(), device::MODE_NORMAL);
    EXPECT_EQ(run.Shown(), StatusView::Success);
    EXPECT_EQ(LastFailure(), engine::FailureCause::None);
    run.ExpectAtMostOneLabelEverShown();
  }

  engine::FailureCause LastFailure() { return run.program->engine().ctx.eLastFailure; }

  // Workers whose procedure has not returned yet.
  long WorkersRunning() { return run.program->engine().nLiveWorkers; }

  // Nothing moves: only the status reader, the presence monitor and the waiting writer are
  // left (a reader that ended while the hub was away counts until its retry refresh has been
  // posted), the first two blocked in a read with nothing queued for them, no input waiting.
  bool Quiet() {
    engine::UpdateContext& ctx = run.program->engine().ctx;
    auto endpoint = run.hub.Endpoint();
    return endpoint && endpoint->PendingReadCount() >= 2 &&
           endpoint->QueuedInputCount(sim::IdOf(ctx.hStatusDev.load())) == 0 &&
           endpoint->QueuedInputCount(sim::IdOf(ctx.hPresenceDev.load())) == 0 &&
           run.dialog->QueuedInputs() == 0 && ctx.bFinishIdle == 1 && WorkersRunning() == 3;
  }

  std::string Describe() {
    engine::UpdateContext& ctx = run.program->engine().ctx;
    auto endpoint = run.hub.Endpoint();
    std::ostringstream out;
    out << "workers " << WorkersRunning() << ", finish idle " << ctx.bFinishIdle.load()
        << ", inputs " << run.dialog->QueuedInputs();
    if (endpoint) {
      out << ", reads " << endpoint->PendingReadCount() << ", queued for the reader "
          << endpoint->QueuedInputCount(sim::IdOf(ctx.hStatusDev.load())) << ", for the monitor "
          << endpoint->QueuedInputCount(sim::IdOf(ctx.hPresenceDev.load()));
    }
    return out.str();
  }

  // Waits until the engine is quiet with the UI thread idle: what the UI thread did last (a
  // refresh sends commands, and the hub answers) may wake a worker again, so look once more.
  void Settle() {
    for (int round = 0; round < 100; ++round) {
      ASSERT_TRUE(run.dialog->WaitUntil([&] { return Quiet(); })) << Describe();
      ASSERT_TRUE(run.dialog->WaitIdle());
      if (Quiet()) return;
    }
    FAIL() << "the engine kept moving: " << run.dialog->DescribeChanges();
  }

  // Whether `view` was shown from change `from` on.
  bool EverShown(StatusView view, size_t from = 0) {
    const auto log = run.dialog->Changes(from);
    return std::count(log.begin(), log.end(),
                      platform::DialogChange::Show(ui::StatusLabelId(view), true)) > 0;
  }

  // Block writes the hub received since `from`, as block indices.
  std::vector<uint32_t> BlocksWritten(size_t from = 0) {
    std::vector<uint32_t> blocks;
    const auto received = run.hub.Record().received;
    for (size_t i = from; i < received.size(); ++i) {
      const auto& bytes = received[i].bytes;
      if (bytes[4] != device::OP_WRITE_BLOCK) continue;
      blocks.push_back(((bytes[6] << 8 | bytes[7]) - device::IMAGE_BASE_ADDR) / 32);
    }
    return blocks;
  }

  test::ProgramRun run;
  std::atomic<int> successesInProgrammingMode{0};
  const uint32_t kBlocks = device::BlockCount(uint32_t(res::EmbeddedFirmwareImage().size()));
};

// A whole update on a healthy hub, and what the hub heard. The same commands, in the same
// order, whether the bus announces its changes (the workers wait for it) or not (they pause).
class HealthyUpdate : public UpdateScenario, public ::testing::WithParamInterface<bool> {};

TEST_P(HealthyUpdate, EndsInSuccessWithTheNewVersionAndTheSameCommands) {
  run.bus->SetAnnouncing(GetParam());
  StartConnected();
  const size_t mark = run.dialog->ChangeCount();
  run.ClickUpdate();
  ExpectSuccess();

  EXPECT_EQ(run.hub.Record().programmingsCompleted, 1u);
  EXPECT_EQ(BlocksWritten().size(), kBlocks) << "each block once";
  // The writer's positions climb to 99 (those it moved past before the UI thread came to the
  // bar are skipped); only the verifier sets 100.
  std::vector<int> positions;
  for (const auto& change : run.dialog->Changes(mark)) {
    if (change.kind == platform::ChangeKind::ProgressPos) positions.push_back(change.value);
  }
  ASSERT_GE(positions.size(), 2u);
  EXPECT_EQ(positions.back(), 100);
  EXPECT_EQ(positions[positions.size() - 2], 99);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // What a healthy hub hears: no query is ever repeated for lack of an answer. Start-up sends
  // the mode and version queries and the auxiliary command; the first reader the auxiliary
  // command and the version query; each of the three engine events (poller, verifier, refresh)
  // the mode query and the auxiliary command; the verifier the auxiliary command and the version
  // query. The poller asks for the result once per report it reads before the result, and the
  // verifier for the version once per normal-mode report it reads before the version: the
  // event's mode report may come first, and the verifier may hear both the announcement of the
  // mode change and that answer. Nothing else, and the mode changes in their order. The last
  // refresh's two commands may still be on their way to the hub.
  ASSERT_TRUE(run.dialog->WaitIdle());
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.program->engine().ctx.commands.Idle(); }));
  const sim::HubRecord record = run.hub.Record();
  SCOPED_TRACE("the hub received:\n" + test::DescribeReceived(record));
  const size_t versions = record.Count(device::OP_GET_VERSION);
  const size_t versionAskedTwice = versions > 3 ? versions - 3 : 0;
  EXPECT_EQ(record.Count(device::OP_GET_MODE), 4u);
  EXPECT_GE(versions, 3u);
  EXPECT_LE(versions, 4u);
  EXPECT_EQ(record.Count(device::OP_AUX), 6u + versionAskedTwice);
  EXPECT_GE(record.Count(device::OP_GET_RESULT), 1u);
  EXPECT_LE(record.Count(device::OP_GET_RESULT), 2u);
  EXPECT_EQ(record.received.size(),
            4 + 3 + 6 + record.Count(device::OP_GET_RESULT) + 2 + kBlocks + 2 * versionAskedTwice);
  std::vector<int> modeChanges;
  for (const auto& r : record.received) {
    if (r.opcode() == device::OP_SET_MODE) modeChanges.push_back(r.bytes[6]);
  }
  EXPECT_EQ(modeChanges, (std::vector<int>{device::MODE_PROGRAMMING, device::MODE_NORMAL}));
}

INSTANTIATE_TEST_SUITE_P(BusAnnounces, HealthyUpdate, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Announced" : "NotAnnounced";
                         });

// Real hubs drop off the bus and come back when they change mode.
TEST_F(UpdateScenario, HubThatLeavesTheBusOnEveryModeChange) {
  run.hub.SetModeChange(sim::ModeChange::LeaveBus(30ms, /*underNewPath=*/true));
  StartConnected();
  run.ClickUpdate();
  ExpectSuccess();
  EXPECT_EQ(run.hub.Record().attachments, 3u);
}

// Every handle a slot forgot is closed once no read holds it: when everything has settled, the
// bus has exactly the handles the four slots hold, after an update and after the hub was lost and
// found again during one.
TEST_F(UpdateScenario, NoHandleOutlivesItsHolders) {
  engine::UpdateContext& ctx = run.program->engine().ctx;
  auto slotsHeld = [&] {
    return size_t(bool(ctx.hCommandDev.load())) + bool(ctx.hStatusDev.load()) +
           bool(ctx.hFinishDev.load()) + bool(ctx.hPresenceDev.load());
  };
  StartConnected();
  run.ClickUpdate();
  ExpectSuccess();
  Settle();
  EXPECT_EQ(run.bus->OpenHandleCount(), slotsHeld());

  run.hub.RemoveAt(sim::HubStep::ResultQuery, 0, 40ms);
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Updating));
  ASSERT_TRUE(run.WaitForView(StatusView::Success));
  Settle();
  EXPECT_EQ(run.hub.Record().removals, 1u);
  EXPECT_EQ(run.bus->OpenHandleCount(), slotsHeld());
}

// Three failed attempts at one block end the pass; no fourth attempt is made. Update is offered
// again once the new writer waits, and the retry writes from block 0.
TEST_F(UpdateScenario, FailedBlockEndsInFailedAndARetryCompletes) {
  const uint32_t k = 100;
  run.hub.FailBlockWrite(k, 3);
  StartConnected();
  const size_t mark = run.dialog->ChangeCount();
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Failed));
  EXPECT_EQ(LastFailure(), engine::FailureCause::BlockWrite);
  // The bar moves without the writer waiting for it: it may come to its last position just
  // after Failed is shown.
  const int lastPosition = int((k - 1) * 3200 / res::EmbeddedFirmwareImage().size());
  EXPECT_TRUE(run.dialog->WaitUntil([&] { return run.Progress() == lastPosition; }))
      << "left at its value after block k - 1, not " << run.Progress();
  {
    // Update stays disabled from the click until after Failed is shown (the new writer enables
    // it a moment later: read from the log, not from the button's state now).
    const auto log = run.dialog->Changes(mark);
    const auto failed =
        std::find(log.begin(), log.end(), platform::DialogChange::Show(res::IDC_ST_FAILED, true));
    const auto enabled =
        std::find(log.begin(), log.end(), platform::DialogChange::Enable(res::IDC_UPDATE, true));
    EXPECT_LT(failed - log.begin(), enabled - log.begin()) << run.dialog->DescribeChanges(mark);
  }
  const auto failedAttempts = BlocksWritten();
  EXPECT_EQ(std::count(failedAttempts.begin(), failedAttempts.end(), k), 3);
  EXPECT_EQ(failedAttempts.back(), k);

  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }))
      << "Update must be offered again once a new writer waits";
  EXPECT_EQ(run.Shown(), StatusView::Failed);
  const size_t retryFrom = run.hub.Record().received.size();
  run.ClickUpdate();
  ExpectSuccess();
  const auto retry = BlocksWritten(retryFrom);
  ASSERT_FALSE(retry.empty());
  EXPECT_EQ(retry.front(), 0u);
  EXPECT_EQ(retry.size(), kBlocks);
}

// Two failures at a block are retried on the spot; the third attempt goes through.
TEST_F(UpdateScenario, ABlockThatFailsTwiceIsWrittenOnTheThirdAttempt) {
  run.hub.FailBlockWrite(7, 2);
  StartConnected();
  run.ClickUpdate();
  ExpectSuccess();
}

// A programming result other than 1 is never reported as success, and no verifier waits for a
// version report that a hub still in programming mode need not send. Update writes again.
TEST_F(UpdateScenario, FailedResultEndsInFailedAndUpdateWritesAgain) {
  FailOnce();
  if (HasFatalFailure()) return;
  engine::UpdateContext& ctx = run.program->engine().ctx;
  ASSERT_TRUE(run.dialog->WaitUntil([&] {
    return ctx.bFinishIdle == 1 && ctx.hFinishDev.load() && ctx.hCommandDev.load() &&
           ctx.hStatusDev.load();
  })) << "the finish flag idle again and the slots refilled";
  // The hub answers version queries in programming mode too; nothing may ask and celebrate.
  run.hub.Inject(sim::SimHub::MakeReport(device::RSP_VERSION, 0x01, 0x10));
  ASSERT_TRUE(run.dialog->WaitIdle());
  EXPECT_EQ(run.Shown(), StatusView::Failed);
  EXPECT_EQ(run.hub.Mode(), device::MODE_PROGRAMMING);

  run.hub.SetResultOverride(std::nullopt);
  run.ClickUpdate();
  ExpectSuccess();
  const auto log = run.dialog->Changes();
  const auto firstSuccess =
      std::find(log.begin(), log.end(), platform::DialogChange::Show(res::IDC_ST_SUCCESS, true));
  const auto lastFailed =
      std::find(log.rbegin(), log.rend(), platform::DialogChange::Show(res::IDC_ST_FAILED, true));
  EXPECT_GT(firstSuccess - log.begin(), log.rend() - lastFailed - 1)
      << "Success only after the second, good programming";
}

// After a failed result the hub is unplugged for long: Detecting, with nothing to update. When
// it is back the status reader finds it in programming mode and Update writes again.
TEST_F(UpdateScenario, FailedResultThenUnpluggedOffersUpdateWhenTheHubIsBack) {
  FailOnce();
  if (HasFatalFailure()) return;
  run.hub.Remove();
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return !run.UpdateEnabled(); }))
      << "nothing to update while the hub is away";
  run.ClickUpdate();  // refused by the disabled button
  ASSERT_TRUE(run.dialog->WaitIdle());
  EXPECT_EQ(run.program->engine().ctx.bUpdateRequested.load(), 0);

  run.hub.SetResultOverride(std::nullopt);
  run.hub.Reattach();
  ASSERT_TRUE(run.WaitForView(StatusView::ProgMode));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
  run.ClickUpdate();
  ExpectSuccess();
}

// The hub is lost while the result is polled and comes back running its application (someone
// replugged it and it booted). Its application knows no result, so nobody can tell whether the
// image took: not Success, but the hub shown as it is, with its version and Update offered.
TEST_F(UpdateScenario, HubBackInNormalModeWhileThePollerAsksShowsItAsItIs) {
  run.hub.RemoveAt(sim::HubStep::ResultQuery);
  StartConnected();
  const size_t mark = run.dialog->ChangeCount();
  run.ClickUpdate();
  ASSERT_TRUE(run.hub.WaitAttached(false, 10s));
  run.hub.SetMode(device::MODE_NORMAL);
  run.hub.SetVersion({0x01, 0x20});
  run.hub.Reattach();
  ASSERT_TRUE(run.dialog->WaitUntil([&] {
    return run.Shown() == StatusView::Connecting && run.VersionText() == u"V01.2" &&
           run.UpdateEnabled() && run.program->engine().ctx.bFinishIdle == 1;
  })) << run.dialog->DescribeChanges(mark);
  EXPECT_FALSE(EverShown(StatusView::Success, mark));
  run.ExpectAtMostOneLabelEverShown();
}

// After a failed result the hub is replugged quickly (no Detecting) and boots its application.
// Failed stays shown, and Update there writes without asking for programming mode: the hub
// ignores every block. That must not end in Success; Update from the Connecting that follows
// then runs the whole update.
TEST_F(UpdateScenario, RetryFromFailedOnARepluggedHubRunningNormallyEndsUpdated) {
  FailOnce();
  if (HasFatalFailure()) return;

  run.hub.Remove();
  run.hub.SetMode(device::MODE_NORMAL);
  run.hub.SetResultOverride(std::nullopt);
  const size_t sent = run.hub.Record().received.size();
  run.hub.Reattach();
  // The dispatcher's next device command finds hCommandDev dead and opens the hub again.
  ASSERT_TRUE(run.dialog->WaitUntil([&] {
    const auto received = run.hub.Record().received;
    for (size_t i = sent; i < received.size(); ++i) {
      if (received[i].opcode() == device::OP_GET_MODE) return true;
    }
    return false;
  }));
  ASSERT_EQ(run.Shown(), StatusView::Failed);
  const size_t mark = run.dialog->ChangeCount();
  const size_t before = run.hub.Record().received.size();
  // The hub runs its old firmware: one click asks it for programming mode first, and writes only
  // once it is there.
  run.ClickUpdate();
  ExpectSuccess();
  EXPECT_FALSE(EverShown(StatusView::Failed, mark)) << run.dialog->DescribeChanges(mark);
  const auto received = run.hub.Record().received;
  size_t enter = received.size(), firstBlock = received.size();
  for (size_t i = before; i < received.size(); ++i) {
    if (enter == received.size() && received[i].opcode() == device::OP_SET_MODE &&
        received[i].bytes[6] == device::MODE_PROGRAMMING) {
      enter = i;
    }
    if (firstBlock == received.size() && received[i].opcode() == device::OP_WRITE_BLOCK) {
      firstBlock = i;
    }
  }
  EXPECT_LT(enter, firstBlock) << "a block went to the hub before it was asked for programming";
}

// Once the dispatcher has opened hFinishDev, every report the hub sends queues there unread until
// a poller comes, normal-mode reports among them. Those are old news: the poller must still ask
// for the result, here a failed one.
TEST_F(UpdateScenario, OldReportsQueuedForThePollerDoNotReplaceTheResult) {
  run.hub.SetResultOverride(0);
  run.Start();
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting));
  run.hub.Attach(run.bus);  // the presence monitor's refresh opens all four slots
  ASSERT_TRUE(run.WaitForView(StatusView::Connecting));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.VersionText() == u"V01.1"; }));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
  ASSERT_TRUE(run.program->engine().ctx.hFinishDev.load());
  // Let the refreshes settle: a click while a reader still greets queued normal-mode reports
  // gets its request left pending (Update is enabled again), which is not what this is about.
  Settle();
  ASSERT_TRUE(run.UpdateEnabled());
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Failed));
  ASSERT_TRUE(run.dialog->WaitIdle());
  EXPECT_EQ(run.Shown(), StatusView::Failed);
  EXPECT_GE(run.hub.Record().resultsAnswered, 1u);
}

// The hub vanishes at each step of the update and comes back: the chain takes it up again.
TEST_F(UpdateScenario, LosingTheHubWhilePollingOrVerifyingStillCompletes) {
  const struct {
    const char* name;
    sim::HubStep step;
  } kSteps[] = {
      {"while the result is polled", sim::HubStep::ResultQuery},
      {"while the verifier waits", sim::HubStep::VersionAfterProgramming},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.name);
    test::ProgramRun fresh;
    fresh.hub.RemoveAt(s.step, 0, 40ms);
    fresh.StartGreeted();
    fresh.ClickUpdate();
    ASSERT_TRUE(fresh.WaitForView(StatusView::Success));
    ASSERT_TRUE(fresh.dialog->WaitUntil([&] { return fresh.VersionText() == u"V01.2"; }));
    EXPECT_EQ(fresh.hub.Record().removals, 1u);
    fresh.ExpectAtMostOneLabelEverShown();
  }
}

// Lost in the middle of the blocks: Failed, and once the hub is back the retry completes.
TEST_F(UpdateScenario, LosingTheHubWhileWritingEndsInFailedAndRetryCompletes) {
  run.hub.RemoveAt(sim::HubStep::Block, 300, 40ms);
  StartConnected();
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Failed));
  ASSERT_TRUE(run.hub.WaitAttached(true, 10s));
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
  // The dispatcher reopens hCommandDev on its next event; the presence monitor raises one.
  ASSERT_TRUE(run.dialog->WaitUntil(
      [&] { return run.program->engine().ctx.hCommandDev.load() != nullptr; }));
  run.ClickUpdate();
  ExpectSuccess();
}

// The leave-programming command is lost with the hub, which comes back still in programming
// mode. The image took (the result said so), but a version report from a hub in programming
// mode is no success: the command goes out again, and Success follows from the restarted hub.
TEST_F(UpdateScenario, LosingTheHubAsItLeavesProgrammingModeStillEndsInSuccessOnceItLeaves) {
  run.hub.RemoveAt(sim::HubStep::LeaveProgramming, 0, 40ms);
  StartConnected();
  run.ClickUpdate();
  ExpectSuccess();
  EXPECT_GE(run.hub.Record().Count(device::OP_SET_MODE), 3u)
      << "enter, the lost leave, and the leave sent again";
}

// Gone for good in the middle of the blocks: Failed, then Detecting once the misses add up,
// and the dialog may be closed.
TEST_F(UpdateScenario, HubGoneForGoodWhileWritingEndsInDetecting) {
  run.hub.RemoveAt(sim::HubStep::Block, 300);
  StartConnected();
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Failed));
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting));
  run.dialog->RequestClose(platform::CloseRequest::System);
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.dialog->result().has_value(); }));
}

// The same at the real pace, where the engine's waits on a quiet bus are not scaled away: the
// presence pass whose read failed as the hub went must not wait out the bus's long quiet before
// the misses are counted (the dialog showed Failed, frozen, for thirteen seconds). The count
// takes a little over three seconds; the bound is generous around it and well short of thirteen.
TEST_F(UpdateScenario, HubGoneForGoodWhileWritingShowsDetectingAfterTheCountAtTheRealPace) {
  platform::SetPauseScale(1, 1);
  run.hub.RemoveAt(sim::HubStep::Block, 300);
  StartConnected();
  run.ClickUpdate();
  ASSERT_TRUE(run.hub.WaitAttached(false, std::chrono::seconds(30)));
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting, std::chrono::seconds(8)));
}

// One report lost on the way, around the points where the engine waits for an answer: the
// announcement of programming mode, the result, the version after the restart, both mode
// announcements. Each is asked for again, and the update completes.
TEST_F(UpdateScenario, ALostAnswerIsAskedForAgainAndTheUpdateCompletes) {
  const struct {
    const char* what;
    uint8_t opcode;
    uint32_t times;
  } kCases[] = {
      {"programming mode announced", device::OP_SET_MODE, 1},
      {"result", device::OP_GET_RESULT, 1},
      {"version after the restart", device::OP_GET_VERSION, 1},
      {"both mode announcements", device::OP_SET_MODE, 2},
      {"the first mode report after the click", device::OP_GET_MODE, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ProgramRun each;
    each.StartGreeted();
    each.hub.LoseAnswerTo(c.opcode, c.times);
    each.ClickUpdate();
    ASSERT_TRUE(each.WaitForView(StatusView::Success));
    EXPECT_TRUE(each.dialog->WaitUntil([&] { return each.VersionText() == u"V01.2"; }));
    EXPECT_EQ(each.hub.Mode(), device::MODE_NORMAL);
    EXPECT_TRUE(each.hub.FlashHoldsExpectedImage()) << test::DescribeReceived(each.hub.Record());
  }
}

// A hub that stays present but answers nothing while the engine waits on it: the update ends in
// Failed with Update offered (never Success, never Updating for good), the dialog may be closed,
// and once the hub answers again one click of Update completes, also on a hub that had
// restarted unheard into its application: the retry asks it for programming mode first. The hub
// stays on the bus throughout, so nothing in between may show Detecting.
TEST_F(UpdateScenario, ASilentHubEndsTheUpdateInFailedWhereTheUserCanAct) {
  const struct {
    const char* what;
    bool onceProgramming;            // from the moment the hub is in programming mode on
    std::vector<uint8_t> silentTo;   // the opcodes whose answers are all lost
    StatusView retryEndsIn;          // where Update from Failed ends once the hub answers
    bool ignoresTheRequest = false;  // drops the request and keeps answering in normal mode
  } kCases[] = {
      {"no programming mode after the request",
       false,
       {device::OP_SET_MODE, device::OP_GET_MODE},
       StatusView::Success},
      {"no result", true, {device::OP_GET_RESULT}, StatusView::Success},
      {"no mode or version after the restart",
       true,
       {device::OP_GET_MODE, device::OP_GET_VERSION, device::OP_SET_MODE},
       StatusView::Success},
      {"the request ignored, the mode told", false, {}, StatusView::Success, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ProgramRun each;
    each.StartGreeted();
    // Armed by the hub itself as it enters programming mode: a test that waited to see that
    // mode and armed it then could come too late for a hub that is written in a moment.
    for (uint8_t op : c.silentTo) {
      if (c.onceProgramming) {
        each.hub.LoseAnswerToAfter(sim::HubStep::EnterProgramming, op, 1000000);
      } else {
        each.hub.LoseAnswerTo(op, 1000000);
      }
    }
    if (c.ignoresTheRequest) each.hub.IgnoreCommand(device::OP_SET_MODE, 1000000);
    const size_t mark = each.dialog->ChangeCount();
    each.ClickUpdate();
    ASSERT_TRUE(each.dialog->WaitUntil([&] {
      return each.Shown() == StatusView::Failed && each.UpdateEnabled() &&
             each.program->engine().ctx.bFinishIdle == 1;
    })) << each.dialog->DescribeChanges(mark);
    // The command line tells the user which: a hub that went quiet, or one that would not go.
    EXPECT_EQ(each.program->engine().ctx.eLastFailure.load(),
              c.ignoresTheRequest ? engine::FailureCause::Ignored : engine::FailureCause::Silent);
    if (c.ignoresTheRequest) {
      EXPECT_EQ(each.hub.Record().Count(device::OP_WRITE_BLOCK), 0u);
    }
    EXPECT_EQ(each.program->engine().ctx.bUpdateRequested.load(), 0);
    const auto log = each.dialog->Changes(mark);
    EXPECT_EQ(
        std::count(log.begin(), log.end(), platform::DialogChange::Show(res::IDC_ST_SUCCESS, true)),
        0);

    each.hub.ClearFaults();
    const size_t retry = each.dialog->ChangeCount();
    each.ClickUpdate();
    ASSERT_TRUE(each.dialog->WaitUntil([&] {
      return each.Shown() == c.retryEndsIn && each.VersionText() == u"V01.2" &&
             each.UpdateEnabled();
    })) << each.dialog->DescribeChanges(mark);
    const auto retryLog = each.dialog->Changes(retry);
    EXPECT_EQ(std::count(retryLog.begin(), retryLog.end(),
                         platform::DialogChange::Show(res::IDC_ST_DETECTING, true)),
              0)
        << each.dialog->DescribeChanges(retry);
    EXPECT_EQ(each.hub.Mode(), device::MODE_NORMAL);
    EXPECT_TRUE(each.hub.FlashHoldsExpectedImage()) << test::DescribeReceived(each.hub.Record());
    each.dialog->RequestClose(platform::CloseRequest::System);
    ASSERT_TRUE(each.dialog->WaitUntil([&] { return each.dialog->result().has_value(); }));
  }
}

// Failed passes leave no thread behind: after eight the engine runs as many workers as after
// one (the writer waiting for the next click and the presence monitor).
TEST_F(UpdateScenario, FailedPassesLeaveNoThreadBehind) {
  StartConnected();
  engine::Engine& engine = run.program->engine();
  const auto failPass = [&] {
    run.hub.FailBlockWrite(0, 3);
    const size_t mark = run.dialog->ChangeCount();
    run.ClickUpdate();
    ASSERT_TRUE(run.dialog->WaitUntil([&] {
      const auto log = run.dialog->Changes(mark);
      return std::count(log.begin(), log.end(),
                        platform::DialogChange::Show(res::IDC_ST_FAILED, true)) > 0 &&
             run.UpdateEnabled() && engine.ctx.evWriterGo.WaitingThreads() == 1;
    }));
  };
  const auto settledWorkers = [&] {
    return run.dialog->WaitUntil([&] { return engine.nLiveWorkers.load() == 2; });
  };
  failPass();
  ASSERT_TRUE(settledWorkers()) << engine.nLiveWorkers.load() << " workers after one failed pass";
  for (int pass = 1; pass < 8; ++pass) failPass();
  ASSERT_TRUE(settledWorkers()) << engine.nLiveWorkers.load()
                                << " workers after eight failed passes";
  EXPECT_EQ(engine.ctx.evPresenceStart.WaitingThreads(), 0) << "a monitor waits for good";
}

}  // namespace
}  // namespace qx
