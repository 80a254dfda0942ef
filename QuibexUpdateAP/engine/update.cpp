// The Update request and the block writer.
#include <chrono>
#include <mutex>

#include "device/reports.hpp"
#include "engine/device_io.hpp"
#include "engine/engine.hpp"
#include "engine/rules.hpp"

namespace qx::engine {
namespace {

constexpr int kWriteAttempts = 3;
// How often a dialog that found the hub taken by another program looks whether it is free.
constexpr uint32_t kLockLookPauseMs = 300;
// How long a click that found the hub off the bus waits for it at most: a hub re-enumerates
// within a few seconds after a mode change.
constexpr auto kHubListedBound = std::chrono::seconds(10);

// Tries one block up to three times, one attempt right after the other, reading the slot anew
// for each; an attempt on an empty slot simply fails.
bool WriteBlock(UpdateContext& ctx, const device::BlockReport& report) {
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    platform::HidHandle handle = ctx.hCommandDev.load();
    if (handle && handle->Write(report.span()) == platform::HidStatus::Ok) return true;
  }
  return false;
}

}  // namespace

void OnUpdateClicked(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  switch (panel.writer().Take(*engine.bus)) {
    case WriterLock::Outcome::Held:
      break;
    case WriterLock::Outcome::Busy:
      // Another program is updating this hub: blocks of two images mixed in its flash could
      // leave it unable to start. Nothing is sent; Update stays disabled until the other one is
      // done.
      panel.EnableUpdate(false);
      if (engine.onHubBusy) engine.onHubBusy();
      StartWorker(engine, WriterLockWatcherProc);
      return;
    case WriterLock::Outcome::NotListed:
      // The hub is off the bus for a moment (a mode change re-enumerates it): the click waits
      // for it, with Update taken back, and takes its turn once the hub and its lock are there.
      panel.EnableUpdate(false);
      StartWorker(engine, HubListedWaiterProc);
      return;
    case WriterLock::Outcome::Unavailable:
      // Without the lock another program could write at the same time: nothing is sent.
      panel.EnableUpdate(false);
      if (engine.onLockUnavailable) engine.onLockUnavailable(panel.writer().UnavailableReason());
      return;
  }

  ctx.bUpdateRequested = 1;
  panel.EnableUpdate(false);
  panel.SetProgress(0);

  std::span<const uint8_t> image;
  if (engine.locateImage) image = engine.locateImage();
  // Block addresses are 16 bits wide: a larger image would wrap around and overwrite the start
  // of the device's memory, so it is refused like a missing one. Nothing of it is kept where a
  // writer released later could find it.
  if (image.empty() || !device::ImageFitsAddressSpace(image.size())) {
    ctx.pImage = nullptr;
    ctx.cbImage = 0;
    panel.ShowOnly(StatusView::Invalid);
    return;
  }
  ctx.pImage = image.data();
  ctx.cbImage = static_cast<uint32_t>(image.size());

  switch (rules::HowClickStarts(LookAt(engine))) {
    case rules::ClickStart::WriteNow:
      ctx.evWriterGo.Set();
      break;
    case rules::ClickStart::RetryFromFailed:
      // A retry. The hub may have restarted into normal mode meanwhile (it went silent and came
      // back, or was replugged into its old firmware), where it ignores every block: ask for
      // programming mode like any other click, and let a status reader release the writer once
      // the hub reports it. No reader runs while Failed is shown, and the refresh starts one only
      // once Failed is gone; the one it starts must hear only answers from now on, not reports
      // that waited on an old handle since the failed pass.
      panel.ShowOnly(StatusView::Connecting);
      ctx.hStatusDev.store(nullptr);
      PostEngineEvent(engine, EngineEvent::Refresh);
      PostDeviceCommand(engine, DeviceCommand::EnterProg);
      break;
    case rules::ClickStart::AskForProgMode:
      // The status reader releases the writer once the device reports programming mode.
      PostDeviceCommand(engine, DeviceCommand::EnterProg);
      break;
  }
}

uint32_t WriterLockWatcherProc(Engine& engine) {
  StatusPanel& panel = engine.panel;
  while (!panel.writer().Free()) platform::Pause(kLockLookPauseMs);
  // Offered again where the hub was ready for it; elsewhere the status reader offers it once
  // the hub reports its mode.
  engine.ui.Run([&] {
    if (rules::FreedLockOffers(LookAt(engine))) panel.EnableUpdate(true);
  });
  return 0;
}

uint32_t HubListedWaiterProc(Engine& engine) {
  StatusPanel& panel = engine.panel;
  WriterLock& writer = panel.writer();
  const auto giveUp = std::chrono::steady_clock::now() + kHubListedBound;
  for (;;) {
    if (!writer.Waiting()) return 0;
    // Back on the bus, and heard: the click then meets the hub as any click does.
    if (WriterLock::HubListed(*engine.bus) && rules::HubHeard(LookAt(engine))) {
      break;
    }
    // Gone for good: the click is dropped, nothing was sent; Update is offered again once the
    // hub is back.
    if (std::chrono::steady_clock::now() >= giveUp) {
      engine.ui.Run([&] { writer.EndWait(false); });
      return 0;
    }
    platform::Pause(kLockLookPauseMs);
  }
  // The click takes its turn as the user's did: on the UI thread, where it finds the lock free
  // (and goes ahead) or taken (busy). A dialog that ended meanwhile runs nothing.
  engine.ui.Run([&] {
    if (writer.EndWait(true)) OnUpdateClicked(engine);
  });
  return 0;
}

uint32_t BlockWriterProc(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  for (;;) {
    ctx.evWriterGo.Wait();
    {
      // An enter-programming command being sent for this request reaches the hub first; one
      // still queued is dropped (SendDeviceCommand).
      std::lock_guard request(ctx.requestSend);
      ctx.bUpdateRequested = 0;
    }
    ctx.eLastFailure = FailureCause::None;
    panel.ShowOnly(StatusView::Updating);

    // A refused click stores a null image first: never pair it with an older size.
    const uint8_t* const pImage = ctx.pImage;
    const uint32_t cbImage = pImage != nullptr ? ctx.cbImage.load() : 0;
    const std::span<const uint8_t> image(pImage, cbImage);
    const uint32_t blocks = device::BlockCount(cbImage);

    // A status reader that lost the device forgets hCommandDev, and its refresh opens a new one
    // only 300 ms later; a click on ProgMode in between would find the slot empty and fail
    // every block.
    FillIfEmpty(engine, ctx.hCommandDev);

    device::BlockReport report;
    report.Prepare();
    for (uint32_t k = 0; k < blocks; ++k) {
      report.SetBlock(image, k);
      // Only while this program holds the hub's lock: another program's blocks mixed in would
      // leave the hub unable to start.
      if (!panel.writer().MaySend() || !WriteBlock(ctx, report)) {
        panel.FlushProgress();
        ctx.eLastFailure = FailureCause::BlockWrite;
        panel.ShowOnly(StatusView::Failed);
        panel.EnableUpdate(false);
        // Most often the device went away mid-write. Its handle would fail every later pass
        // even after the device is back, and nobody else forgets hCommandDev while Failed is
        // shown, so forget it here: the refresh opens a new one.
        ctx.hCommandDev.store(nullptr);
        PostEngineEvent(engine, EngineEvent::Refresh);
        platform::Pause(50);
        PostEngineEvent(engine, EngineEvent::RestartWriter);
        return 0;
      }
      // The whole percentage sent before this block: 0 for block 0, never 100 (the verifier
      // sets 100 when the device confirms).
      panel.PostProgress(static_cast<int>((k * 3200u) / cbImage));
    }
    panel.FlushProgress();

    if (ctx.bFinishIdle == 1) {
      // hFinishDev may have queued every report since the dispatcher opened it, answers from
      // before the update among them. The poller takes a normal-mode report for a device that
      // already runs its application, so it must read only what comes after the last block:
      // forget the handle and let the poller's event open a new one. No poller or verifier
      // reads it while the finish flag is idle.
      ctx.hFinishDev.store(nullptr);
      PostEngineEvent(engine, EngineEvent::StartPoller);
    }
  }
}

}  // namespace qx::engine
