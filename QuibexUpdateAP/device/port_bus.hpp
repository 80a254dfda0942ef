// A view of a HID bus restricted to one USB port, so that several engines can each follow their
// own hub through its mode changes, however often it comes back under a new path.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/hid.hpp"

namespace qx::device {

class PortBus final : public platform::HidBus {
 public:
  // Only interfaces whose location is `location`. A hub whose location the bus cannot tell
  // ("") can only be followed by its path: `fallbackPath` then names the one interface kept.
  PortBus(std::shared_ptr<platform::HidBus> bus, std::string location,
          std::string fallbackPath = {});

  // The inner bus's interfaces on this port, in its order. Does no report I/O and does not wait.
  std::vector<platform::HidInterfaceInfo> Enumerate() override;
  // Opens through the inner bus; a path that is not on this port fails with Gone.
  platform::HidOpenResult Open(const std::string& path) override;
  // The inner bus's: a change anywhere on it may be one on this port.
  std::shared_ptr<platform::BusChanges> Changes() override { return bus_->Changes(); }
  std::optional<platform::HidInterfaceDetails> Describe(const std::string& path) override {
    return bus_->Describe(path);
  }

  const std::string& location() const { return location_; }
  // The path of the first interface the last Enumerate found on this port; the first path
  // known before any.
  std::string LastPath();

 private:
  bool Keeps(const platform::HidInterfaceInfo& info) const;

  const std::shared_ptr<platform::HidBus> bus_;
  const std::string location_;
  const std::string fallbackPath_;
  std::mutex mutex_;
  std::string lastPath_;
};

}  // namespace qx::device
