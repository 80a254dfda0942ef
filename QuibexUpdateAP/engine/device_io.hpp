// The engine's few ways of touching a device through a handle slot.
#pragma once

#include <chrono>

#include "device/reports.hpp"
#include "engine/context.hpp"

namespace qx::engine {

// Writes one command on the handle the slot holds now; nothing is sent when it is empty (that
// fails at once with NoHandle, which is not Gone). Most callers do not look at the result.
platform::HidStatus SendCommand(DeviceSlot& slot, uint8_t opcode, uint8_t param1, uint8_t param2);

// Reads one input report from the handle the slot holds now, waiting at most `timeout`. The
// reader keeps its own reference for the whole read, so emptying the slot meanwhile does not
// disturb it. An empty slot fails at once with NoHandle. `report` changes only when a whole
// report was read (Ok); after any other outcome it holds what it held before.
platform::HidStatus ReadReport(DeviceSlot& slot, device::InputReport& report,
                               std::chrono::milliseconds timeout = platform::HID_WAIT_FOREVER);

// Fills the slot with a new handle on the device if it is empty.
void FillIfEmpty(Engine& engine, DeviceSlot& slot);

// Forgets the handles of hStatusDev, hCommandDev and hFinishDev, in that order.
void EmptyThreeSlots(UpdateContext& ctx);

}  // namespace qx::engine
