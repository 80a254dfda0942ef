// The result poller and the verifier finish an update after the last block was written.
#include "device/reports.hpp"
#include "engine/device_io.hpp"
#include "engine/engine.hpp"

namespace qx::engine {
namespace {

// The device stayed present and answered nothing the update could go on with for
// SILENCE_LIMIT_MS: the update ends in Failed, never in Success, and the caller enables Update
// once the finish flag is idle again.
void ShowSilentFailure(Engine& engine) {
  engine.ctx.eLastFailure = FailureCause::Silent;
  engine.panel.ShowOnly(StatusView::Failed);
}

// Leave programming mode. hCommandDev may still be empty, or left from before the device went
// away and came back: then the handle the finishing worker reads carries the command.
void SendLeaveProgramming(UpdateContext& ctx) {
  if (SendCommand(ctx.hCommandDev, device::OP_SET_MODE, 0x01, device::MODE_NORMAL) !=
      platform::HidStatus::Ok) {
    SendCommand(ctx.hFinishDev, device::OP_SET_MODE, 0x01, device::MODE_NORMAL);
  }
}

// What a finishing worker waits for before it posts what comes next: nothing, a pause of the
// device's own (its time to restart after the leave-programming command), or a change of the bus
// (the device coming back), the pause its bound.
struct TailPause {
  uint32_t ms = 0;
  bool untilBusChange = false;

  static TailPause None() { return {}; }
  static TailPause Fixed(uint32_t ms) { return {ms, false}; }
  static TailPause UntilBusChange(uint32_t ms) { return {ms, true}; }
};

// How every finishing worker ends, but the verifier's success: the finish flag idle again, the
// three slots forgotten (the next worker opens new handles), after `pause` the event that decides
// what comes next, and Update offered again when the update ended in Failed. Only then, with the
// flag idle and the refresh queued ahead of any click, may the user start the next pass.
uint32_t FinishTail(Engine& engine, EngineEvent next, TailPause pause, bool offerUpdate) {
  engine.ctx.bFinishIdle = 1;
  EmptyThreeSlots(engine.ctx);
  if (pause.untilBusChange) {
    WaitForBusChange(engine, pause.ms);
  } else if (pause.ms != 0) {
    platform::Pause(pause.ms);
  }
  PostEngineEvent(engine, next);
  if (offerUpdate) engine.panel.EnableUpdate(true);
  return 0;
}

void AskForVersion(UpdateContext& ctx) {
  platform::Pause(1);
  SendCommand(ctx.hFinishDev, device::OP_AUX, 0x00, 0x00);
  platform::Pause(1);
  SendCommand(ctx.hFinishDev, device::OP_GET_VERSION, 0x00, 0x00);
}

}  // namespace

uint32_t ResultPollerProc(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  ctx.evPollerStart.Wait();

  // What the tail asks for next: the verifier after a good result, a refresh after a failed
  // one or when the device runs its application, and another poller while no result was read.
  EngineEvent next = EngineEvent::StartPoller;
  bool failed = false;
  const SilenceLimit giveUp;
  device::InputReport report;
  while (ctx.hFinishDev.load()) {
    if (giveUp.Passed()) {
      // Present, but no result however often asked: a lost answer is asked again below, so
      // this is a device that no longer answers at all.
      ShowSilentFailure(engine);
      failed = true;
      next = EngineEvent::Refresh;
      break;
    }
    // Every report that is not the result, of whatever kind, is answered by one more query, and
    // so is silence: the query or its answer may have been lost.
    SendCommand(ctx.hFinishDev, device::OP_GET_RESULT, 0x01, 0x03);
    const ReadOutcome outcome = ReadNext(ctx.hFinishDev, report, ANSWER_INTERVAL);
    if (outcome == ReadOutcome::Gone) {
      // The next poller asks again on the reopened handle.
      return FinishTail(engine, EngineEvent::StartPoller, TailPause::None(), false);
    }
    if (outcome != ReadOutcome::Report) continue;
    if (report.IsMode() && report.value() == device::MODE_NORMAL) {
      // The device runs its application, which knows no result: it was replugged and booted,
      // or it never was in programming mode and ignored every block (a retry from Failed
      // after a replug). Neither tells whether the image took, and its version would not
      // either: hand the device back to the status reader, which shows its mode and version
      // and offers Update from the start.
      panel.ShowOnly(StatusView::Connecting);
      next = EngineEvent::Refresh;
      break;
    }
    if (report.code() != device::RSP_RESULT) continue;

    if (report.value() == 1) {
      // A lost command leaves the device in programming mode; the verifier sees that in its
      // mode report and sends the command again.
      SendLeaveProgramming(ctx);
      next = EngineEvent::StartVerifier;
    } else {
      ctx.eLastFailure = FailureCause::Refused;
      panel.ShowOnly(StatusView::Failed);
      failed = true;
      platform::Pause(5);
      // The device stays in programming mode and need not send a version report, so no
      // verifier may wait for one: Failed stays shown, the refresh reopens the slots, and
      // Update, enabled below, writes the image again.
      next = EngineEvent::Refresh;
    }
    break;
  }

  // Without a result the device was gone when this poller started or while it polled. Only
  // its answer tells whether the image took, so the next poller asks again once the device is
  // back (a device still in programming mode would never send the verifier its version): it
  // comes when the bus changed, or after the pause. Otherwise the pause is the device's time to
  // restart after the leave-programming command.
  const TailPause pause =
      next == EngineEvent::StartPoller ? TailPause::UntilBusChange(100) : TailPause::Fixed(100);
  return FinishTail(engine, next, pause, failed);
}

uint32_t VerifierProc(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  ctx.evVerifierStart.Wait();

  // The device answers the version query in programming mode too, so a version report proves
  // the update only from a device that has reported normal mode to this verifier. Its handle
  // was opened after the leave-programming command, so that report is never an old one.
  bool normalMode = false;
  bool heardAny = false;
  bool sawProgrammingMode = false;
  const SilenceLimit giveUp;
  device::InputReport report;
  while (ctx.hFinishDev.load()) {
    const ReadOutcome outcome =
        ReadNext(ctx.hFinishDev, report, heardAny ? ANSWER_INTERVAL : FIRST_ANSWER_WAIT);
    if (outcome == ReadOutcome::Gone) {
      // The device restarts after leaving programming mode; wait for it on a new handle.
      return FinishTail(engine, EngineEvent::StartVerifier, TailPause::None(), false);
    }
    if (giveUp.Passed()) {
      ShowSilentFailure(engine);
      return FinishTail(engine, EngineEvent::Refresh, TailPause::None(), true);
    }
    if (outcome == ReadOutcome::Error) continue;
    if (outcome == ReadOutcome::Timeout) {
      // The mode report or the version report was lost, or the query was.
      if (normalMode) {
        AskForVersion(ctx);
      } else {
        SendCommand(ctx.hFinishDev, device::OP_GET_MODE, 0x00, 0x00);
      }
      continue;
    }
    heardAny = true;
    if (report.IsMode() && report.value() == device::MODE_PROGRAMMING) {
      // The leave-programming command was lost (the device may have left the bus as it came
      // and returned unchanged): send it again.
      normalMode = false;
      sawProgrammingMode = true;
      SendLeaveProgramming(ctx);
      continue;
    }
    if (report.IsMode() && report.value() == device::MODE_NORMAL) normalMode = true;
    if (report.code() == device::RSP_VERSION) {
      if (!normalMode) {
        // Which mode is the device in? The answer decides between Success and another
        // leave-programming command.
        SendCommand(ctx.hFinishDev, device::OP_GET_MODE, 0x00, 0x00);
        continue;
      }
      if (sawProgrammingMode) {
        // hStatusDev holds the reports of the device in programming mode too, which the next
        // status reader would take for the present state: it starts on a new handle, and the
        // version is shown here.
        ctx.hStatusDev.store(nullptr);
        panel.SetVersionText(device::FormatVersionText(report.value(), report.value2()));
      }
      // Otherwise the version itself is shown by the status reader that the refresh starts.
      panel.SetProgress(100);
      panel.EnableUpdate(true);
      panel.ShowOnly(StatusView::Success);
      ctx.bFinishIdle = 1;
      PostEngineEvent(engine, EngineEvent::Refresh);
      return 0;
    }
    if (normalMode) {
      AskForVersion(ctx);
    } else {
      SendCommand(ctx.hFinishDev, device::OP_GET_MODE, 0x00, 0x00);
    }
  }

  // The device restarts after leaving programming mode: the next verifier comes when it is back
  // on the bus, or after the pause.
  return FinishTail(engine, EngineEvent::StartVerifier, TailPause::UntilBusChange(200), false);
}

}  // namespace qx::engine
