// Everything that passes between the program and the hub: 40-byte output reports (commands and
// image blocks) and 8-byte input reports (answers and status).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "device/protocol.hpp"
#include "platform/hid/hid.hpp"

namespace qx::device {

// A command: magic, opcode, two parameter bytes, then 33 bytes of zero.
struct CommandReport {
  std::array<uint8_t, OUTPUT_REPORT_SIZE> bytes{};

  CommandReport(uint8_t opcode, uint8_t param1, uint8_t param2);
  platform::OutputReport span() const { return platform::OutputReport(bytes); }
};

// One 32-byte block of the image: magic, OP_WRITE_BLOCK, length 0x20 (always, the last block
// too), the device address high byte first, then the data. A last block shorter than 32 bytes
// is filled up with 0xFF.
struct BlockReport {
  std::array<uint8_t, OUTPUT_REPORT_SIZE> bytes{};

  // Sets every byte to 0xFF, then writes the fixed header (magic, opcode, length).
  void Prepare();
  // Puts block k of `image` and its address into the report; Prepare must have run.
  void SetBlock(std::span<const uint8_t> image, uint32_t k);
  platform::OutputReport span() const { return platform::OutputReport(bytes); }
};

// An input report as the platform delivers it. Only bytes 4, 6 and 7 mean anything.
struct InputReport {
  std::array<uint8_t, INPUT_REPORT_SIZE> bytes{};

  uint8_t code() const { return bytes[4]; }
  uint8_t value() const { return bytes[7]; }   // first value: major version, mode, result
  uint8_t value2() const { return bytes[6]; }  // second value: minor version and variant
  bool IsMode() const { return code() == RSP_MODE || code() == RSP_MODE_ALT; }
  platform::InputReportBuffer span() { return platform::InputReportBuffer(bytes); }
};

// ceil(cbImage / 32) in unsigned arithmetic; 0 for an empty image.
uint32_t BlockCount(uint32_t cbImage);
// IMAGE_BASE_ADDR + 32k, as the 16 bits that travel in the report.
uint16_t BlockAddress(uint32_t k);
// Whether every block of an image of this size lies at or below device address 0xFFFF.
inline bool ImageFitsAddressSpace(std::size_t cbImage) { return cbImage <= MAX_IMAGE_BYTES; }

// The version text of a version report: "V", the major byte in uppercase hex with at least two
// digits, ".", the high nibble of the minor byte as one hex digit, and "C" when the low nibble
// is 0xC. 0x01/0x1C gives "V01.1C"; 0xA5/0xF3 gives "VA5.F".
std::u16string FormatVersionText(uint8_t major, uint8_t minorAndFlags);

// Bytes in uppercase hex, two digits each, one space between ("06 00 FF"): how traces, messages
// and tests show reports and descriptors.
std::string HexBytes(std::span<const uint8_t> bytes);

// The version text while no version is known: the device is away or has not said it yet.
inline constexpr char16_t NO_VERSION_TEXT[] = u"V00.00";

}  // namespace qx::device
