// One hub, one engine: the whole program's engine on the command line's status model, seeing only
// the hub on one USB port, driven as a user drives the dialog (wait until Update is offered,
// press it, wait for the outcome).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/reporter.hpp"
#include "device/discovery.hpp"
#include "device/port_bus.hpp"
#include "engine/context.hpp"
#include "platform/hid/hid.hpp"
#include "platform/system/hub_lock.hpp"
#include "platform/system/power.hpp"

namespace qx::cli {

// Discovery's: every hub attached now, one per USB port, and why one cannot be opened.
using device::FindHubs;
using device::FoundHub;

// What the user must do about a hub that cannot be opened.
std::string RefusedMessage(platform::HidStatus status, const std::string& path,
                           const std::string& reason = {});

// The shared image of a run: the embedded one or --image's, already checked.
using ImageBytes = std::shared_ptr<const std::vector<uint8_t>>;

class HubSession {
 public:
  using Clock = std::chrono::steady_clock;

  // `locks`: the hub's writer lock is taken there before anything is written; none: no lock.
  // `sleep`: held while the engine shows Updating (from the first block until the update ends);
  // none: nothing is held.
  HubSession(std::shared_ptr<device::PortBus> view, ImageBytes image, Reporter& reporter,
             int reporterIndex, std::shared_ptr<platform::HubLocks> locks = nullptr,
             std::shared_ptr<platform::SleepInhibitor> sleep = nullptr);

  // Updates the hub: waits until the engine offers the update, presses Update and follows the
  // hub to Success or Failed. Gives up after `timeout` unless blocks are being written; an
  // interrupt before the Update request ends the session, one after it waits for the outcome.
  // A hub that another program is updating is left alone: "busy", kExitBusy.
  HubOutcome Update(Clock::duration timeout);

  struct Status {
    std::string mode;     // "normal", "programming", or "" when the hub did not answer
    std::string version;  // "" when unknown
  };
  // The hub's mode and version as the engine learns them at start-up, within `bound`.
  Status Query(Clock::duration bound);

 private:
  std::shared_ptr<device::PortBus> view_;
  ImageBytes image_;
  Reporter& reporter_;
  const int index_;
  std::shared_ptr<platform::HubLocks> locks_;
  std::shared_ptr<platform::SleepInhibitor> sleep_;
};

}  // namespace qx::cli
