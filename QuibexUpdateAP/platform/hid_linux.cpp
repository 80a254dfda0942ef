// HID access on Linux through hidraw: sysfs for the list of interfaces, /dev/hidrawN for the
// reports. A hidraw node gives every open file its own queue of input reports, which is what the
// engine relies on when it opens the hub once per role.
#include "platform/hid_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/bus_watch_linux.hpp"
#include "platform/hid.hpp"
#include "platform/hid_ids.hpp"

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

HidStatus MapErrno(int err) {
  switch (err) {
    case ENOENT:  // no such node (open)
    case ENODEV:  // the node is gone
    case EIO:     // hidraw's answer to a read or write after the device was unplugged
    case ENXIO:
    case ESHUTDOWN:  // the USB endpoint was shut down under us
    case EPIPE:
      return HidStatus::Gone;
    case EACCES:  // the node's permissions (no udev rule for the hub)
    case EPERM:
      return HidStatus::AccessDenied;
    case EBUSY:
      return HidStatus::InUse;
    default:
      return HidStatus::Other;
  }
}

std::string UsbLocationOf(std::string_view sysfsDevicePath) {
  // A USB HID device ("0003:3F1D:0C2B.0001") sits right below the USB interface it belongs to
  // ("1-2.3:1.0"), and that right below its USB device ("1-2.3"): bus number, '-', the port
  // numbers from the root hub down joined by '.'. Anything else (Bluetooth, uhid, a root hub)
  // has no USB location.
  const auto isUsbDeviceName = [](std::string_view name) {
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos) return false;
    bool digitBefore = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      if (c >= '0' && c <= '9') {
        digitBefore = true;
      } else if ((c == '-' && i == dash) || (c == '.' && i > dash)) {
        if (!digitBefore) return false;
        digitBefore = false;
      } else {
        return false;
      }
    }
    return digitBefore;
  };
  // The last three components of the path: USB device, interface, HID device.
  std::string_view rest = sysfsDevicePath;
  std::string_view names[3];
  for (int k = 2; k >= 0; --k) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) return {};
    names[k] = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  const std::string_view device = names[0];
  const std::string_view interface = names[1];
  if (!isUsbDeviceName(device) || interface.size() <= device.size() ||
      interface.substr(0, device.size()) != device || interface[device.size()] != ':') {
    return {};
  }
  return std::string(device);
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

  HidStatus Write(OutputReport report) override {
    // Byte 0 is the report number to hidraw as it is to the HID class driver on Windows: the
    // first magic byte makes every output report the hub's report 0x41. hidraw's write returns
    // once the report went out to the device.
    for (;;) {
      const ssize_t n = write(fd_, report.data(), report.size());
      if (n == static_cast<ssize_t>(report.size())) return HidStatus::Ok;
      if (n >= 0) return HidStatus::Other;
      if (errno != EINTR) return hidraw::MapErrno(errno);
    }
  }

  HidStatus Read(InputReportBuffer report, std::chrono::milliseconds timeout) override {
    // Wait for the report with poll, then read it: a read only starts once a report is queued,
    // so a timeout never takes a report off the queue. One thread at a time reads a handle.
    const bool forever = timeout.count() < 0;
    const auto deadline = std::chrono::steady_clock::now() + (forever ? timeout.zero() : timeout);
    for (;;) {
      int waitMs = -1;
      if (!forever) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        waitMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
            left.count(), 0, std::numeric_limits<int>::max()));
      }
      pollfd waitFor{fd_, POLLIN, 0};
      const int ready = poll(&waitFor, 1, waitMs);
      if (ready > 0) break;  // a report, or an end (hang-up, error) that the read reports
      if (ready == 0) return HidStatus::Timeout;
      if (errno != EINTR) return hidraw::MapErrno(errno);
    }

    // The caller expects byte 0 to be the report-ID position. hidraw delivers a report ID only
    // when the descriptor declares report IDs; otherwise the data goes one byte further on.
    // Read into our own buffer: the caller's is written only with a whole report.
    std::array<uint8_t, HID_INPUT_REPORT_BYTES> whole{};
    uint8_t* into = whole.data();
    std::size_t size = whole.size();
    if (!reportIds_) {
      ++into;
      --size;
    }
    for (;;) {
      const ssize_t n = read(fd_, into, size);
      if (n == static_cast<ssize_t>(size)) {
        std::copy(whole.begin(), whole.end(), report.begin());
        return HidStatus::Ok;
      }
      // A read on a character device that returns nothing has lost its device.
      if (n == 0) return HidStatus::Gone;
      // Less than a whole report is not a report.
      if (n > 0) return HidStatus::Other;
      if (errno != EINTR) return hidraw::MapErrno(errno);
    }
  }

 private:
  const int fd_;
  const bool reportIds_;
};

// A sysfs attribute's text (a page at most); "" when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  char buffer[4096];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t n = read(fd, buffer + size, sizeof buffer - size);
    if (n > 0) {
      size += std::size_t(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return std::string(buffer, size);
}

class HidrawBus final : public HidBus {
 public:
  // The watch starts before the first list is made, so no change after that list is missed.
  HidrawBus() : changes_(hidraw::SystemBusChanges()) {}

  std::shared_ptr<BusChanges> Changes() override { return changes_; }

  std::vector<HidInterfaceInfo> Enumerate() override {
    static constexpr std::string_view kClassDir = "/sys/class/hidraw/";
    std::vector<std::string> names;
    if (DIR* dir = opendir(kClassDir.data())) {
      while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
      closedir(dir);
    }
    std::vector<HidInterfaceInfo> interfaces;
    for (std::string& path : hidraw::DevicePathsInOrder(names)) {
      HidInterfaceInfo info;
      // "/dev/hidrawN" -> "/sys/class/hidraw/hidrawN/device", resolved to where it sits in the
      // device tree.
      const std::string link =
          std::string(kClassDir) + path.substr(path.rfind('/') + 1) + "/device";
      if (char* resolved = realpath(link.c_str(), nullptr)) {
        info.location = hidraw::UsbLocationOf(resolved);
        free(resolved);
      }
      // The kernel states the IDs in the uevent text, so discovery opens only the nodes that
      // may be the hub. Text that cannot be read leaves them unknown: the node is opened.
      info.ids = IdsFromUevent(ReadSmallFile(link + "/uevent"));
      info.path = std::move(path);
      interfaces.push_back(std::move(info));
    }
    return interfaces;
  }

  HidOpenResult Open(const std::string& path) override {
    int fd;
    do {
      fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {nullptr, hidraw::MapErrno(errno)};
    return {std::make_shared<HidrawDevice>(fd, ReadDescriptorUsesReportIds(fd)), HidStatus::Ok};
  }

 private:
  const std::shared_ptr<BusChanges> changes_;
};

}  // namespace

std::shared_ptr<HidDevice> hidraw::WrapDescriptor(int fd, bool reportIds) {
  return std::make_shared<HidrawDevice>(fd, reportIds);
}

std::shared_ptr<HidBus> MakeSystemHidBus() { return std::make_shared<HidrawBus>(); }

}  // namespace qx::platform
