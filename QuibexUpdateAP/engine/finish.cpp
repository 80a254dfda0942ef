// The result poller and the verifier finish an update after the last block was written.
#include "device/reports.hpp"
#include "engine/device_io.hpp"
#include "engine/engine.hpp"

namespace qx::engine {

uint32_t ResultPollerProc(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  ctx.evPollerStart.Wait();

  // What the tail asks for next: the verifier after a good result, a refresh after a failed
  // one or when the device runs its application, and another poller while no result was read.
  uint32_t next = EVT_START_POLLER;
  bool failed = false;
  device::InputReport report;
  while (ctx.hFinishDev.load()) {
    // Every report that is not the result, of whatever kind, is answered by one more query.
    SendCommand(ctx.hFinishDev, device::OP_GET_RESULT, 0x01, 0x03);
    const platform::HidStatus result = ReadReport(ctx.hFinishDev, report);
    if (result != platform::HidStatus::Ok) {
      if (result == platform::HidStatus::Gone) {
        // Gone: the next poller asks again on the reopened handle.
        ctx.bFinishIdle = 1;
        EmptyThreeSlots(ctx);
        panel.PostEngineEvent(EVT_START_POLLER);
        return 0;
      }
      continue;
    }
    if (report.IsMode() && report.value() == device::MODE_NORMAL) {
      // The device runs its application, which knows no result: it was replugged and booted,
      // or it never was in programming mode and ignored every block (a retry from Failed
      // after a replug). Neither tells whether the image took, and its version would not
      // either: hand the device back to the status reader, which shows its mode and version
      // and offers Update from the start.
      panel.ShowOnly(StatusView::Connecting);
      next = EVT_REFRESH;
      break;
    }
    if (report.code() != device::RSP_RESULT) continue;

    if (report.value() == 1) {
      // hCommandDev may still be empty, or left from before the device went away and came
      // back: then the handle the result came on carries the command. A lost command leaves
      // the device in programming mode, answering the verifier's version query all the same.
      if (SendCommand(ctx.hCommandDev, device::OP_SET_MODE, 0x01, device::MODE_NORMAL) !=
          platform::HidStatus::Ok) {
        SendCommand(ctx.hFinishDev, device::OP_SET_MODE, 0x01, device::MODE_NORMAL);
      }
      next = EVT_START_VERIFIER;
    } else {
      ctx.eLastFailure = FailureCause::Refused;
      panel.ShowOnly(StatusView::Failed);
      failed = true;
      platform::Pause(5);
      // The device stays in programming mode and need not send a version report, so no
      // verifier may wait for one: Failed stays shown, the refresh reopens the slots, and
      // Update, enabled below, writes the image again.
      next = EVT_REFRESH;
    }
    break;
  }

  ctx.bFinishIdle = 1;
  EmptyThreeSlots(ctx);
  platform::Pause(100);
  // Without a result the device was gone when this poller started or while it polled. Only
  // its answer tells whether the image took, so the next poller asks again once the device is
  // back (a device still in programming mode would never send the verifier its version).
  panel.PostEngineEvent(next);
  // Only now, with the finish flag idle and the refresh queued ahead of any click, may the user
  // start the next pass.
  if (failed) panel.EnableUpdate(true);
  return 0;
}

uint32_t VerifierProc(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  ctx.evVerifierStart.Wait();

  device::InputReport report;
  while (ctx.hFinishDev.load()) {
    const platform::HidStatus result = ReadReport(ctx.hFinishDev, report);
    if (result != platform::HidStatus::Ok) {
      if (result == platform::HidStatus::Gone) {
        // The device restarts after leaving programming mode; wait for it on a new handle.
        ctx.bFinishIdle = 1;
        EmptyThreeSlots(ctx);
        panel.PostEngineEvent(EVT_START_VERIFIER);
        return 0;
      }
      continue;
    }
    if (report.code() == device::RSP_VERSION) {
      // The version itself is shown by the status reader that the refresh starts.
      panel.SetProgress(100);
      panel.EnableUpdate(true);
      panel.ShowOnly(StatusView::Success);
      ctx.bFinishIdle = 1;
      panel.PostEngineEvent(EVT_REFRESH);
      return 0;
    }
    platform::Pause(1);
    SendCommand(ctx.hFinishDev, device::OP_AUX, 0x00, 0x00);
    platform::Pause(1);
    SendCommand(ctx.hFinishDev, device::OP_GET_VERSION, 0x00, 0x00);
  }

  ctx.bFinishIdle = 1;
  EmptyThreeSlots(ctx);
  platform::Pause(200);
  panel.PostEngineEvent(EVT_START_VERIFIER);
  return 0;
}

}  // namespace qx::engine
