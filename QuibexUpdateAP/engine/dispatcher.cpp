// The UI thread's half of the engine: device commands, and the engine events with which workers
// hand work back.
#include <mutex>
#include <optional>

#include "device/reports.hpp"
#include "engine/device_io.hpp"
#include "engine/engine.hpp"
#include "engine/rules.hpp"

namespace qx::engine {

namespace {

// Sends one device command on hCommandDev, opening it first when it is empty.
void SendDeviceCommand(Engine& engine, DeviceCommand command) {
  UpdateContext& ctx = engine.ctx;

  // The enter-programming command is the request's: once a writer has taken the request it is
  // stale. A retry from Failed asks for programming mode of a hub that is often in it already,
  // and the status reader may release the writer on the answer to the refresh's mode query
  // before this command is sent; sent after the pass, it would put the updated hub back into
  // programming mode, which erases its flash. Tested and sent under the lock the writer takes
  // the request with, so it reaches the hub before the first block or never.
  std::unique_lock<std::mutex> request;
  if (command == DeviceCommand::EnterProg) {
    request = std::unique_lock(ctx.requestSend);
    if (ctx.bUpdateRequested != 1) return;
    // Never without the hub's lock: another program may be about to write this hub.
    if (!engine.panel.writer().MaySend()) return;
  }

  // The handle the fill left, held: a worker that ends forgets the slots whenever it ends, and
  // a command whose slot was emptied between the fill and the write was dropped without a word
  // (seen with the poller's auxiliary command as the poller ended).
  const platform::HidHandle handle = FillIfEmpty(engine, ctx.hCommandDev);
  if (!handle) return;

  uint8_t opcode = 0;
  uint8_t param2 = 0x00;
  switch (command) {
    case DeviceCommand::GetMode:
      opcode = device::OP_GET_MODE;
      break;
    case DeviceCommand::Aux:
      opcode = device::OP_AUX;
      break;
    case DeviceCommand::EnterProg:
      opcode = device::OP_SET_MODE;
      param2 = device::MODE_PROGRAMMING;
      break;
    case DeviceCommand::GetVersion:
      opcode = device::OP_GET_VERSION;
      break;
    default:
      return;
  }
  const uint8_t param1 = opcode == device::OP_SET_MODE ? 0x01 : 0x00;
  if (SendCommand(handle, opcode, param1, param2) == platform::HidStatus::Gone) {
    // The handle outlived its device: it was unplugged and is back, or gone. Nobody else may
    // forget hCommandDev for a long while (no status reader runs while Failed is shown), and
    // every command would go to the dead handle, so open the device again and send once more.
    ctx.hCommandDev.clear_if(handle);
    SendCommand(FillIfEmpty(engine, ctx.hCommandDev), opcode, param1, param2);
  }
}

}  // namespace

void OnDeviceCommand(Engine& engine, uint32_t wParam, uint32_t lParam) {
  if (wParam != PRIVATE_MSG_TAG) return;
  // A write waits for the device (hidraw up to 5 s per report, Windows up to its bound): never
  // on the UI thread.
  if (engine.ctx.commands.Push(lParam)) StartWorker(engine, CommandSenderProc);
}

uint32_t CommandSenderProc(Engine& engine) {
  while (const std::optional<uint32_t> selector = engine.ctx.commands.Next()) {
    SendDeviceCommand(engine, static_cast<DeviceCommand>(*selector));
  }
  return 0;
}

void OnEngineEvent(Engine& engine, uint32_t wParam, uint32_t lParam) {
  if (wParam != PRIVATE_MSG_TAG) return;
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  FillIfEmpty(engine, ctx.hCommandDev);
  // Posted, so they reach the device after this handler has filled the slots below: the answers
  // then arrive on every handle opened here. Without a device to send them to they would only
  // be dropped by the sender; while the device is away this handler runs a dozen times a
  // second, and each post is a trip through the UI thread's queue and a sender's start.
  if (ctx.hCommandDev.load()) {
    PostDeviceCommand(engine, DeviceCommand::GetMode);
    PostDeviceCommand(engine, DeviceCommand::Aux);
  }
  FillIfEmpty(engine, ctx.hStatusDev);
  FillIfEmpty(engine, ctx.hFinishDev);
  FillIfEmpty(engine, ctx.hPresenceDev);

  switch (static_cast<EngineEvent>(lParam)) {
    case EngineEvent::Refresh:
      // One change at most, never off and on again: each change of the button is a repaint and
      // an event a screen reader speaks ("dimmed"), and a click that falls between them is lost.
      switch (rules::OfferOnRefresh(LookAt(engine))) {
        case rules::RefreshOffer::Offer:
          panel.EnableUpdate(true);
          break;
        case rules::RefreshOffer::TakeBack:
          panel.EnableUpdate(false);
          break;
        case rules::RefreshOffer::Keep:
          break;
      }
      // The reader ends on purpose when the device enters programming mode, and the verifier's
      // refresh starts the next one. A refresh from a reader's retry cycle that arrives in
      // between must not start a reader alongside the update: it would take the update's
      // reports for its own (showing Connecting over Success, offering Update mid-write).
      if (rules::RefreshStartsReader(LookAt(engine))) {
        StartWorker(engine, StatusReaderProc);
        ctx.bStatusEnded = 0;
        ctx.bReaderOffered = 0;
        ctx.evStatusStart.Set();
      }
      break;
    case EngineEvent::StartPoller:
      if (ctx.bFinishIdle == 1) {
        StartWorker(engine, ResultPollerProc);
        ctx.bFinishIdle = 0;
        ctx.evPollerStart.Set();
      }
      break;
    case EngineEvent::StartVerifier:
      if (ctx.bFinishIdle == 1) {
        StartWorker(engine, VerifierProc);
        ctx.bFinishIdle = 0;
        ctx.evVerifierStart.Set();
      }
      break;
    case EngineEvent::RestartWriter:
      // The new writer waits for evWriterGo like the one it replaces. The failed pass disabled
      // Update while no writer waited; now one does, and "please execute again?" must be
      // possible without replugging the device.
      StartWorker(engine, BlockWriterProc);
      if (rules::RestartedWriterOffers(LookAt(engine))) panel.EnableUpdate(true);
      // No presence monitor here: the one chain of monitors goes on by itself. A second one,
      // started together with it, would double the chain after every failed pass, and two
      // starts in quick succession can make one signal of evPresenceStart, leaving one monitor
      // waiting for good.
      break;
    case EngineEvent::RestartPresence:
      StartWorker(engine, PresenceMonitorProc);
      ctx.evPresenceStart.Set();
      break;
    default:
      break;
  }
}

}  // namespace qx::engine
