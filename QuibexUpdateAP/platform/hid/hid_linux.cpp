// HID access on Linux through hidraw: sysfs for the list of interfaces, /dev/hidrawN for the
// reports. A hidraw node gives every open file its own queue of input reports, which is what the
// engine relies on when it opens the hub once per role.
#include "platform/hid/hid_linux.hpp"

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
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/hid/bus_watch_linux.hpp"
#include "platform/hid/hid.hpp"
#include "platform/hid/hid_ids.hpp"

namespace qx::platform {

namespace hidraw {

ReportLayout ParseReportDescriptor(std::span<const uint8_t> descriptor) {
  struct Globals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;  // bits per field
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
  };
  ReportLayout layout;
  Globals g;
  std::vector<Globals> stack;
  // Bits per report ID; 64 bits so that no descriptor can make them wrap.
  std::map<uint8_t, uint64_t> bits[3];  // input, output, feature
  std::size_t i = 0;
  while (i < descriptor.size()) {
    const uint8_t prefix = descriptor[i];
    if (prefix == 0xFE) {  // long item: prefix, data size, tag, data; none is ours
      if (i + 2 >= descriptor.size() || i + 3 + descriptor[i + 1] > descriptor.size()) {
        layout.complete = false;
        break;
      }
      i += 3 + descriptor[i + 1];
      continue;
    }
    static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
    const std::size_t size = kSizes[prefix & 0x03];
    if (i + 1 + size > descriptor.size()) {
      layout.complete = false;
      break;
    }
    uint32_t value = 0;
    for (std::size_t b = 0; b < size; ++b) value |= uint32_t{descriptor[i + 1 + b]} << (8 * b);
    const unsigned type = (prefix >> 2) & 0x03, tag = prefix >> 4;
    if (type == 1) {  // global
      switch (tag) {
        case 0:
          g.usagePage = value;
          break;
        case 7:
          g.reportSize = value;
          break;
        case 8:
          g.reportId = static_cast<uint8_t>(value);
          layout.reportIds = true;
          break;
        case 9:
          g.reportCount = value;
          break;
        case 10:
          stack.push_back(g);
          break;
        case 11:
          if (!stack.empty()) {
            g = stack.back();
            stack.pop_back();
          }
          break;
        default:
          break;
      }
    } else if (type == 0) {  // main
      const int kind = tag == 8 ? 0 : tag == 9 ? 1 : tag == 11 ? 2 : -1;
      if (kind >= 0) {
        bits[kind][g.reportId] += uint64_t{g.reportSize} * g.reportCount;
      } else if (tag == 10 && !layout.usagePage) {
        layout.usagePage = g.usagePage;
      }
    }
    i += 1 + size;
  }
  std::map<uint8_t, uint32_t>* bytes[3] = {&layout.inputBytes, &layout.outputBytes,
                                           &layout.featureBytes};
  for (int kind = 0; kind < 3; ++kind) {
    for (const auto& [id, count] : bits[kind]) {
      (*bytes[kind])[id] = static_cast<uint32_t>(
          std::min<uint64_t>((count + 7) / 8, std::numeric_limits<uint32_t>::max()));
    }
  }
  return layout;
}

std::string LayoutMismatch(const ReportLayout& layout) {
  constexpr uint8_t kOutputId = 0x41;  // the first magic byte
  constexpr uint32_t kOutput = HID_OUTPUT_REPORT_BYTES, kInput = HID_INPUT_REPORT_BYTES;
  if (!layout.complete) return "its report descriptor ends in the middle of an item";
  if (layout.inputBytes.empty()) return "it declares no input report";
  if (layout.reportIds) {
    const auto out = layout.outputBytes.find(kOutputId);
    if (out == layout.outputBytes.end()) {
      return "it declares no output report 0x41 (the program writes report 0x41 of " +
             std::to_string(kOutput) + " bytes with its ID)";
    }
    if (out->second + 1 != kOutput) {
      return "its output report 0x41 is " + std::to_string(out->second + 1) +
             " bytes with its ID; the program writes " + std::to_string(kOutput);
    }
    for (const auto& [id, size] : layout.inputBytes) {
      if (size + 1 != kInput) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", unsigned{id});
        return std::string("its input report ") + hex + " is " + std::to_string(size + 1) +
               " bytes with its ID; the program reads " + std::to_string(kInput);
      }
    }
    return {};
  }
  const auto out = layout.outputBytes.find(0);
  if (out == layout.outputBytes.end()) return "it declares no output report";
  if (out->second != kOutput) {
    return "its output report is " + std::to_string(out->second) + " bytes; the program writes " +
           std::to_string(kOutput);
  }
  const uint32_t in = layout.inputBytes.begin()->second;
  if (in != kInput - 1) {
    return "its input report is " + std::to_string(in) + " bytes; without report IDs the program " +
           "reads " + std::to_string(kInput - 1) +
           (in > kInput - 1 ? " and the kernel would drop the rest" : "");
  }
  return {};
}

std::string DescribeLayout(const ReportLayout& layout) {
  std::string text = layout.reportIds ? "report IDs" : "no report IDs";
  if (layout.usagePage) {
    char page[16];
    std::snprintf(page, sizeof page, "0x%04X", *layout.usagePage);
    text += std::string(", usage page ") + page;
  }
  const auto list = [&](const char* name, const std::map<uint8_t, uint32_t>& reports) {
    for (const auto& [id, size] : reports) {
      text += std::string(", ") + name;
      if (layout.reportIds) {
        // Report IDs in hex, as descriptors and the program's own reports give them (0x41).
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", unsigned{id});
        text += std::string(" ") + hex;
      }
      text += " " + std::to_string(size) + " bytes";
    }
  };
  list("input", layout.inputBytes);
  list("output", layout.outputBytes);
  list("feature", layout.featureBytes);
  if (!layout.complete) text += ", cut short";
  return text;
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

// The report descriptor of an open node; empty when the kernel does not give it.
std::vector<uint8_t> ReadDescriptor(int fd) {
  int size = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return {};
  hidraw_report_descriptor descriptor{};
  descriptor.size = static_cast<uint32_t>(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
  if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return {};
  return std::vector<uint8_t>(descriptor.value, descriptor.value + descriptor.size);
}

// How many bytes a read of each input report returns: by report ID with report IDs (the ID
// byte included), the one report at index 0 without. 0: no such report.
using ReadLengths = std::array<uint32_t, 256>;

ReadLengths ReadLengthsOf(const hidraw::ReportLayout& layout) {
  ReadLengths lengths{};
  for (const auto& [id, size] : layout.inputBytes) {
    lengths[layout.reportIds ? id : 0] = layout.reportIds ? size + 1 : size;
  }
  return lengths;
}

// What the program reads when the kernel does not give the descriptor: any report ID, or none,
// with the 7 bytes of the hub's report.
ReadLengths DefaultReadLengths(bool reportIds) {
  ReadLengths lengths{};
  if (reportIds) {
    lengths.fill(HID_INPUT_REPORT_BYTES);
  } else {
    lengths[0] = HID_INPUT_REPORT_BYTES - 1;
  }
  return lengths;
}

class HidrawDevice final : public HidDevice {
 public:
  HidrawDevice(int fd, bool reportIds, const ReadLengths& lengths)
      : fd_(fd),
        reportIds_(reportIds),
        lengths_(lengths),
        longest_(*std::max_element(lengths.begin(), lengths.end())) {}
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
    // Read into a buffer one byte longer than the longest report the descriptor declares, so
    // that the kernel never cuts a report short unseen, and take only a report of exactly its
    // declared length. The caller's buffer is written only with a whole report.
    std::vector<uint8_t> whole(std::size_t{longest_} + 2);
    uint8_t* into = reportIds_ ? whole.data() : whole.data() + 1;
    for (;;) {
      const ssize_t n = read(fd_, into, whole.size() - 1);
      // A read on a character device that returns nothing has lost its device.
      if (n == 0) return HidStatus::Gone;
      if (n < 0) {
        if (errno == EINTR) continue;
        return hidraw::MapErrno(errno);
      }
      const uint32_t declared = lengths_[reportIds_ ? into[0] : 0];
      const std::size_t total = std::size_t(n) + (reportIds_ ? 0 : 1);
      // Less (or more) than the whole report, or a report of another length than the program's.
      if (declared == 0 || std::size_t(n) != declared || total != report.size()) {
        return HidStatus::Other;
      }
      std::copy(whole.begin(), whole.begin() + report.size(), report.begin());
      return HidStatus::Ok;
    }
  }

 private:
  const int fd_;
  const bool reportIds_;
  const ReadLengths lengths_;
  const uint32_t longest_;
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

  std::optional<HidInterfaceDetails> Describe(const std::string& path) override {
    const std::size_t slash = path.rfind('/');
    if (path.compare(0, 11, "/dev/hidraw") != 0 || slash == std::string::npos) return {};
    const std::string device = "/sys/class/hidraw/" + path.substr(slash + 1) + "/device";
    HidInterfaceDetails details;
    const std::string descriptor = ReadSmallFile(device + "/report_descriptor");
    details.reportDescriptor.assign(descriptor.begin(), descriptor.end());
    if (!descriptor.empty()) {
      const hidraw::ReportLayout layout = hidraw::ParseReportDescriptor(details.reportDescriptor);
      details.reports = hidraw::DescribeLayout(layout);
      details.mismatch = hidraw::LayoutMismatch(layout);
    }
    // The HID device sits below its USB interface, and that below the USB device with the
    // strings.
    const auto text = [](std::string value) {
      while (!value.empty() && (value.back() == '\n' || value.back() == '\0')) value.pop_back();
      return value;
    };
    details.manufacturer = text(ReadSmallFile(device + "/../../manufacturer"));
    details.product = text(ReadSmallFile(device + "/../../product"));
    // The HID driver's copy of the serial string first; the USB device's own where the driver
    // gives none.
    details.serial = SerialFromUevent(ReadSmallFile(device + "/uevent"));
    if (details.serial.empty()) details.serial = text(ReadSmallFile(device + "/../../serial"));
    return details;
  }

  HidOpenResult Open(const std::string& path) override {
    int fd;
    do {
      fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {nullptr, hidraw::MapErrno(errno)};
    // The reports' IDs and lengths come from the descriptor, read once here. A hub whose
    // reports are not the program's is refused before anything is written to it; a node
    // whose descriptor cannot be read is taken as the hub's usual one.
    const std::vector<uint8_t> descriptor = ReadDescriptor(fd);
    if (descriptor.empty()) {
      return {std::make_shared<HidrawDevice>(fd, false, DefaultReadLengths(false)), HidStatus::Ok};
    }
    const hidraw::ReportLayout layout = hidraw::ParseReportDescriptor(descriptor);
    std::string mismatch = hidraw::LayoutMismatch(layout);
    if (!mismatch.empty()) {
      close(fd);
      return {nullptr, HidStatus::Unsupported, std::move(mismatch)};
    }
    return {std::make_shared<HidrawDevice>(fd, layout.reportIds, ReadLengthsOf(layout)),
            HidStatus::Ok};
  }

 private:
  const std::shared_ptr<BusChanges> changes_;
};

}  // namespace

std::shared_ptr<HidDevice> hidraw::WrapDescriptor(int fd, bool reportIds) {
  return std::make_shared<HidrawDevice>(fd, reportIds, DefaultReadLengths(reportIds));
}

std::shared_ptr<HidBus> MakeSystemHidBus() { return std::make_shared<HidrawBus>(); }

bool AccessDeniedIsPermission() { return true; }

}  // namespace qx::platform
