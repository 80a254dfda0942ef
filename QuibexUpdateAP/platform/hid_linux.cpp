// HID access on Linux through hidraw: sysfs for the list of interfaces, /dev/hidrawN for the
// reports. A hidraw node gives every open file its own queue of input reports, which is what the
// engine relies on when it opens the hub once per role.
#include "platform/hid_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/hid.hpp"

namespace qx::platform {

namespace hidraw {

bool DescriptorUsesReportIds(std::span<const uint8_t> descriptor) {
  std::size_t i = 0;
  while (i < descriptor.size()) {
    const uint8_t prefix = descriptor[i];
    if (prefix == 0xFE) {  // long item: prefix, data size, tag, data
      if (i + 1 >= descriptor.size()) break;
      i += 3 + descriptor[i + 1];
      continue;
    }
    // Short item: bits 0-1 size (3 means 4 bytes), bits 2-3 type, bits 4-7 tag. Type 1 (global)
    // with tag 8 is Report ID.
    if ((prefix & 0xFC) == 0x84) return true;
    const std::size_t size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
    i += 1 + size;
  }
  return false;
}

uint32_t MapErrno(int err) {
  switch (err) {
    case ENODEV:  // the node is gone
    case EIO:     // hidraw's answer to a read or write after the device was unplugged
    case ENXIO:
    case ESHUTDOWN:  // the USB endpoint was shut down under us
    case EPIPE:
      return ERROR_DEVICE_NOT_CONNECTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

std::vector<std::string> DevicePathsInOrder(const std::vector<std::string>& sysfsNames) {
  static constexpr std::string_view kPrefix = "hidraw";
  std::vector<std::pair<unsigned long, std::string>> numbered;
  for (const std::string& name : sysfsNames) {
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::string digits = name.substr(kPrefix.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    numbered.emplace_back(std::stoul(digits), "/dev/" + name);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> paths;
  paths.reserve(numbered.size());
  for (auto& entry : numbered) paths.push_back(std::move(entry.second));
  return paths;
}

}  // namespace hidraw

namespace {

bool ReadDescriptorUsesReportIds(int fd) {
  int size = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return false;
  hidraw_report_descriptor descriptor{};
  descriptor.size = static_cast<uint32_t>(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
  if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return false;
  return hidraw::DescriptorUsesReportIds(
      std::span<const uint8_t>(descriptor.value, descriptor.size));
}

class HidrawDevice final : public HidDevice {
 public:
  HidrawDevice(int fd, bool reportIds) : fd_(fd), reportIds_(reportIds) {}
  ~HidrawDevice() override { close(fd_); }
  HidrawDevice(const HidrawDevice&) = delete;
  HidrawDevice& operator=(const HidrawDevice&) = delete;

  bool GetAttributes(HidAttributes& attrs) override {
    hidraw_devinfo info{};
    if (ioctl(fd_, HIDIOCGRAWINFO, &info) < 0) return false;
    // The kernel declares the IDs as signed 16-bit fields; vendor IDs above 0x7FFF are common.
    attrs.vendorId = static_cast<uint16_t>(info.vendor);
    attrs.productId = static_cast<uint16_t>(info.product);
    return true;
  }

  IoResult Write(OutputReport report) override {
    // Byte 0 is the report number to hidraw as it is to the HID class driver on Windows: the
    // first magic byte makes every output report the hub's report 0x41.
    for (;;) {
      if (write(fd_, report.data(), report.size()) >= 0) return IoResult::Success();
      if (errno != EINTR) return IoResult::Failure(hidraw::MapErrno(errno));
    }
  }

  IoResult Read(InputReportBuffer report) override {
    // The caller expects byte 0 to be the report-ID position. hidraw delivers a report ID only
    // when the descriptor declares report IDs; otherwise the data goes one byte further on.
    uint8_t* into = report.data();
    std::size_t size = report.size();
    if (!reportIds_) {
      report[0] = 0;
      ++into;
      --size;
    }
    for (;;) {
      const ssize_t n = read(fd_, into, size);
      if (n > 0) return IoResult::Success();
      // A blocking read on a character device that returns nothing has lost its device.
      if (n == 0) return IoResult::Failure(ERROR_DEVICE_NOT_CONNECTED);
      if (errno != EINTR) return IoResult::Failure(hidraw::MapErrno(errno));
    }
  }

 private:
  const int fd_;
  const bool reportIds_;
};

class HidrawBus final : public HidBus {
 public:
  std::vector<std::string> Enumerate() override {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/sys/class/hidraw")) {
      while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
      closedir(dir);
    }
    return hidraw::DevicePathsInOrder(names);
  }

  HidHandle Open(const std::string& path) override {
    int fd;
    do {
      fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return std::make_shared<HidrawDevice>(fd, ReadDescriptorUsesReportIds(fd));
  }
};

}  // namespace

std::shared_ptr<HidDevice> hidraw::WrapDescriptor(int fd, bool reportIds) {
  return std::make_shared<HidrawDevice>(fd, reportIds);
}

std::shared_ptr<HidBus> MakeSystemHidBus() { return std::make_shared<HidrawBus>(); }

}  // namespace qx::platform
