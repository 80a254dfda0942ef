// Start-up: runs on the UI thread in the dialog's initialisation, before the dialog is shown.
#include "engine/device_io.hpp"
#include "engine/engine.hpp"

namespace qx::engine {

void RunStartUp(Engine& engine, StartUpSteps& steps) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  steps.SetIcons();
  platform::Pause(100);
  steps.BindControls();
  steps.LoadStatusTexts();

  ctx.bUpdateRequested = 0;
  ctx.nMissCount = 0;

  // hFinishDev is opened by the first engine event, not here.
  FillIfEmpty(engine, ctx.hCommandDev);
  FillIfEmpty(engine, ctx.hStatusDev);
  FillIfEmpty(engine, ctx.hPresenceDev);

  ctx.evStatusStart.Reset();
  ctx.evWriterGo.Reset();
  ctx.evPollerStart.Reset();
  ctx.evVerifierStart.Reset();
  ctx.evPresenceStart.Reset();

  // Before any worker runs: a reader that finds no device ends at once and marks itself ended,
  // and its retry refresh must find that mark, not one written over it afterwards.
  ctx.bStatusEnded = 0;
  ctx.bReaderOffered = 0;
  ctx.bFinishIdle = 1;

  StartWorker(engine, StatusReaderProc);
  StartWorker(engine, BlockWriterProc);
  StartWorker(engine, PresenceMonitorProc);

  // The reader and the monitor may run from here on; whatever they show waits for the UI thread
  // and so takes effect after start-up has returned, not undone by the HideAll below. The writer
  // keeps waiting for evWriterGo.
  ctx.evStatusStart.Set();
  ctx.evPresenceStart.Set();

  panel.HideAll();
  for (StatusView view : ALL_STATUS_VIEWS) steps.LayoutStatusLabel(view);

  panel.ResetProgress();

  // Handled after start-up has returned, in this order.
  PostDeviceCommand(engine, DeviceCommand::GetMode);
  PostDeviceCommand(engine, DeviceCommand::GetVersion);
  PostDeviceCommand(engine, DeviceCommand::Aux);
}

}  // namespace qx::engine
