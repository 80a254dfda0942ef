// One hub, one engine: the whole program's engine on the command line's status model, seeing only
// the hub on one USB port, driven as a user drives the dialog (wait until Update is offered,
// press it, wait for the outcome).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/reporter.hpp"
#include "cli/status_model.hpp"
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

// The firmware version `image` installs, as the hub reports it ("V01.2"): the embedded image's,
// which the program knows, for the embedded image and for a file with the very same bytes; ""
// for any other image, whose version the program cannot know.
std::string VersionImageInstalls(std::span<const uint8_t> image);

// Which hubs an update leaves alone: those in normal mode that report `version` already. Empty:
// none (--reinstall, or an image whose version is unknown).
struct SkipRule {
  std::string version;

  // The rule of an update that writes `image`, with --reinstall or without.
  static SkipRule For(std::span<const uint8_t> image, bool reinstall);
  // Whether a hub in normal mode that reports `reported` ("" while unknown) is left alone.
  bool Skips(const std::string& reported) const { return !version.empty() && reported == version; }
};

// What an update does once its deadline has passed, from what the engine shows `now`: `requested`
// once Update was pressed, `passStarted` once the writing pass began, `hubOnPort` whether the hub
// is still on its port (asked only when it decides).
enum class PastDeadline {
  Wait,        // blocks are being written, or a request's writing pass may still start
  Silent,      // the hub did not answer, or stopped answering
  NotStarted,  // Update is offered again with nothing written: the request came to nothing
};
PastDeadline StepPastDeadline(const StatusModel::Seen& now, bool requested, bool passStarted,
                              const std::function<bool()>& hubOnPort);

// The outcome of a hub left alone: "up-to-date", exit 0, "already up to date".
HubOutcome UpToDateOutcome(const std::string& version);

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
  // A hub that another program is updating is left alone: Result::Busy. A hub in normal
  // mode that reports the version `skip` names is left alone too, before anything is written:
  // UpToDateOutcome.
  HubOutcome Update(Clock::duration timeout, const SkipRule& skip = {});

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
