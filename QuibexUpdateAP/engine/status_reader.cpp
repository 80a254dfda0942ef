// The status reader follows the device while no image is being written: it shows the mode and
// the version the device reports and hands a pending update request to the block writer.
#include "device/reports.hpp"
#include "engine/device_io.hpp"
#include "engine/engine.hpp"

namespace qx::engine {
namespace {

constexpr char16_t kNoVersion[] = u"V00.00";

// Forgets the reader's handles and, 300 ms later, asks the dispatcher to reopen the device and
// start the next reader. While the device is away this is the retry cycle.
uint32_t EndSequence(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  ctx.bStatusEnded = 1;
  ctx.hStatusDev.store(nullptr);
  ctx.hCommandDev.store(nullptr);
  platform::Pause(300);
  engine.panel.PostEngineEvent(EVT_REFRESH);
  return 0;
}

void OnNormalMode(Engine& engine) {
  StatusPanel& panel = engine.panel;
  if (!panel.IsShown(StatusView::Success)) {
    panel.ShowOnly(StatusView::Connecting);
    panel.SetProgress(0);
    platform::Pause(1);
    SendCommand(engine.ctx.hStatusDev, device::OP_AUX, 0x00, 0x00);
    platform::Pause(1);
    SendCommand(engine.ctx.hStatusDev, device::OP_GET_VERSION, 0x00, 0x00);
  }
  panel.EnableUpdate(true);
}

// The device is in programming mode. The reader ends here without a pause and keeps its
// handles; reports that arrive meanwhile wait on hStatusDev for the next reader.
uint32_t OnProgrammingMode(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  // Each test takes the labels as they are at that moment: another worker may change them.
  if (!panel.IsShown(StatusView::Failed)) panel.ShowOnly(StatusView::ProgMode);
  ctx.bStatusEnded = 1;
  if (!panel.IsUpdateEnabled() && ctx.bUpdateRequested == 1 && !panel.IsShown(StatusView::Failed)) {
    ctx.bUpdateRequested = 0;
    ctx.evWriterGo.Set();
  } else {
    panel.SetProgress(0);
    panel.EnableUpdate(true);
  }
  if (panel.IsShown(StatusView::Failed)) {
    ctx.bUpdateRequested = 0;
    panel.PostEngineEvent(EVT_REFRESH);
  }
  return 0;
}

}  // namespace

uint32_t StatusReaderProc(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  ctx.evStatusStart.Wait();

  device::InputReport report;
  while (ctx.hStatusDev.load()) {
    const platform::HidStatus result = ReadReport(ctx.hStatusDev, report);
    if (result != platform::HidStatus::Ok) {
      if (panel.IsShown(StatusView::Success) || panel.IsShown(StatusView::Connecting)) {
        panel.ShowOnly(StatusView::Detecting);
        panel.SetVersionText(kNoVersion);
      }
      if (result == platform::HidStatus::Gone) return EndSequence(engine);
      continue;  // any other error: read again at once while the slot holds a handle
    }

    if (report.code() == device::RSP_VERSION) {
      panel.SetVersionText(device::FormatVersionText(report.value(), report.value2()));
    } else if (report.IsMode() && report.value() == device::MODE_NORMAL) {
      OnNormalMode(engine);
    } else if (report.IsMode() && report.value() == device::MODE_PROGRAMMING) {
      return OnProgrammingMode(engine);
    }
    // Every other report, a result report or a mode byte other than 0 and 1, changes nothing.
  }

  if (!panel.IsShown(StatusView::Failed)) {
    panel.ShowOnly(StatusView::Detecting);
    panel.SetVersionText(kNoVersion);
  }
  return EndSequence(engine);
}

}  // namespace qx::engine
