// The dialog program's engine, headless, on a recorded hub (sim/replay_bus.hpp): what a
// recording of the dialog turns into as a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace qx::test {

struct EngineReplay {
  // Empty when the recording could not be loaded; `departure` says why then.
  bool loaded = false;
  // The label shown when the run ended, and the firmware version shown.
  engine::StatusView shown = engine::StatusView::Detecting;
  std::u16string version;
  // "" while the program kept to the recording; the difference otherwise.
  std::string departure;
  // The dialog's changes, for a failure message.
  std::string changes;
};

// Runs the whole dialog program on the hub recorded in `file`, writing `image` when Update is
// pressed: with `pressUpdate` it presses Update as soon as the program offers it and waits for
// the update's end (Success or Failed); without, it waits until the hub has been greeted. At most
// `bound`; the engine's pauses and the recording's pace run at 1/20 of real time meanwhile.
EngineReplay ReplayOnEngine(const std::string& file, std::vector<uint8_t> image, bool pressUpdate,
                            std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace qx::test
