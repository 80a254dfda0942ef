// The hub of the demo programs: the real dialog and engine update it as they would the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/hid/hid.hpp"

namespace qx::sim {

// A simulated bus that one hub is plugged into about 1.5 s after the call (so that the dialog
// is seen detecting it first), in normal mode at V01.1; it reports V01.2 once it holds `image`,
// the program's own. It answers every report a millisecond late and takes a millisecond for
// every report written, as a device on a full-speed interrupt endpoint does; otherwise the image
// would be written before anyone could see the progress bar move. The hub is never freed: the
// workers use it until the process ends.
std::shared_ptr<platform::HidBus> MakeDemoBus(std::span<const uint8_t> image);

// `bus` with every report written taking `perReport` on the writing thread, as on a device that
// takes one report per interrupt interval.
std::shared_ptr<platform::HidBus> MakePacedBus(std::shared_ptr<platform::HidBus> bus,
                                               std::chrono::microseconds perReport);

}  // namespace qx::sim
