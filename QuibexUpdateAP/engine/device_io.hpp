// The engine's few ways of touching a device through a handle slot.
#pragma once

#include "device/reports.hpp"
#include "engine/context.hpp"

namespace qx::engine {

// A read or write on an empty slot fails at once with this code, like one on a null handle.
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;

// Writes one command on the handle the slot holds now; nothing is sent when it is empty (that
// fails with ERROR_INVALID_HANDLE). Most callers do not look at the result.
platform::IoResult SendCommand(DeviceSlot& slot, uint8_t opcode, uint8_t param1, uint8_t param2);

// Reads one input report from the handle the slot holds now. The reader keeps its own
// reference for the whole read, so emptying the slot meanwhile does not disturb it.
platform::IoResult ReadReport(DeviceSlot& slot, device::InputReport& report);

// Fills the slot with a new handle on the device if it is empty.
void FillIfEmpty(Engine& engine, DeviceSlot& slot);

// Forgets the handles of hStatusDev, hCommandDev and hFinishDev, in that order.
void EmptyThreeSlots(UpdateContext& ctx);

}  // namespace qx::engine
