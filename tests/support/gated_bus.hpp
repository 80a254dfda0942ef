// Test helpers for driving the program's real dialog through an update: a gate that holds the
// block writer inside one block for as long as a test needs the Updating state, and a bus that
// puts the gate in front of the simulated one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/reports.hpp"
#include "platform/dialog/dialog.hpp"
#include "platform/hid/hid.hpp"
#include "platform/system/thread.hpp"
#include "res/firmware.hpp"
#include "sim/forwarding_bus.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"

namespace qx::test {

// Holds the block writer inside the write of one block until the test lets it go, so that the
// Updating state lasts exactly as long as the test needs it.
class BlockGate {
 public:
  void HoldAt(uint32_t block) {
    std::lock_guard lock(mutex_);
    holdAt_ = block;
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    if (++blocks_ != holdAt_) return;
    holding_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    holding_ = false;
  }
  bool Holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t blocks_ = 0;
  uint32_t holdAt_ = 0;
  bool holding_ = false;
  bool released_ = false;
};

// The hub the dialog tests update, behind a gate: V01.1 in normal mode, V01.2 after a good
// programming of the embedded image, every report 1 ms late; pauses at a tenth.
class GatedHubRig {
 protected:
  GatedHubRig() {
    platform::SetPauseScale(1, 10);
    hub_.SetMode(1);
    hub_.SetVersion({0x01, 0x10});
    hub_.SetNewVersion({0x01, 0x20});
    hub_.SetExpectedImage(res::EmbeddedFirmwareImage());
    hub_.SetReportDelay(std::chrono::milliseconds(1));
    hub_.Attach(bus_);
  }
  ~GatedHubRig() {
    gate_->Release();
    platform::SetPauseScale(1, 1);
  }
  // The bus the program sees: the simulated one, with the gate in front of every block.
  std::shared_ptr<platform::HidBus> GatedView() {
    return std::make_shared<sim::ForwardingBus>(bus_,
                                                [gate = gate_](platform::OutputReport report) {
                                                  if (report[4] == device::OP_WRITE_BLOCK)
                                                    gate->Pass();
                                                });
  }

  std::shared_ptr<sim::SimBus> bus_ = std::make_shared<sim::SimBus>();
  sim::SimHub hub_;
  std::shared_ptr<BlockGate> gate_ = std::make_shared<BlockGate>();
};

}  // namespace qx::test
