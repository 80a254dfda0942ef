// Everything that passes between the program and the hub: 40-byte output reports (commands and
// image blocks) and 8-byte input reports (answers and status).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/hid/hid.hpp"

namespace qx::device {

inline constexpr uint16_t TARGET_VID = 0x3F1D;
inline constexpr uint16_t TARGET_PID = 0x0C2B;

// "AOA3". Byte 0 of an output buffer is the report-ID position, so every output report is the
// device's report number 0x41.
inline constexpr std::array<uint8_t, 4> REPORT_MAGIC = {0x41, 0x4F, 0x41, 0x33};
inline constexpr std::size_t OUTPUT_REPORT_SIZE = platform::HID_OUTPUT_REPORT_BYTES;
inline constexpr std::size_t INPUT_REPORT_SIZE = platform::HID_INPUT_REPORT_BYTES;
inline constexpr uint32_t BLOCK_SIZE = 32;
inline constexpr uint32_t IMAGE_BASE_ADDR = 0x3000;
// Block addresses are 16 bits wide: an image may reach up to device address 0xFFFF.
inline constexpr uint32_t MAX_IMAGE_BYTES = 0x10000 - IMAGE_BASE_ADDR;

// Opcodes, byte 4 of an output report.
inline constexpr uint8_t OP_GET_VERSION = 0x08;
inline constexpr uint8_t OP_SET_MODE = 0x0B;  // parameter 1 = 1; parameter 2 = the new mode
inline constexpr uint8_t OP_GET_MODE = 0x0D;
inline constexpr uint8_t OP_GET_RESULT = 0x0E;  // parameters 01 03
inline constexpr uint8_t OP_WRITE_BLOCK = 0x0F;
inline constexpr uint8_t OP_AUX = 0x14;  // nothing answers it

// Response codes, byte 4 of an input report.
inline constexpr uint8_t RSP_VERSION = 0x88;
inline constexpr uint8_t RSP_MODE = 0x8C;
inline constexpr uint8_t RSP_MODE_ALT = 0x8D;  // treated exactly like RSP_MODE
inline constexpr uint8_t RSP_RESULT = 0x90;

// Mode values: byte 7 of a mode report, parameter 2 of OP_SET_MODE.
inline constexpr uint8_t MODE_PROGRAMMING = 0;
inline constexpr uint8_t MODE_NORMAL = 1;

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

// The version text while no version is known: the device is away or has not said it yet.
inline constexpr char16_t NO_VERSION_TEXT[] = u"V00.00";

}  // namespace qx::device
