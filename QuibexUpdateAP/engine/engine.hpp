// The update engine: start-up, the UI thread's two message handlers and the Update request,
// and the five worker procedures.
#pragma once

#include <cstdint>

#include "engine/context.hpp"

namespace qx::engine {

// Private messages of the main dialog; both carry PRIVATE_MSG_TAG as their first parameter.
// Their numbers lie in the range Windows leaves to a window class's own messages (0x0400 on,
// WM_USER there): 100 and 150 past its start.
inline constexpr uint32_t WM_DEVICE_COMMAND = 0x0464;
inline constexpr uint32_t WM_ENGINE_EVENT = 0x0496;
inline constexpr uint32_t PRIVATE_MSG_TAG = 99;

// WM_DEVICE_COMMAND selectors.
inline constexpr uint32_t DEVCMD_GET_MODE = 1125;
inline constexpr uint32_t DEVCMD_AUX = 1126;
inline constexpr uint32_t DEVCMD_ENTER_PROG = 1127;
inline constexpr uint32_t DEVCMD_GET_VERSION = 1129;

// WM_ENGINE_EVENT codes.
inline constexpr uint32_t EVT_REFRESH = 1175;
inline constexpr uint32_t EVT_START_POLLER = 1176;
inline constexpr uint32_t EVT_START_VERIFIER = 1177;
inline constexpr uint32_t EVT_RESTART_WRITER = 1178;
inline constexpr uint32_t EVT_RESTART_PRESENCE = 1179;

inline constexpr int32_t PRESENCE_MISS_LIMIT = 30;

// Posts WM_ENGINE_EVENT with `code`, or WM_DEVICE_COMMAND with `selector`, to the UI thread.
void PostEngineEvent(Engine& engine, uint32_t code);
void PostDeviceCommand(Engine& engine, uint32_t selector);

// The dialog's own steps of start-up, which the engine runs in their place in the sequence.
class StartUpSteps {
 public:
  virtual void SetIcons() = 0;  // big icon, then small
  virtual void BindControls() = 0;
  virtual void LoadStatusTexts() = 0;
  virtual void LayoutStatusLabel(StatusView view) = 0;

 protected:
  ~StartUpSteps() = default;
};

// The dialog or the command line's run has ended: every worker that waits for the bus stops
// waiting (its next event goes nowhere, and it ends). Any thread.
void EndEngine(Engine& engine);

// Start-up, run by the dialog's OnInitDialog on the UI thread before the dialog is shown.
void RunStartUp(Engine& engine, StartUpSteps& steps);

// UI thread handlers. OnDeviceCommand only queues the command; a sender worker writes it.
void OnDeviceCommand(Engine& engine, uint32_t wParam, uint32_t lParam);
void OnEngineEvent(Engine& engine, uint32_t wParam, uint32_t lParam);
void OnUpdateClicked(Engine& engine);

// Worker procedures; each returns 0 when its thread ends.
uint32_t StatusReaderProc(Engine& engine);
uint32_t BlockWriterProc(Engine& engine);
uint32_t ResultPollerProc(Engine& engine);
uint32_t VerifierProc(Engine& engine);
uint32_t PresenceMonitorProc(Engine& engine);
// Waits until the hub that an Update click found taken by another program is free, then offers
// Update again.
uint32_t WriterLockWatcherProc(Engine& engine);
// Waits until the hub that an Update click found off the bus is listed again, then lets the
// click take its turn (or drops it when the hub is gone for good).
uint32_t HubListedWaiterProc(Engine& engine);
// Sends the device commands queued by OnDeviceCommand, in order, and ends when none is left.
uint32_t CommandSenderProc(Engine& engine);

}  // namespace qx::engine
