#include "sim/hub_model.hpp"

#include <algorithm>

namespace qx::sim {

InputBytes HubModel::MakeReport(uint8_t code, uint8_t value, uint8_t value2) {
  // Byte 0 is where the platform puts the report ID (the hub's input reports carry none);
  // bytes 1 to 3 echo the magic, as the hub's firmware does.
  return InputBytes{0x00, 0x4F, 0x41, 0x33, code, 0x00, value2, value};
}

std::optional<uint32_t> HubModel::BlockIndexOf(const OutputBytes& bytes) {
  const uint32_t address = static_cast<uint32_t>(bytes[6]) << 8 | bytes[7];
  if (bytes[4] != device::OP_WRITE_BLOCK || address < FLASH_IMAGE_BASE ||
      (address - FLASH_IMAGE_BASE) % 32 != 0) {
    return std::nullopt;
  }
  return (address - FLASH_IMAGE_BASE) / 32;
}

bool HubModel::FlashHoldsExpectedImage() const {
  if (!expected || expected->size() > FLASH_BYTES - FLASH_IMAGE_BASE) return false;
  return std::equal(expected->begin(), expected->end(), flash.begin() + FLASH_IMAGE_BASE);
}

ReportEffect HubModel::Receive(const OutputBytes& bytes) {
  ReportEffect out;
  out.magicOk =
      std::equal(std::begin(device::REPORT_MAGIC), std::end(device::REPORT_MAGIC), bytes.begin());
  if (!out.magicOk) return out;
  const uint8_t op = bytes[4], p1 = bytes[5], p2 = bytes[6];
  out.opcode = op;
  out.block = BlockIndexOf(bytes);
  switch (op) {
    case device::OP_GET_MODE:
      out.answers.push_back(ModeReport());
      break;
    case device::OP_GET_VERSION:
      afterProgramming = false;
      out.answers.push_back(MakeReport(device::RSP_VERSION, version.major, version.minorAndFlags));
      break;
    case device::OP_SET_MODE:
      if (p1 != 1 || (p2 != MODE_PROGRAMMING && p2 != MODE_NORMAL)) break;
      if (p2 == mode) {
        out.answers.push_back(ModeReport());
        break;
      }
      if (p2 == MODE_PROGRAMMING) {
        std::fill(flash.begin() + FLASH_IMAGE_BASE, flash.end(), uint8_t{0xFF});
      } else {
        if (FlashHoldsExpectedImage()) {
          version = newVersion;
          out.programmingCompleted = true;
        }
        afterProgramming = true;
      }
      mode = p2;
      out.modeChangedTo = p2;
      break;
    case device::OP_GET_RESULT:
      // Only the programming firmware knows about a result; the application ignores the query.
      if (p1 == 1 && p2 == 3 && mode == MODE_PROGRAMMING) {
        out.resultAnswered = true;
        const uint8_t value =
            resultOverride ? *resultOverride : (FlashHoldsExpectedImage() ? 1 : 0);
        out.answers.push_back(MakeReport(device::RSP_RESULT, value));
      }
      break;
    case device::OP_WRITE_BLOCK: {
      // Blocks that arrive in normal mode are ignored, as the application firmware does.
      const uint32_t address = static_cast<uint32_t>(bytes[6]) << 8 | bytes[7];
      if (mode == MODE_PROGRAMMING && address >= FLASH_IMAGE_BASE) {
        const uint32_t length = std::min<uint32_t>(bytes[5], 32);
        for (uint32_t i = 0; i < length && address + i < FLASH_BYTES; ++i) {
          flash[address + i] = bytes[8 + i];
        }
        out.stored = true;
      }
      break;
    }
    default:  // the auxiliary command and anything unknown: no answer
      break;
  }
  return out;
}

}  // namespace qx::sim
