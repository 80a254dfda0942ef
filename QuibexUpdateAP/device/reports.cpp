#include "device/reports.hpp"

#include <algorithm>

namespace qx::device {

CommandReport::CommandReport(uint8_t opcode, uint8_t param1, uint8_t param2) {
  std::copy(REPORT_MAGIC.begin(), REPORT_MAGIC.end(), bytes.begin());
  bytes[4] = opcode;
  bytes[5] = param1;
  bytes[6] = param2;
}

void BlockReport::Prepare() {
  bytes.fill(0xFF);
  std::copy(REPORT_MAGIC.begin(), REPORT_MAGIC.end(), bytes.begin());
  bytes[4] = OP_WRITE_BLOCK;
  bytes[5] = static_cast<uint8_t>(BLOCK_SIZE);
}

void BlockReport::SetBlock(std::span<const uint8_t> image, uint32_t k) {
  const uint16_t address = BlockAddress(k);
  // The length byte says 0x20 even for a short last block: the device always takes 32 bytes.
  bytes[5] = static_cast<uint8_t>(BLOCK_SIZE);
  bytes[6] = static_cast<uint8_t>(address >> 8);
  bytes[7] = static_cast<uint8_t>(address & 0xFF);

  // The report is reused block after block, so the tail of a short last block still holds the
  // previous block's data: it must be filled with 0xFF (erased flash) here, not left as it is.
  const std::size_t first = std::size_t{k} * BLOCK_SIZE;
  const std::size_t count =
      first < image.size() ? std::min<std::size_t>(BLOCK_SIZE, image.size() - first) : 0;
  auto data = bytes.begin() + 8;
  if (count > 0) std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(first), count, data);
  std::fill(data + static_cast<std::ptrdiff_t>(count), bytes.end(), uint8_t{0xFF});
}

uint32_t BlockCount(uint32_t cbImage) { return (cbImage >> 5) + ((cbImage & 0x1F) != 0 ? 1 : 0); }

uint16_t BlockAddress(uint32_t k) {
  return static_cast<uint16_t>(IMAGE_BASE_ADDR + k * BLOCK_SIZE);
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::u16string FormatVersionText(uint8_t major, uint8_t minorAndFlags) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text = u"V";
  // "%X" of the major byte, with one "0" in front when that gives a single digit.
  if (major >= 0x10)
    text += kHex[major >> 4];
  else
    text += u'0';
  text += kHex[major & 0x0F];
  text += u'.';
  text += kHex[minorAndFlags >> 4];
  if ((minorAndFlags & 0x0F) == 0x0C) text += u'C';
  return text;
}

}  // namespace qx::device
