// The update engine: start-up, the UI thread's two message handlers and the Update request,
// and the five worker procedures.
//
// An update on its normal path (the decisions on the way are the rules of engine/rules.hpp):
//  1. Start-up shows Detecting and starts the status reader, the presence monitor and a block
//     writer, which waits. The presence monitor finds the hub: Connecting, and a refresh
//     (OnEngineEvent) opens the four handles and asks the hub's mode.
//  2. The status reader hears normal mode: it asks the version, shows it and offers Update.
//  3. The click (OnUpdateClicked) takes the hub's writer lock, takes Update back and sends the
//     enter-programming command through the command sender.
//  4. The hub leaves the bus and comes back in programming mode; the status reader hears it,
//     shows ProgMode, ends, and hands the request to the writer (evWriterGo).
//  5. The block writer shows Updating and writes every 32-byte block; after the last it starts
//     the result poller.
//  6. The result poller asks for the programming result; on success it sends the
//     leave-programming command and starts the verifier.
//  7. The hub restarts into its new firmware; the verifier hears normal mode and its version:
//     Success, 100 %, and the refresh starts the next status reader, which shows the version.
// A hub that leaves at a block: the writer's block fails (Failed, a new writer waits, Update is
// offered again); the presence monitor and the status reader show Detecting once it is gone for
// good, and the refresh after its return reopens the handles.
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

// What the engine posts to itself, by the numbers above.
enum class EngineEvent : uint32_t {
  Refresh = EVT_REFRESH,                   // reopen the hub's handles, ask its mode, next reader
  StartPoller = EVT_START_POLLER,          // the last block went: ask for the result
  StartVerifier = EVT_START_VERIFIER,      // the hub took the image: wait for it to restart
  RestartWriter = EVT_RESTART_WRITER,      // a pass failed: a new writer waits for a click
  RestartPresence = EVT_RESTART_PRESENCE,  // the next presence pass
};
enum class DeviceCommand : uint32_t {
  GetMode = DEVCMD_GET_MODE,
  Aux = DEVCMD_AUX,
  EnterProg = DEVCMD_ENTER_PROG,
  GetVersion = DEVCMD_GET_VERSION,
};

// Posts WM_ENGINE_EVENT with `event`, or WM_DEVICE_COMMAND with `command`, to the UI thread.
void PostEngineEvent(Engine& engine, EngineEvent event);
void PostDeviceCommand(Engine& engine, DeviceCommand command);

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
