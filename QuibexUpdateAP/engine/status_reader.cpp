// The status reader follows the device while no image is being written: it shows the mode and
// the version the device reports and hands a pending update request to the block writer.
#include <chrono>

#include "device/reports.hpp"
#include "engine/device_io.hpp"
#include "engine/engine.hpp"
#include "engine/rules.hpp"

namespace qx::engine {
namespace {

// Forgets the reader's handles and, once the bus changed or 300 ms passed, asks the dispatcher
// to reopen the device and start the next reader. While the device is away this is the retry
// cycle, which waits for the bus while nothing is there. `reading` is the handle the reader
// read last, null when it found the slot empty: a handle the dispatcher put into hStatusDev
// since then stays. It was opened for the next reader, and the reports queued on it (the
// verifier's version report, which the reader after Success shows) are that reader's.
uint32_t EndSequence(Engine& engine, platform::HidHandle reading) {
  UpdateContext& ctx = engine.ctx;
  ctx.bStatusEnded = 1;
  ctx.hStatusDev.clear_if(reading);
  reading.reset();
  ctx.hCommandDev.store(nullptr);
  WaitForBusChange(engine, 300);
  PostEngineEvent(engine, EngineEvent::Refresh);
  return 0;
}

bool RequestWaits(Engine& engine) { return rules::RequestWaitsForProgMode(LookAt(engine)); }

// True when it asked the device for its version.
bool OnNormalMode(Engine& engine) {
  StatusPanel& panel = engine.panel;
  const bool greet = rules::ReaderGreets(LookAt(engine));
  if (greet) {
    panel.ShowOnly(StatusView::Connecting);
    panel.SetProgress(0);
    platform::Pause(1);
    SendCommand(engine.ctx.hStatusDev, device::OP_AUX, 0x00, 0x00);
    platform::Pause(1);
    SendCommand(engine.ctx.hStatusDev, device::OP_GET_VERSION, 0x00, 0x00);
  }
  // A click that asked for programming mode took Update back. A normal-mode report can still
  // come after it: the answer to a mode query sent before the enter-programming command, or the
  // greeting of a retry's new reader. Enabling Update then would leave the request waiting
  // behind an enabled button, which keeps the reader from releasing the writer when the device
  // reports programming mode: the hub would stay in programming mode with nothing written.
  // Tested and done on the UI thread, where clicks are handled, so that no click falls in
  // between.
  engine.ui.Run([&] {
    if (RequestWaits(engine)) return;
    panel.EnableUpdate(true);
    engine.ctx.bReaderOffered = 1;
  });
  return greet;
}

// The device is in programming mode. The reader ends here without a pause and keeps its
// handles; reports that arrive meanwhile wait on hStatusDev for the next reader.
uint32_t OnProgrammingMode(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  // One step on the UI thread, where clicks are handled: a click lands before it or after it,
  // never between showing ProgMode and the test for a pending request. A click in between
  // released the writer itself (ProgMode shown) and left its request for this test to release
  // a second time: a second writing pass, which ran into the poller leaving programming mode.
  // Each test still takes the labels as they are at that moment: another worker may change them.
  engine.ui.Run([&] {
    if (!rules::FailedStays(LookAt(engine))) panel.ShowOnly(StatusView::ProgMode);
    ctx.bStatusEnded = 1;
    if (rules::ReaderReleasesWriter(LookAt(engine))) {
      ctx.bUpdateRequested = 0;
      ctx.evWriterGo.Set();
    } else {
      panel.SetProgress(0);
      panel.EnableUpdate(true);
    }
    if (rules::FailedStays(LookAt(engine))) {
      ctx.bUpdateRequested = 0;
      PostEngineEvent(engine, EngineEvent::Refresh);
    }
  });
  return 0;
}

// Nothing came for a while. An update request whose programming-mode report is overdue asks for
// the mode again: through the dispatcher, so that the query follows the enter-programming
// command, which may still wait its turn, and its answer tells the mode the device is in after
// it. A greeting whose mode or version report was lost asks again likewise. A device silent for
// the whole limit ends a waiting request in Failed, with Update offered again, and the reader
// with it (true); otherwise the reader stops asking and waits.
bool AskAgain(Engine& engine, bool modeKnown, bool versionDue,
              std::chrono::steady_clock::time_point& requestSeen, bool& heardInNormalMode,
              SilenceLimit& quiet) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;
  const auto now = std::chrono::steady_clock::now();
  const bool requestWaits = RequestWaits(engine);
  if (!requestWaits) {
    requestSeen = {};
    heardInNormalMode = false;
  } else if (requestSeen == std::chrono::steady_clock::time_point{}) {
    // The request may be younger than this wait: give it a whole interval, and the whole limit
    // from here.
    requestSeen = now;
    quiet.Restart();
    return false;
  }
  if (quiet.Passed()) {
    if (!requestWaits) return false;
    // Update from Failed writes at once, taking the device for one in programming mode. No
    // reader may run alongside that pass: it would take the update's reports for its own, and
    // the poller, which forgets the slots when it ends, would end it showing Detecting over the
    // finishing update. The pass's refresh starts the next reader, as after any failed pass;
    // until then the presence monitor follows the device. One step on the UI thread, where
    // clicks are handled and refreshes start readers: Update is offered only once this reader
    // counts as ended.
    engine.ui.Run([&] {
      ctx.bUpdateRequested = 0;
      ctx.eLastFailure = heardInNormalMode ? FailureCause::Ignored : FailureCause::Silent;
      ctx.bStatusEnded = 1;
      ctx.hStatusDev.store(nullptr);
      panel.ShowOnly(StatusView::Failed);
      panel.EnableUpdate(true);
    });
    return true;
  }
  if (requestWaits) {
    // The enter-programming command goes through the UI thread's queue and the sender
    // first: its answer is overdue only after the longer first wait.
    if (now - requestSeen >= FIRST_ANSWER_WAIT) PostDeviceCommand(engine, DeviceCommand::GetMode);
  } else if (!modeKnown) {
    PostDeviceCommand(engine, DeviceCommand::GetMode);
  } else if (versionDue) {
    SendCommand(ctx.hStatusDev, device::OP_GET_VERSION, 0x00, 0x00);
  }
  return false;
}

}  // namespace

uint32_t StatusReaderProc(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  ctx.evStatusStart.Wait();

  // What the reader still waits to hear. Every reader is followed by the dispatcher's mode
  // query; a normal-mode report makes it ask for the version. A report lost on the way is asked
  // for again, until the device has been silent for the limit.
  bool modeKnown = false;
  bool versionDue = false;
  // When the reader first found an update request waiting for programming mode; the clock's
  // epoch while none waits.
  std::chrono::steady_clock::time_point requestSeen{};
  // The device answered in normal mode once the request had had its time: it ignored it, rather
  // than fell silent.
  bool heardInNormalMode = false;
  SilenceLimit quiet;
  device::InputReport report;
  // The handle of the read under way, for the end sequence: it forgets this one only.
  platform::HidHandle reading;
  while ((reading = ctx.hStatusDev.load())) {
    const auto wait = !modeKnown                           ? FIRST_ANSWER_WAIT
                      : versionDue || RequestWaits(engine) ? ANSWER_INTERVAL
                                                           : IDLE_READ_BOUND;
    const ReadOutcome outcome = ReadNext(reading, report, wait);
    if (outcome == ReadOutcome::Timeout) {
      if (AskAgain(engine, modeKnown, versionDue, requestSeen, heardInNormalMode, quiet)) {
        return 0;
      }
      continue;
    }
    if (outcome != ReadOutcome::Report) {
      ctx.bReaderOffered = 0;
      if (rules::ReaderLossShowsDetecting(LookAt(engine))) {
        panel.ShowOnly(StatusView::Detecting);
        panel.SetVersionText(device::NO_VERSION_TEXT);
      }
      if (outcome == ReadOutcome::Gone) return EndSequence(engine, std::move(reading));
      continue;  // any other error: read again at once while the slot holds a handle
    }
    // While a request waits, only programming mode counts as the device's answer: a device that
    // keeps reporting normal mode ignored the request, which ends in Failed at the limit with
    // Update offered again, instead of waiting behind a disabled button for ever.
    if (!RequestWaits(engine) || (report.IsMode() && report.value() == device::MODE_PROGRAMMING)) {
      quiet.Restart();
    }

    if (report.IsMode() && report.value() == device::MODE_NORMAL && RequestWaits(engine) &&
        requestSeen != std::chrono::steady_clock::time_point{} &&
        std::chrono::steady_clock::now() - requestSeen >= FIRST_ANSWER_WAIT) {
      heardInNormalMode = true;
    }
    if (report.code() == device::RSP_VERSION) {
      versionDue = false;
      panel.SetVersionText(device::FormatVersionText(report.value(), report.value2()));
    } else if (report.IsMode() && report.value() == device::MODE_NORMAL) {
      modeKnown = true;
      if (OnNormalMode(engine)) versionDue = true;
    } else if (report.IsMode() && report.value() == device::MODE_PROGRAMMING) {
      return OnProgrammingMode(engine);
    }
    // Every other report, a result report or a mode byte other than 0 and 1, changes nothing.
  }

  if (!rules::FailedStays(LookAt(engine))) {
    panel.ShowOnly(StatusView::Detecting);
    panel.SetVersionText(device::NO_VERSION_TEXT);
  }
  return EndSequence(engine, nullptr);
}

}  // namespace qx::engine
