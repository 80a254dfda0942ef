#include "device/reports.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/scripted_device.hpp"

namespace qx::device {
namespace {

using Bytes = std::array<uint8_t, OUTPUT_REPORT_SIZE>;

// An image whose bytes are never 0x00 or 0xFF, so that filler and data cannot be confused.
std::vector<uint8_t> Image(std::size_t size) {
  std::vector<uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i % 251 + 1);
  return image;
}

// The 40 bytes a report must have: its header as written out, then `data`, then `fill`.
Bytes Wire(std::initializer_list<uint8_t> head, std::span<const uint8_t> data, uint8_t fill) {
  Bytes bytes;
  bytes.fill(fill);
  std::copy(head.begin(), head.end(), bytes.begin());
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return bytes;
}

// Every block of `image` as the block writer produces them: one report prepared once per pass
// and reused for every block, so stale data from an earlier block would show in a short one.
std::vector<Bytes> WriterPass(std::span<const uint8_t> image) {
  std::vector<Bytes> blocks;
  BlockReport report;
  report.Prepare();
  for (uint32_t k = 0; k < BlockCount(static_cast<uint32_t>(image.size())); ++k) {
    report.SetBlock(image, k);
    blocks.push_back(report.bytes);
  }
  return blocks;
}

TEST(ReportBytes, EdgeCases) {
  const std::vector<uint8_t> big = Image(29121);  // the size of the embedded image
  const std::vector<uint8_t> small = Image(64);
  const std::vector<uint8_t> odd = Image(33);
  const std::vector<Bytes> bigPass = WriterPass(big);
  const std::vector<Bytes> smallPass = WriterPass(small);
  const std::vector<Bytes> oddPass = WriterPass(odd);
  ASSERT_EQ(bigPass.size(), 911u);
  ASSERT_EQ(smallPass.size(), 2u);
  ASSERT_EQ(oddPass.size(), 2u);
  const std::span<const uint8_t> bigData(big);

  struct Case {
    const char* what;
    Bytes actual;
    Bytes expected;
  };
  const Case cases[] = {
      {"version query", CommandReport(OP_GET_VERSION, 0, 0).bytes,
       Wire({0x41, 0x4F, 0x41, 0x33, 0x08, 0x00, 0x00}, {}, 0x00)},
      {"enter programming", CommandReport(OP_SET_MODE, 0x01, MODE_PROGRAMMING).bytes,
       Wire({0x41, 0x4F, 0x41, 0x33, 0x0B, 0x01, 0x00}, {}, 0x00)},
      {"result query", CommandReport(OP_GET_RESULT, 0x01, 0x03).bytes,
       Wire({0x41, 0x4F, 0x41, 0x33, 0x0E, 0x01, 0x03}, {}, 0x00)},
      {"first block of 29,121 bytes", bigPass.front(),
       Wire({0x41, 0x4F, 0x41, 0x33, 0x0F, 0x20, 0x30, 0x00}, bigData.subspan(0, 32), 0xFF)},
      // Address 0x30E0 high byte first: a little-endian address would read E0 30.
      {"block 7, address byte order", bigPass[7],
       Wire({0x41, 0x4F, 0x41, 0x33, 0x0F, 0x20, 0x30, 0xE0}, bigData.subspan(7 * 32, 32), 0xFF)},
      {"block 8 crosses into the next high byte", bigPass[8],
       Wire({0x41, 0x4F, 0x41, 0x33, 0x0F, 0x20, 0x31, 0x00}, bigData.subspan(8 * 32, 32), 0xFF)},
      // One image byte, length still 0x20, then 0xFF up to byte 39.
      {"last block of 29,121 bytes", bigPass.back(),
       Wire({0x41, 0x4F, 0x41, 0x33, 0x0F, 0x20, 0xA1, 0xC0}, bigData.subspan(29120), 0xFF)},
      {"64 bytes, block 0", smallPass[0],
       Wire({0x41, 0x4F, 0x41, 0x33, 0x0F, 0x20, 0x30, 0x00}, std::span(small).subspan(0, 32),
            0xFF)},
      {"64 bytes, block 1: all data, no filler", smallPass[1],
       Wire({0x41, 0x4F, 0x41, 0x33, 0x0F, 0x20, 0x30, 0x20}, std::span(small).subspan(32, 32),
            0xFF)},
      // Written after a full block into the same report: its tail must not keep that data.
      {"33 bytes, short block after a full one", oddPass[1],
       Wire({0x41, 0x4F, 0x41, 0x33, 0x0F, 0x20, 0x30, 0x20}, std::span(odd).subspan(32), 0xFF)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::Hex(c.actual), test::Hex(c.expected)) << c.what;
  }
}

TEST(ReportBytes, BlockCountAndAddress) {
  struct Case {
    uint32_t cbImage;
    uint32_t blocks;
    uint16_t lastAddress;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 1, 0x3000},
      {32, 1, 0x3000},
      {33, 2, 0x3020},
      {64, 2, 0x3020},
      {29121, 911, 0xA1C0},
      // The largest image that fits: its last block ends at 0xFFFF.
      {MAX_IMAGE_BYTES, 1664, 0xFFE0},
      {0xFFFFFFFF, 0x08000000, 0},  // no overflow in the rounding up
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockCount(c.cbImage), c.blocks) << c.cbImage;
    if (c.blocks > 0 && c.lastAddress != 0) {
      EXPECT_EQ(BlockAddress(c.blocks - 1), c.lastAddress) << c.cbImage;
    }
  }
  EXPECT_TRUE(ImageFitsAddressSpace(MAX_IMAGE_BYTES));
  EXPECT_FALSE(ImageFitsAddressSpace(MAX_IMAGE_BYTES + 1));
}

TEST(VersionText, Formats) {
  struct Case {
    uint8_t major;
    uint8_t minorAndFlags;
    const char16_t* text;
  };
  const Case cases[] = {
      {0x01, 0x10, u"V01.1"},
      {0x01, 0x1C, u"V01.1C"},
      {0xA5, 0xF3, u"VA5.F"},
      {0x80, 0x2D, u"V80.2"},
      {0x05, 0x3C, u"V05.3C"},
      {0x05, 0x3D, u"V05.3"},
      {0x00, 0x00, u"V00.0"},
      {0xFF, 0xFC, u"VFF.FC"},
      // Minor digit C is not the variant: only the low nibble says "C".
      {0x10, 0xC0, u"V10.C"},
      {0x0A, 0xCC, u"V0A.CC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatVersionText(c.major, c.minorAndFlags), std::u16string(c.text))
        << std::hex << int{c.major} << "/" << int{c.minorAndFlags};
  }
}

}  // namespace
}  // namespace qx::device
