// The Linux side of the bus's announcements (bus_watch.hpp): hidraw nodes arriving, going and
// changing permissions, as udev, the kernel or /dev tell it. Visible for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/hid/bus_watch.hpp"

namespace qx::platform::hidraw {

// The multicast groups of the kernel's uevent socket: the kernel's own messages, and those the
// udev daemon sends once it has handled an event (the node's owner, mode and ACL are set then).
inline constexpr uint32_t UEVENT_GROUP_KERNEL = 1;
inline constexpr uint32_t UEVENT_GROUP_UDEV = 2;

// Whether one message of the uevent socket is about a hidraw node (SUBSYSTEM=hidraw). The
// kernel's is "ACTION@DEVPATH" and KEY=VALUE strings, each ended by a zero byte; udev's begins
// with a header ("libudev", a zero, then 32-bit fields in the sender's byte order, the offset
// and length of its KEY=VALUE strings at bytes 16 and 20). Anything malformed is not.
bool UeventIsHidraw(std::span<const uint8_t> message);

// Whether a name in /dev is a hidraw node's ("hidraw" and digits).
bool IsHidrawNodeName(std::string_view name);

// Watches one set of sources on a thread of its own, which blocks until one of them speaks (no
// timer), and announces every change of a hidraw node. Active while at least one source works;
// a source that fails is dropped, and with the last one the announcements stop (inactive), so
// waits fall back to their bounds. Messages that may have been lost (a full socket buffer, an
// overflowing inotify queue) are announced as a change.
class HidrawWatch {
 public:
  struct Sources {
    // The uevent groups to listen to (UEVENT_GROUP_*); 0 for none.
    uint32_t ueventGroups = 0;
    // A directory whose hidraw entries are watched with inotify (created, deleted, renamed,
    // attributes changed); "" for none.
    std::string nodeDir;
  };

  // What the system's watch listens to: udev's messages where a udev daemon runs, since it
  // announces a node only once its permissions are set (an inotify event would come before,
  // and the hub would be refused); the kernel's messages and /dev where none runs, as in
  // containers and small virtual machines.
  static Sources SystemSources();

  // Sets the sources up before it returns (so nothing that happens after is missed), then
  // starts the thread.
  explicit HidrawWatch(const Sources& sources);
  // Stops the thread and closes the sources.
  ~HidrawWatch();
  HidrawWatch(const HidrawWatch&) = delete;
  HidrawWatch& operator=(const HidrawWatch&) = delete;

  const std::shared_ptr<BusChanges>& changes() const { return changes_; }

 private:
  void Run();
  // Reads what a source has; false when the source failed and must be dropped.
  bool DrainUevents();
  bool DrainNodeDir();

  const std::shared_ptr<BusChanges> changes_ = std::make_shared<BusChanges>();
  int uevents_ = -1;
  int nodeDir_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

// The system's watch, made with the first call and never destroyed.
std::shared_ptr<BusChanges> SystemBusChanges();

}  // namespace qx::platform::hidraw
