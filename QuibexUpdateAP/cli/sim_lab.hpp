// The simulated hubs of --simulate: each on a USB port of its own on one simulated bus, with the
// faults of --sim-fault.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "cli/options.hpp"
#include "platform/hid/hid.hpp"
#include "platform/system/hub_lock.hpp"
#include "sim/sim_bus.hpp"
#include "sim/sim_hub.hpp"

namespace qx::cli {

class SimLab {
 public:
  // `count` hubs in normal mode at V01.1, each reporting V01.2 once it holds `image`, plugged
  // into ports "sim-port:1" and on in order, with serial strings "QXSIM0001" and on. Each
  // report written takes `perReport`. With `plugApart` above zero the hubs start unplugged:
  // StartPlugging plugs hub K in K times that long after it was called.
  SimLab(int count, std::span<const SimFaultOption> faults, std::span<const uint8_t> image,
         std::chrono::microseconds perReport,
         std::chrono::milliseconds plugApart = std::chrono::milliseconds(0));
  // Stops plugging before the hubs go.
  ~SimLab();
  SimLab(const SimLab&) = delete;
  SimLab& operator=(const SimLab&) = delete;

  // Plugs hub 1 in `plugApart` from now and each next one `plugApart` later, on a thread of its
  // own, so that a run starts with no hub (as one that waits for a hub does); nothing without
  // `plugApart`. Called once the program has been handed the lab, so that a test can
  // give the hubs faults before any is on the bus.
  void StartPlugging();

  // The bus the program sees.
  std::shared_ptr<platform::HidBus> bus() const { return bus_; }
  std::shared_ptr<sim::SimBus> simBus() const { return simBus_; }
  // The writer locks of these hubs: they live in this process only, like the hubs.
  std::shared_ptr<platform::HubLocks> locks() const { return locks_; }
  // Hub k, 1 for the first.
  sim::SimHub& hub(int k) { return *hubs_.at(k - 1); }
  int count() const { return static_cast<int>(hubs_.size()); }

 private:
  std::shared_ptr<sim::SimBus> simBus_;
  std::shared_ptr<platform::HidBus> bus_;
  std::vector<std::unique_ptr<sim::SimHub>> hubs_;
  std::shared_ptr<platform::HubLocks> locks_ = platform::MakeProcessHubLocks();
  const std::chrono::milliseconds plugApart_;
  std::mutex mutex_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::thread plugger_;
};

}  // namespace qx::cli
