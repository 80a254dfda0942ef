// The Linux hidraw backend, without a device: descriptor parsing, the errno mapping, the order
// of the nodes, and where a read puts the report over a socket pair standing in for the node.
#ifdef __linux__

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/hid_linux.hpp"

namespace qx::platform {
namespace {

TEST(Hidraw, ReportIdsInADescriptor) {
  struct Case {
    const char* what;
    std::vector<uint8_t> descriptor;
    bool usesIds;
  };
  const Case cases[] = {
      {"vendor page, 7-byte input and 39-byte output, no IDs",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
        0x95, 0x07, 0x09, 0x01, 0x81, 0x02, 0x95, 0x27, 0x09, 0x01, 0x91, 0x02, 0xC0},
       false},
      {"report ID 0x41",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x41, 0x75, 0x08, 0x95, 0x27, 0x91, 0x02,
        0xC0},
       true},
      // 0x85 inside the data of other items is data, not a Report ID item.
      {"0x85 as 4-byte item data", {0x27, 0x85, 0x85, 0x85, 0x85, 0xC0}, false},
      {"0x85 inside a long item", {0xFE, 0x02, 0x10, 0x85, 0x41, 0xC0}, false},
      {"report ID after a long item", {0xFE, 0x01, 0x10, 0x00, 0x85, 0x02}, true},
      {"empty", {}, false},
      {"truncated long item", {0xFE}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hidraw::DescriptorUsesReportIds(c.descriptor), c.usesIds) << c.what;
  }
}

TEST(Hidraw, ErrnoMapping) {
  for (int gone : {ENODEV, EIO, ENXIO, ESHUTDOWN, EPIPE}) {
    EXPECT_EQ(hidraw::MapErrno(gone), ERROR_DEVICE_NOT_CONNECTED) << gone;
  }
  for (int other : {EAGAIN, EINVAL, EACCES, EPERM, ENOMEM, EBUSY, EFAULT}) {
    EXPECT_EQ(hidraw::MapErrno(other), ERROR_GEN_FAILURE) << other;
  }
}

TEST(Hidraw, NodesInNumericOrder) {
  EXPECT_EQ(hidraw::DevicePathsInOrder(
                {"hidraw10", ".", "hidraw2", "..", "hidraw", "hidrawx", "hidraw0", "hidraw1a"}),
            (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw2", "/dev/hidraw10"}));
}

// A datagram socket keeps report boundaries the way a hidraw node does.
class HidrawIo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0); }
  void TearDown() override {
    if (fds[1] >= 0) close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST_F(HidrawIo, ReadWithoutReportIdsShiftsTheReportOneByte) {
  auto device = hidraw::WrapDescriptor(fds[0], /*reportIds=*/false);
  const uint8_t report[7] = {0x4F, 0x41, 0x33, 0x88, 0x00, 0x1C, 0x01};
  ASSERT_EQ(write(fds[1], report, sizeof report), 7);
  std::array<uint8_t, 8> in;
  in.fill(0xEE);
  ASSERT_TRUE(device->Read(in).ok);
  EXPECT_EQ(in, (std::array<uint8_t, 8>{0x00, 0x4F, 0x41, 0x33, 0x88, 0x00, 0x1C, 0x01}));
}

TEST_F(HidrawIo, ReadWithReportIdsKeepsTheReportAsIsAndWritesGoOutUnchanged) {
  auto device = hidraw::WrapDescriptor(fds[0], /*reportIds=*/true);
  const uint8_t report[8] = {0x42, 0x4F, 0x41, 0x33, 0x8C, 0x00, 0x00, 0x01};
  ASSERT_EQ(write(fds[1], report, sizeof report), 8);
  std::array<uint8_t, 8> in{};
  ASSERT_TRUE(device->Read(in).ok);
  EXPECT_EQ(in, (std::array<uint8_t, 8>{0x42, 0x4F, 0x41, 0x33, 0x8C, 0x00, 0x00, 0x01}));

  std::array<uint8_t, 40> out{0x41, 0x4F, 0x41, 0x33, 0x08};
  ASSERT_TRUE(device->Write(out).ok);
  std::array<uint8_t, 64> received{};
  ASSERT_EQ(read(fds[1], received.data(), received.size()), 40);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), received.begin()));
}

TEST_F(HidrawIo, AVanishedPeerReadsAsDisconnected) {
  auto device = hidraw::WrapDescriptor(fds[0], false);
  close(fds[1]);
  fds[1] = -1;
  std::array<uint8_t, 8> in{};
  const IoResult result = device->Read(in);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, ERROR_DEVICE_NOT_CONNECTED);
}

TEST(Hidraw, OpeningAMissingNodeGivesNoHandle) {
  EXPECT_EQ(MakeSystemHidBus()->Open("/dev/hidraw-does-not-exist"), nullptr);
}

}  // namespace
}  // namespace qx::platform

#endif  // __linux__
