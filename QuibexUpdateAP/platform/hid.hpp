// HID access: the only way the program reaches a device.
//
// Backends: hid_linux.cpp (sysfs and /dev/hidrawN), hid_win32.cpp (SetupAPI and HID.DLL),
// and the simulated bus in sim/. Errors cross this boundary as values: a vanished device is
// always ERROR_DEVICE_NOT_CONNECTED, whatever the operating system called it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qx::platform {

// The device has gone away. The only error code the engine tells apart.
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
// Any other failure of a read or write (the engine treats them all alike).
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;

inline constexpr std::size_t HID_OUTPUT_REPORT_BYTES = 40;
inline constexpr std::size_t HID_INPUT_REPORT_BYTES = 8;

using OutputReport = std::span<const uint8_t, HID_OUTPUT_REPORT_BYTES>;
using InputReportBuffer = std::span<uint8_t, HID_INPUT_REPORT_BYTES>;

struct HidAttributes {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// Outcome of one read or write: success, or the error code that says why not.
struct IoResult {
  bool ok = false;
  uint32_t error = 0;

  static IoResult Success() { return {true, 0}; }
  static IoResult Failure(uint32_t code) { return {false, code}; }
};

// One open handle on a HID interface: opened for reading and writing, shared with other
// openers, synchronous. The handle closes itself in its destructor. Owners share it through
// HidHandle: a slot that forgets the handle drops its reference and a read in progress holds
// its own, so the operating system's handle is closed only when the last one lets go and no
// pending read is ever disturbed.
class HidDevice {
 public:
  virtual ~HidDevice() = default;

  // Reads the interface's 16-bit USB vendor and product ID. No report I/O, does not block on
  // the device. False when they cannot be read.
  virtual bool GetAttributes(HidAttributes& attrs) = 0;

  // Writes one output report of 40 bytes. Byte 0 is the report-ID position: the buffer goes to
  // the device as it is, so its first byte is taken as the report number. Blocks until the
  // report has been handed to the device or the write failed. Fails once the device is gone.
  virtual IoResult Write(OutputReport report) = 0;

  // Reads one input report of 8 bytes, byte 0 being the report-ID position. Blocks until the
  // next report queued for this handle arrives: every open handle has its own queue and gets a
  // copy of every report the device sends, and a report that arrives while nobody reads waits
  // there. Once the device is gone, a pending read and every later read fail with
  // ERROR_DEVICE_NOT_CONNECTED.
  virtual IoResult Read(InputReportBuffer report) = 0;
};

using HidHandle = std::shared_ptr<HidDevice>;

// The set of HID interfaces that one process can see.
class HidBus {
 public:
  virtual ~HidBus() = default;

  // The paths of the HID interfaces present now, each once, in the same order on every call
  // while nothing is attached or removed. Does no report I/O and does not wait.
  virtual std::vector<std::string> Enumerate() = 0;

  // Opens one interface for reading and writing, shared, synchronous. Null when it cannot be
  // opened (gone, not ours to open, or held exclusively by another process).
  virtual HidHandle Open(const std::string& path) = 0;
};

// The operating system's own bus. Exists in every build but the simulated-only ones.
std::shared_ptr<HidBus> MakeSystemHidBus();

}  // namespace qx::platform
