// The Linux hidraw backend, without a device: descriptor parsing, the errno mapping, the order
// of the nodes, and where a read puts the report over a socket pair standing in for the node.
#ifdef __linux__

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "device/reports.hpp"
#include "platform/hid/hid_linux.hpp"

namespace qx::platform {
namespace {

// Checks the Linux hidraw code in two halves. The pure helpers (descriptor parsing and layout
// check, errno mapping, sysfs location, node ordering) run over tables of input and expected
// result, so a new case is mostly a new row. The read and write tests use the HidrawIo fixture:
// one end of a socket pair goes to WrapDescriptor, the test plays the hub on the other end, and
// the reportIds flag decides whether seven or eight bytes make a whole input report. In both modes
// the caller's buffer is eight bytes with the ID, or 0, in front. The last test opens a path
// through the real system bus.
TEST(Hidraw, ReportIdsInADescriptor) {
  struct Case {
    const char* what;
    std::vector<uint8_t> descriptor;
    bool usesIds;
  };
  // The low two bits of a short item's first byte give its data length, with 3 meaning four bytes,
  // so 0x27 takes the four 0x85 bytes after it as data. A long item is 0xFE, a data size, a tag
  // and then the data: FE 02 10 covers 85 41, while FE 01 10 covers only the 00, which leaves 85
  // 02 as a real Report ID item.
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
    EXPECT_EQ(hidraw::ParseReportDescriptor(c.descriptor).reportIds, c.usesIds) << c.what;
  }
}

// What a hub's descriptor declares, and whether the program may write to it: the three
// descriptors the virtual-machine tests present, and the ways a descriptor can fail to fit.
TEST(Hidraw, ReportLengthsFromTheDescriptorDecideWhetherTheProgramSpeaksToTheHub) {
  // Ends with report size 8 (0x75 0x08), so in the rows below a report count (0x95) is a number of
  // bytes unless the row sets another size.
  const std::vector<uint8_t> head = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                                     0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
  const auto with = [&](std::vector<uint8_t> items) {
    std::vector<uint8_t> d = head;
    d.insert(d.end(), items.begin(), items.end());
    // Closes the collection that 0xA1 opens in the head.
    d.push_back(0xC0);
    return d;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> descriptor;
    const char* layout;    // DescribeLayout
    const char* mismatch;  // a part of LayoutMismatch, "" when it fits
  };
  // Lengths are size times count: 56 fields of 1 bit (0x38) or 14 fields of 4 bits (0x0E) both
  // make the 7 input bytes. With report IDs the ID byte counts towards what the program transfers,
  // so 39 declared bytes fit its 40-byte write, and 38 (0x26) come to 39 and do not. Without IDs
  // the descriptor itself has to declare 40. In the cut row, 0x06 promises two data bytes and only
  // one follows.
  const Case cases[] = {
      {"no IDs, 7 in, 40 out: the hub",
       with({0x95, 0x07, 0x09, 0x01, 0x81, 0x02, 0x95, 0x28, 0x09, 0x01, 0x91, 0x02}),
       "no report IDs, usage page 0xFF00, input 7 bytes, output 40 bytes", ""},
      {"no IDs, 8 in: the kernel would drop the 8th byte",
       with({0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x95, 0x28, 0x09, 0x01, 0x91, 0x02}),
       "no report IDs, usage page 0xFF00, input 8 bytes, output 40 bytes",
       "input report is 8 bytes; without report IDs the program reads 7 and the kernel would "
       "drop the rest"},
      {"IDs: input 1 of 7, output 0x41 of 39",
       with({0x85, 0x01, 0x95, 0x07, 0x09, 0x01, 0x81, 0x02, 0x85, 0x41, 0x95, 0x27, 0x09, 0x01,
             0x91, 0x02}),
       "report IDs, usage page 0xFF00, input 0x01 7 bytes, output 0x41 39 bytes", ""},
      {"IDs: output 0x41 one byte short",
       with({0x85, 0x01, 0x95, 0x07, 0x81, 0x02, 0x85, 0x41, 0x95, 0x26, 0x91, 0x02}), nullptr,
       "output report 0x41 is 39 bytes with its ID; the program writes 40"},
      {"IDs: no output report 0x41",
       with({0x85, 0x01, 0x95, 0x07, 0x81, 0x02, 0x85, 0x02, 0x95, 0x27, 0x91, 0x02}), nullptr,
       "no output report 0x41"},
      {"IDs: a second, longer input report",
       with({0x85, 0x01, 0x95, 0x07, 0x81, 0x02, 0x85, 0x02, 0x95, 0x20, 0x81, 0x02, 0x85, 0x41,
             0x95, 0x27, 0x91, 0x02}),
       nullptr, "input report 0x02 is 33 bytes with its ID; the program reads 8"},
      // Push and Pop keep the report size: the output below is 40 bytes of 8 bits, not of 1.
      {"Push and Pop",
       with({0xA4, 0x75, 0x01, 0x95, 0x38, 0x81, 0x02, 0xB4, 0x95, 0x28, 0x91, 0x02}),
       "no report IDs, usage page 0xFF00, input 7 bytes, output 40 bytes", ""},
      {"fields of 4 bits add up to bytes",
       with({0x75, 0x04, 0x95, 0x0E, 0x81, 0x02, 0x75, 0x08, 0x95, 0x28, 0x91, 0x02}), nullptr, ""},
      {"no input report", with({0x95, 0x28, 0x91, 0x02}), nullptr, "no input report"},
      {"output of 39 bytes without IDs", with({0x95, 0x07, 0x81, 0x02, 0x95, 0x27, 0x91, 0x02}),
       nullptr, "output report is 39 bytes; the program writes 40"},
      {"cut in the middle of an item", {0x06, 0x00}, nullptr, "ends in the middle of an item"},
      {"empty", {}, nullptr, "no input report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const hidraw::ReportLayout layout = hidraw::ParseReportDescriptor(c.descriptor);
    // A null layout means that the row checks only the mismatch text.
    if (c.layout) {
      EXPECT_EQ(hidraw::DescribeLayout(layout), c.layout);
    }
    const std::string mismatch = hidraw::LayoutMismatch(layout);
    // The fitting case needs an exact comparison: searching for an empty string succeeds in
    // whatever text is returned, so the find below would pass even with a mismatch reported.
    if (*c.mismatch == 0) {
      EXPECT_EQ(mismatch, "");
    } else {
      EXPECT_NE(mismatch.find(c.mismatch), std::string::npos) << mismatch;
    }
  }
  EXPECT_EQ(device::HexBytes(std::vector<uint8_t>{0x06, 0x00, 0xFF}), "06 00 FF");
}

TEST(Hidraw, ErrnoMapping) {
  struct Case {
    int err;
    HidStatus status;
  };
  // EAGAIN and ETIMEDOUT come out as Other, not Timeout, so the Timeout that a read returns cannot
  // be had by passing these through MapErrno.
  const Case cases[] = {
      {ENOENT, HidStatus::Gone},
      {ENODEV, HidStatus::Gone},
      {EIO, HidStatus::Gone},
      {ENXIO, HidStatus::Gone},
      {ESHUTDOWN, HidStatus::Gone},
      {EPIPE, HidStatus::Gone},
      {EACCES, HidStatus::AccessDenied},
      {EPERM, HidStatus::AccessDenied},
      {EBUSY, HidStatus::InUse},
      {EAGAIN, HidStatus::Other},
      {EINVAL, HidStatus::Other},
      {ENOMEM, HidStatus::Other},
      {EFAULT, HidStatus::Other},
      {ETIMEDOUT, HidStatus::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(hidraw::MapErrno(c.err), c.status) << c.err;
}

TEST(Hidraw, LocationIsTheUsbDeviceAboveTheInterface) {
  struct Case {
    const char* sysfs;
    const char* location;
  };
  // The interface directory, such as 1-2.3:1.0, must lie directly above the HID device and
  // directly below a directory named like its part before the colon; 1-2/1-3:1.0 fails that.
  // Matching names are not enough: the Bluetooth path has hci0 above hci0:256 and still gives
  // nothing, because hci0 is not a bus number, a dash and dotted port numbers. The malformed rows
  // leave out the bus, the port or a number between two dots, or start without a slash.
  const Case cases[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/0003:3F1D:0C2B.0004",
       "1-2.3"},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.1/0003:3F1D:0C2B.000A/", "3-1"},
      {"/sys/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.4/2-1.4.12/2-1.4.12:1.0/"
       "0003:046D:C52B.0001",
       "2-1.4.12"},
      // Not on USB: Bluetooth, a virtual device, a root hub's own interface.
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-9/1-9:1.0/bluetooth/hci0/hci0:256/"
       "0005:046D:B023.0005",
       ""},
      {"/sys/devices/virtual/misc/uhid/0003:3F1D:0C2B.0007", ""},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-0:1.0", ""},
      {"", ""},
      {"/a/1-/1-:1.0/h", ""},
      {"/a/-1/-1:1.0/h", ""},
      {"/a/1-2..3/1-2..3:1.0/h", ""},
      {"/a/1-2/1-3:1.0/h", ""},
      {"1-2/1-2:1.0/h", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hidraw::UsbLocationOf(c.sysfs), c.location) << c.sysfs;
}

// A plain string sort would put hidraw10 before hidraw2. Names without a number, or with anything
// after it, are dropped along with the dot entries.
TEST(Hidraw, NodesInNumericOrder) {
  EXPECT_EQ(hidraw::DevicePathsInOrder(
                {"hidraw10", ".", "hidraw2", "..", "hidraw", "hidrawx", "hidraw0", "hidraw1a"}),
            (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw2", "/dev/hidraw10"}));
}

// A datagram socket keeps report boundaries the way a hidraw node does.
class HidrawIo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0); }
  // Closes the test's end only; fds[0] has been handed to WrapDescriptor by then. GoogleTest runs
  // this even when SetUp fails, and the initial -1 then keeps it from closing a descriptor that
  // was never opened.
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
  // With a filler other than zero, the 0x00 expected in front can only have been put there by
  // Read.
  in.fill(0xEE);
  ASSERT_EQ(device->Read(in, HID_WAIT_FOREVER), HidStatus::Ok);
  EXPECT_EQ(in, (std::array<uint8_t, 8>{0x00, 0x4F, 0x41, 0x33, 0x88, 0x00, 0x1C, 0x01}));
}

TEST_F(HidrawIo, ReadWithReportIdsKeepsTheReportAsIsAndWritesGoOutUnchanged) {
  auto device = hidraw::WrapDescriptor(fds[0], /*reportIds=*/true);
  const uint8_t report[8] = {0x42, 0x4F, 0x41, 0x33, 0x8C, 0x00, 0x00, 0x01};
  ASSERT_EQ(write(fds[1], report, sizeof report), 8);
  std::array<uint8_t, 8> in{};
  ASSERT_EQ(device->Read(in, HID_WAIT_FOREVER), HidStatus::Ok);
  EXPECT_EQ(in, (std::array<uint8_t, 8>{0x42, 0x4F, 0x41, 0x33, 0x8C, 0x00, 0x00, 0x01}));

  std::array<uint8_t, 40> out{0x41, 0x4F, 0x41, 0x33, 0x08};
  ASSERT_EQ(device->Write(out), HidStatus::Ok);
  // Larger than the 40 bytes expected, so that a write that sent too much would show in the count;
  // a packet socket silently drops what does not fit the reader's buffer.
  std::array<uint8_t, 64> received{};
  ASSERT_EQ(read(fds[1], received.data(), received.size()), 40);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), received.begin()));
}

TEST_F(HidrawIo, AVanishedPeerReadsAsDisconnected) {
  auto device = hidraw::WrapDescriptor(fds[0], false);
  close(fds[1]);
  // Keeps TearDown from closing the same number again, which by then could belong to another
  // descriptor.
  fds[1] = -1;
  std::array<uint8_t, 8> in{};
  // A closed peer shows as a hang-up or end of file, not as an errno, so this Gone does not rest
  // on MapErrno. The second read shows that the state lasts and that a zero timeout reports it
  // too, not Timeout.
  EXPECT_EQ(device->Read(in, HID_WAIT_FOREVER), HidStatus::Gone);
  EXPECT_EQ(device->Read(in, std::chrono::milliseconds(0)), HidStatus::Gone);
}

// A read that times out takes nothing: the report written after it is the next read's.
TEST_F(HidrawIo, AReadTimesOutAndTheNextReadGetsTheLateReport) {
  auto device = hidraw::WrapDescriptor(fds[0], /*reportIds=*/true);
  std::array<uint8_t, 8> in;
  in.fill(0xEE);
  EXPECT_EQ(device->Read(in, std::chrono::milliseconds(0)), HidStatus::Timeout);
  EXPECT_EQ(device->Read(in, std::chrono::milliseconds(20)), HidStatus::Timeout);
  EXPECT_EQ(in, (std::array<uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  const uint8_t first[8] = {0x00, 0x4F, 0x41, 0x33, 0x88, 0x00, 0x1C, 0x01};
  const uint8_t second[8] = {0x00, 0x4F, 0x41, 0x33, 0x8C, 0x00, 0x00, 0x01};
  ASSERT_EQ(write(fds[1], first, sizeof first), 8);
  ASSERT_EQ(write(fds[1], second, sizeof second), 8);
  // Both reports are queued by now, so this also shows that one read takes exactly one report and
  // that they arrive in order. The ten seconds below are only an upper bound.
  ASSERT_EQ(device->Read(in, std::chrono::milliseconds(0)), HidStatus::Ok);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), first));
  ASSERT_EQ(device->Read(in, std::chrono::seconds(10)), HidStatus::Ok);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), second));
}

// Less than a whole report is not a report: the read fails and leaves the buffer alone, and
// the next whole report reads as usual.
TEST_F(HidrawIo, AShortReadIsNotAReport) {
  for (bool reportIds : {true, false}) {
    SCOPED_TRACE(reportIds ? "report IDs" : "no report IDs");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    auto device = hidraw::WrapDescriptor(pair[0], reportIds);
    // Six bytes are too few in both modes, which need eight with report IDs and seven without.
    const uint8_t shortReport[6] = {0x00, 0x4F, 0x41, 0x33, 0x88, 0x00};
    const uint8_t whole[8] = {0x00, 0x4F, 0x41, 0x33, 0x8C, 0x00, 0x00, 0x01};
    ASSERT_EQ(write(pair[1], shortReport, sizeof shortReport), 6);
    // Without report IDs the leading 0x00 is not sent and Read puts it back, so both modes can be
    // compared with the same eight bytes. Sending this before the first read proves that the
    // failed read uses up the short report and nothing of the next one.
    ASSERT_EQ(write(pair[1], whole + (reportIds ? 0 : 1), reportIds ? 8 : 7), reportIds ? 8 : 7);
    std::array<uint8_t, 8> in;
    in.fill(0xEE);
    // Other and not Gone: a malformed report must not look like an unplugged hub.
    EXPECT_EQ(device->Read(in, HID_WAIT_FOREVER), HidStatus::Other);
    EXPECT_EQ(in, (std::array<uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    ASSERT_EQ(device->Read(in, HID_WAIT_FOREVER), HidStatus::Ok);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), whole));
    // TearDown knows only the fixture's own pair, so this end is closed here on each pass.
    close(pair[1]);
  }
}

// A report longer than the program's is not cut to size: the read fails, and the next whole
// report reads as usual.
TEST_F(HidrawIo, AReportLongerThanAWholeOneIsNotAReport) {
  auto device = hidraw::WrapDescriptor(fds[0], /*reportIds=*/false);
  // Eight bytes would be a whole report with IDs but are one too many without. Cut to seven, it
  // would pass for a valid report, so Read has to notice the extra 0x77.
  const uint8_t longer[8] = {0x4F, 0x41, 0x33, 0x88, 0x00, 0x1C, 0x01, 0x77};
  const uint8_t whole[7] = {0x4F, 0x41, 0x33, 0x8C, 0x00, 0x00, 0x01};
  ASSERT_EQ(write(fds[1], longer, sizeof longer), 8);
  ASSERT_EQ(write(fds[1], whole, sizeof whole), 7);
  std::array<uint8_t, 8> in;
  in.fill(0xEE);
  EXPECT_EQ(device->Read(in, HID_WAIT_FOREVER), HidStatus::Other);
  EXPECT_EQ(in, (std::array<uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  ASSERT_EQ(device->Read(in, HID_WAIT_FOREVER), HidStatus::Ok);
  EXPECT_EQ(in, (std::array<uint8_t, 8>{0x00, 0x4F, 0x41, 0x33, 0x8C, 0x00, 0x00, 0x01}));
}

// Kernel nodes are named hidraw plus a number, so this path does not clash with a device on the
// machine running the test. The failed open has to give both a null handle and the reason, here
// ENOENT mapped to Gone.
TEST(Hidraw, OpeningAMissingNodeSaysItIsGone) {
  const HidOpenResult opened = MakeSystemHidBus()->Open("/dev/hidraw-does-not-exist");
  EXPECT_EQ(opened.handle, nullptr);
  EXPECT_EQ(opened.status, HidStatus::Gone);
}

}  // namespace
}  // namespace qx::platform

#endif  // __linux__
