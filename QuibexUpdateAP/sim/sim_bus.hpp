// A virtual HID bus that lives in the process: devices are attached and removed at any moment
// from any thread, and every handle opened on it behaves like one the HID class driver gives
// out: its own queue of input reports, reads that wait at most a given time and end with Gone
// once the device is gone, and a close when the last owner lets go.
//
// Used by the tests, the benchmarks and the demo program. The hub's protocol lives in
// sim_hub.hpp; this file knows nothing about it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/protocol.hpp"
#include "platform/hid/bus_watch.hpp"
#include "platform/hid/hid.hpp"

namespace qx::sim {

using InputBytes = std::array<uint8_t, platform::HID_INPUT_REPORT_BYTES>;
using OutputBytes = std::array<uint8_t, platform::HID_OUTPUT_REPORT_BYTES>;

// Names one open handle on a simulated bus. Unique within the process, never 0.
using HandleId = uint64_t;

// The id of a handle that a SimBus gave out; 0 for a null handle or any other kind of handle.
HandleId IdOf(const platform::HidHandle& handle);
// The path of the device a SimBus handle was opened on; "" for a null or any other handle.
std::string PathOf(const platform::HidHandle& handle);

// One output report as a simulated device received it.
struct WriteRecord {
  OutputBytes bytes{};
  HandleId handle = 0;
  bool ok = true;  // what Write returned
};

// Called for every write to an attached device, on the writing thread, with no lock of the
// bus held: it may send input reports, remove the device or attach others. Its result is what
// Write returns.
using WriteHandler = std::function<platform::HidStatus(HandleId handle, const OutputBytes& bytes)>;

struct DeviceSetup {
  uint16_t vendorId = device::TARGET_VID;
  uint16_t productId = device::TARGET_PID;
  // GetAttributes returns false on every handle of this device.
  bool attributesFail = false;
  // Another process holds the device without sharing: Open fails with InUse.
  bool heldExclusively = false;
  // The user may not open the device: Open fails with AccessDenied.
  bool accessDenied = false;
  // The USB port the device sits on, which Enumerate lists as its location. Empty: a port of
  // its own, "sim-port:N" after the device's first path number. Attach a device again with the
  // same location to plug it back into the same port.
  std::string location;
  // Whether Enumerate lists the vendor and product ID (as sysfs does), or leaves them unknown
  // until the device is opened (as SetupAPI does).
  bool listIds = true;
  // "sim:N" to appear under; a new number when empty. A number that is in use is not reused.
  std::optional<uint32_t> pathNumber;
  // The USB serial string Describe gives; empty: the device has none.
  std::string serial;
  // Null: every write succeeds and nothing else happens.
  WriteHandler onWrite;
  // Keep a WriteRecord of every write (see SimDevice::Writes).
  bool recordWrites = true;
};

class SimBus;
class SimHandle;
struct BusCore;

// The bus side of one attached interface. Stays valid after removal; a removed device never
// comes back (attach a new one, possibly under the same path).
class SimDevice : public std::enable_shared_from_this<SimDevice> {
 public:
  SimDevice(std::weak_ptr<BusCore> bus, DeviceSetup setup, uint32_t pathNumber);
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const std::string& path() const { return path_; }
  uint32_t pathNumber() const { return pathNumber_; }
  uint16_t vendorId() const { return setup_.vendorId; }
  uint16_t productId() const { return setup_.productId; }
  const std::string& location() const { return location_; }
  const std::string& serial() const { return setup_.serial; }
  bool IsAttached() const;

  // Takes the device off the bus: it disappears from enumeration, a pending read and every later
  // read on its handles end with Gone, and writes too. Idempotent.
  void Remove();

  // The device sends an input report: every handle open now gets a copy at the end of its
  // queue. Dropped when the device is removed or no handle is open.
  void SendInput(const InputBytes& report);

  // A transfer shorter than a whole report, `length` bytes of `report`, goes to every handle open
  // now. The read that takes it writes those bytes into the caller's buffer, as a careless
  // driver might, and fails with Other: a short read is never a report.
  void SendShortInput(const InputBytes& report, std::size_t length);

  // The next read on every handle open now, after the reports already queued there, fails
  // with `error` (a driver error that is not a removal, say). Nothing when removed.
  void FailNextRead(platform::HidStatus error);
  // While held, Open fails with InUse; while denied, with AccessDenied. Handles already open
  // stay open.
  void SetHeldExclusively(bool held);
  void SetAccessDenied(bool denied);
  void SetAttributesFail(bool fail);

  // Handles on this device that are still open (not yet destroyed), removed or not.
  std::size_t OpenHandleCount() const;
  // Threads blocked in Read on a handle of this device right now.
  std::size_t PendingReadCount() const;
  // Reports waiting in the queue of one handle (0 for a handle of another device).
  std::size_t QueuedInputCount(HandleId handle) const;

  // Every write received, in order (empty when recordWrites is off).
  std::vector<WriteRecord> Writes() const;
  std::size_t WriteCount() const;
  void ClearWrites();
  // Block until `pred` holds over the write record, at most `bound`. True when it held.
  bool WaitUntil(const std::function<bool(const std::vector<WriteRecord>&)>& pred,
                 std::chrono::milliseconds bound) const;
  bool WaitForWrites(std::size_t count, std::chrono::milliseconds bound) const;

 private:
  friend class SimBus;
  friend class SimHandle;

  platform::HidStatus Write(HandleId handle, const OutputBytes& bytes);
  platform::HidStatus Read(SimHandle& handle, platform::InputReportBuffer out,
                           std::chrono::milliseconds timeout);
  bool GetAttributes(platform::HidAttributes& attrs) const;
  // No handle, and why, when the device may not be opened now.
  platform::HidOpenResult OpenHandle(const std::shared_ptr<BusCore>& bus);
  void Forget(SimHandle& handle);
  void MarkRemoved();

  const std::weak_ptr<BusCore> bus_;
  const DeviceSetup setup_;
  const uint32_t pathNumber_;
  const std::string path_;
  const std::string location_;

  mutable std::mutex mutex_;
  // Readers wait here for a report or removal; record waiters for a new write.
  mutable std::condition_variable cv_;
  bool removed_ = false;
  bool heldExclusively_;
  bool accessDenied_;
  bool attributesFail_;
  std::vector<SimHandle*> handles_;
  std::size_t pendingReads_ = 0;
  std::vector<WriteRecord> writes_;
};

// platform::HidBus over simulated devices. Enumeration lists the attached devices by path
// number, which for new paths is the order of attachment. Devices and handles may outlive the
// bus; destroying the bus removes every device still attached.
class SimBus : public platform::HidBus {
 public:
  SimBus();
  ~SimBus() override;
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  // Plugs in a new device; it is visible to the next Enumerate.
  std::shared_ptr<SimDevice> Attach(DeviceSetup setup = {});
  // The attached devices, in enumeration order.
  std::vector<std::shared_ptr<SimDevice>> Devices() const;
  std::shared_ptr<SimDevice> Find(const std::string& path) const;

  std::vector<platform::HidInterfaceInfo> Enumerate() override;
  // Fails with Gone for a path that names no attached device.
  platform::HidOpenResult Open(const std::string& path) override;
  // The device's serial string (DeviceSetup::serial); nothing for a path that names no attached
  // device.
  std::optional<platform::HidInterfaceDetails> Describe(const std::string& path) override;
  // Announces every attach and removal, and every change of a device's permissions, once the
  // change shows in Enumerate and Open. Active from the start.
  std::shared_ptr<platform::BusChanges> Changes() override;
  // Off: the bus no longer announces anything, like a system without udev and inotify, and a
  // wait for a change lasts its whole bound. On again: announcements come again.
  void SetAnnouncing(bool on);

  // Handles opened on this bus and not yet destroyed, on any device, attached or removed. A
  // test that sees this stay above zero after every owner let go has found a leak.
  std::size_t OpenHandleCount() const;
  uint64_t EnumerateCalls() const;
  uint64_t OpenCalls() const;

 private:
  std::shared_ptr<BusCore> core_;
};

}  // namespace qx::sim
