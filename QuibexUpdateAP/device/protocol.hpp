// The hub's protocol as numbers: its IDs, the magic, the opcodes, the answers' codes and the
// modes. Header only: the simulated hub speaks the same table without the rest of device/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace qx::device
