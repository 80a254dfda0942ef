// HID access: the only way the program reaches a device.
//
// Backends: hid_linux.cpp (sysfs and /dev/hidrawN), hid_win32.cpp (SetupAPI and HID.DLL),
// and the simulated bus in sim/. Errors cross this boundary as HidStatus values: each backend
// maps its system's error codes once, so a vanished device is always HidStatus::Gone, whatever
// the operating system called it. Nothing here depends on which headers come before or after.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace qx::platform {

class BusChanges;  // platform/hid/bus_watch.hpp

// The outcome of one HID operation.
enum class HidStatus : uint8_t {
  Ok,
  // A read: no report came within the bound. A write: the device did not take the report within
  // the bound. The handle stays usable and nothing is lost: a report that arrives later is
  // delivered to the next read.
  Timeout,
  // The device is not there (any more): removed, or a path that names nothing.
  Gone,
  // Open only: the user may not open the interface (permissions).
  AccessDenied,
  // Open only: another process holds the interface without sharing it.
  InUse,
  // An operation on an empty handle slot (no handle at all); fails at once. Never returned by a
  // backend.
  NoHandle,
  // Anything else, including a read that delivered less than a whole input report.
  Other,
  // Open only: the interface's reports are not the ones the program speaks (its report
  // descriptor declares other lengths); nothing is ever written to it. HidOpenResult::reason
  // says what does not fit.
  Unsupported,
};

// The value's name ("Ok", "Timeout", ...), for messages and test output.
inline const char* HidStatusName(HidStatus status) {
  switch (status) {
    case HidStatus::Ok:
      return "Ok";
    case HidStatus::Timeout:
      return "Timeout";
    case HidStatus::Gone:
      return "Gone";
    case HidStatus::AccessDenied:
      return "AccessDenied";
    case HidStatus::InUse:
      return "InUse";
    case HidStatus::NoHandle:
      return "NoHandle";
    case HidStatus::Unsupported:
      return "Unsupported";
    case HidStatus::Other:
      break;
  }
  return "Other";
}

// So that test failures print the name (found by argument-dependent lookup).
inline void PrintTo(HidStatus status, std::ostream* out) { *out << HidStatusName(status); }

inline constexpr std::size_t HID_OUTPUT_REPORT_BYTES = 40;
inline constexpr std::size_t HID_INPUT_REPORT_BYTES = 8;

// The timeout of a read that waits as long as it takes. Every negative timeout means the same.
inline constexpr std::chrono::milliseconds HID_WAIT_FOREVER{-1};

// How long a write on Windows waits for the device to take a report before it gives up (the
// kernel bounds a hidraw write on Linux; a simulated write never waits).
inline constexpr std::chrono::milliseconds HID_WRITE_BOUND{1000};

using OutputReport = std::span<const uint8_t, HID_OUTPUT_REPORT_BYTES>;
using InputReportBuffer = std::span<uint8_t, HID_INPUT_REPORT_BYTES>;

struct HidAttributes {
  uint16_t vendorId = 0;
  uint16_t productId = 0;

  friend bool operator==(const HidAttributes&, const HidAttributes&) = default;
};

// One open handle on a HID interface: opened for reading and writing, shared with other
// openers. The handle closes itself in its destructor. Owners share it through HidHandle: a
// slot that forgets the handle drops its reference and a read in progress holds its own, so the
// operating system's handle is closed only when the last one lets go and no pending read is
// ever disturbed.
class HidDevice {
 public:
  virtual ~HidDevice() = default;

  // Reads the interface's 16-bit USB vendor and product ID. No report I/O, does not block on
  // the device. False when they cannot be read.
  virtual bool GetAttributes(HidAttributes& attrs) = 0;

  // Writes one output report of 40 bytes. Byte 0 is the report-ID position: the buffer goes to
  // the device as it is, so its first byte is taken as the report number. Returns once the
  // report has been handed to the device (Ok) or the write failed (Gone once the device is
  // gone). Timeout: the device did not take the report within HID_WRITE_BOUND and the write
  // was cancelled (Windows only).
  virtual HidStatus Write(OutputReport report) = 0;

  // Reads one input report of 8 bytes, byte 0 being the report-ID position. Waits at most
  // `timeout` (HID_WAIT_FOREVER: no bound) for the next report queued for this handle: every
  // open handle has its own queue and gets a copy of every report the device sends, and a
  // report that arrives while nobody reads waits there.
  //   Ok       `report` holds one whole input report.
  //   Timeout  nothing came in time; the handle stays usable, the next read gets the next report.
  //   Gone     the device is gone: a pending read and every later read end so.
  //   Other    any other failure, including a transfer shorter than a whole report.
  // `report` is written only when the outcome is Ok.
  virtual HidStatus Read(InputReportBuffer report, std::chrono::milliseconds timeout) = 0;
};

using HidHandle = std::shared_ptr<HidDevice>;

// One HID interface as the bus lists it, learnt without opening it.
struct HidInterfaceInfo {
  // Opens the interface (HidBus::Open).
  std::string path;
  // The USB port the device sits on: the same string while the device stays on that port,
  // across removal and re-enumeration under another path; "" when the bus cannot tell.
  std::string location;
  // The USB vendor and product ID, when the system gives them without opening the interface.
  std::optional<HidAttributes> ids;

  friend bool operator==(const HidInterfaceInfo&, const HidInterfaceInfo&) = default;
};

// Open's answer: a handle (status Ok), or no handle and the reason.
struct HidOpenResult {
  HidHandle handle;
  HidStatus status = HidStatus::Other;
  // Unsupported: what in the interface's reports does not fit, for the user.
  std::string reason = {};
};

// What the system tells about one interface without any report I/O, for a hub owner to send us.
struct HidInterfaceDetails {
  std::string manufacturer, product, serial;  // the USB strings; "" when unknown
  std::vector<uint8_t> reportDescriptor;      // empty when unknown
  std::string reports;                        // the descriptor's reports in words
  std::string mismatch;  // why the program does not speak to it; "" when it does
};

// The set of HID interfaces that one process can see.
class HidBus {
 public:
  virtual ~HidBus() = default;

  // The HID interfaces present now, each once, in the same order on every call while nothing
  // is attached or removed. Does no report I/O and does not wait.
  virtual std::vector<HidInterfaceInfo> Enumerate() = 0;

  // Opens one interface for reading and writing, shared. Without a handle the status says why:
  // Gone (no such interface), AccessDenied, InUse (held exclusively by another process), Other.
  virtual HidOpenResult Open(const std::string& path) = 0;

  // The interface's USB strings and report descriptor, as far as the system gives them without
  // opening it; none where the backend cannot tell. Does no report I/O.
  virtual std::optional<HidInterfaceDetails> Describe(const std::string& path) {
    (void)path;
    return std::nullopt;
  }

  // The announcements of this bus's changes (bus_watch.hpp); null when it makes none. A bus
  // that views another passes the other's on. The same object on every call.
  virtual std::shared_ptr<BusChanges> Changes() { return nullptr; }
};

// The operating system's own bus. Exists in every build but the simulated-only ones.
std::shared_ptr<HidBus> MakeSystemHidBus();

// What the system's AccessDenied means for the user. Linux: the device node's permissions keep
// the user out (the package's udev rule lets the user at the machine in). Windows: another program
// holds the hub, and closing it is all the user can do.
bool AccessDeniedIsPermission();

}  // namespace qx::platform
