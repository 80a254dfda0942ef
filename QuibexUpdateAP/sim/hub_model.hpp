// The hub's protocol and state, without a bus: what it answers to each output report, its mode,
// its version and its flash. The simulated hub (sim_hub.hpp) plays it on the in-process bus, the
// gadget hub (gadget_hub.hpp) on a USB gadget under a real kernel; each decides how a change of
// mode shows on its bus and which faults it adds.
//
// What it answers (input reports: byte 0 is 0, the report-ID position; bytes 1 to 3 "OA3";
// byte 4 the code; byte 5 zero):
//   0D 00 00 mode query      -> mode report (code 0x8C, or the one set), byte 7 = mode
//   08 00 00 version query   -> 0x88, byte 7 = major, byte 6 = minor << 4 | variant, in either
//                               mode: the new version after a programming that left the
//                               expected image
//   14 00 00 auxiliary       -> nothing
//   0B 01 00 / 0B 01 01      -> enter / leave programming mode: the mode changes (entering
//                               erases the flash from 0x3000; leaving makes the new version
//                               current when the flash holds the expected image). The outcome
//                               says so, and the player announces it or leaves the bus. A
//                               request for the mode it is already in is answered with a mode
//                               report.
//   0E 01 03 result query    -> in programming mode 0x90, byte 7 = 1 when the flash from 0x3000
//                               holds exactly the expected image, else 0 (or the override); in
//                               normal mode nothing
//   0F 20 hh ll + 32 bytes   -> nothing; stored at hhll in programming mode (from 0x3000, cut at
//                               0xFFFF), ignored in normal mode
//   anything else, or without the "AOA3" magic -> nothing
// Not thread-safe: the player holds its own lock around it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/protocol.hpp"
#include "platform/hid/hid.hpp"

namespace qx::sim {

using InputBytes = std::array<uint8_t, platform::HID_INPUT_REPORT_BYTES>;
using OutputBytes = std::array<uint8_t, platform::HID_OUTPUT_REPORT_BYTES>;

struct HubVersion {
  uint8_t major = 0x01;
  uint8_t minorAndFlags = 0x10;  // minor << 4 | variant (0xC: the "C" variant)
  friend bool operator==(const HubVersion&, const HubVersion&) = default;
};

// What one output report did to the hub.
struct ReportEffect {
  bool magicOk = false;  // began with "AOA3"
  uint8_t opcode = 0;
  std::optional<uint32_t> block;  // a block write at 0x3000 + 32k: k, stored or not
  bool stored = false;            // the block went into the flash
  bool resultAnswered = false;
  bool programmingCompleted = false;     // left programming mode with the expected image
  std::optional<uint8_t> modeChangedTo;  // the mode changed: announce it, or leave the bus
  std::vector<InputBytes> answers;       // to send, in order
};

class HubModel {
 public:
  static constexpr uint32_t FLASH_BYTES = 0x10000;
  static constexpr uint32_t FLASH_IMAGE_BASE = 0x3000;
  static constexpr uint8_t MODE_PROGRAMMING = device::MODE_PROGRAMMING;
  static constexpr uint8_t MODE_NORMAL = device::MODE_NORMAL;

  // Acts on one output report as the hub's firmware does.
  ReportEffect Receive(const OutputBytes& bytes);

  // The block index a report writes, when it is a block write on the 32-byte grid from 0x3000.
  static std::optional<uint32_t> BlockIndexOf(const OutputBytes& bytes);
  // An input report as the hub builds it.
  static InputBytes MakeReport(uint8_t code, uint8_t value, uint8_t value2 = 0);
  InputBytes ModeReport() const { return MakeReport(modeCode, mode); }

  bool FlashHoldsExpectedImage() const;

  uint8_t mode = MODE_NORMAL;
  HubVersion version;
  HubVersion newVersion{0x01, 0x20};
  std::optional<std::vector<uint8_t>> expected;
  std::optional<uint8_t> resultOverride;
  std::vector<uint8_t> flash = std::vector<uint8_t>(FLASH_BYTES, 0xFF);
  uint8_t modeCode = device::RSP_MODE;
  // A version query has not come since the hub left programming mode.
  bool afterProgramming = false;
};

}  // namespace qx::sim
