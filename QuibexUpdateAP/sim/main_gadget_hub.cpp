// qx-gadget-hub: the hub played by a USB gadget, for tests under a real Linux kernel. It sets up
// a configfs gadget with the hub's IDs and one HID function, binds it to a USB device controller
// (dummy_udc.0: the dummy host controller of the same kernel then sees a USB device with a
// hidraw node) and answers the output reports that arrive on /dev/hidg0 with the protocol model
// that the simulated hub plays (hub_model.hpp). Runs until SIGTERM or SIGINT, then takes the
// gadget down again.
//
// Every event goes to stdout as "gadget: EVENT [VALUE] t=NANOSECONDS" on CLOCK_MONOTONIC, so that a
// test in the same machine can measure against it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/hub_model.hpp"

namespace {

using qx::sim::HubModel;
using qx::sim::InputBytes;
using qx::sim::OutputBytes;
using qx::sim::ReportEffect;

volatile sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void Event(const std::string& what) {
  std::printf("gadget: %s t=%lld\n", what.c_str(), NowNs());
  std::fflush(stdout);
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "qx-gadget-hub: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// The report descriptors the gadget can present.
//   noid7: no report IDs, 7-byte input, 40-byte output: what the program speaks
//   noid8: no report IDs, 8-byte input: one byte more than the program reads
//   ids:   input report 1 of 7 bytes, output report 0x41 of 39 bytes after its ID
enum class Variant { NoId7, NoId8, Ids };

std::vector<uint8_t> DescriptorOf(Variant variant) {
  std::vector<uint8_t> d = {
      0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
  };
  const auto add = [&d](std::initializer_list<uint8_t> bytes) { d.insert(d.end(), bytes); };
  switch (variant) {
    case Variant::NoId7:
      add({0x95, 0x07, 0x09, 0x01, 0x81, 0x02});  // Report Count (7), Usage, Input
      add({0x95, 0x28, 0x09, 0x01, 0x91, 0x02});  // Report Count (40), Usage, Output
      break;
    case Variant::NoId8:
      add({0x95, 0x08, 0x09, 0x01, 0x81, 0x02});
      add({0x95, 0x28, 0x09, 0x01, 0x91, 0x02});
      break;
    case Variant::Ids:
      add({0x85, 0x01, 0x95, 0x07, 0x09, 0x01, 0x81, 0x02});  // Report ID (1), 7 bytes in
      add({0x85, 0x41, 0x95, 0x27, 0x09, 0x01, 0x91, 0x02});  // Report ID (0x41), 39 out
      break;
  }
  d.push_back(0xC0);  // End Collection
  return d;
}

struct Options {
  Variant variant = Variant::NoId7;
  std::string udc = "dummy_udc.0";
  std::string gadgetDir = "/sys/kernel/config/usb_gadget/qxhub";
  std::optional<std::string> expectFile;
  std::optional<std::string> flashOut;
  std::optional<int> replugMs;           // leave the bus on every mode change for this long
  std::optional<uint32_t> leaveAtBlock;  // leave the bus for good when this block arrives
  bool silent = false;
  int slowMs = 0;       // pause before every answer
  int bindAfterMs = 0;  // first plug-in after this long
  qx::sim::HubVersion version{0x01, 0x10};
};

void WriteFile(const std::string& path, const void* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Die("open " + path);
  const ssize_t n = write(fd, data, size);
  if (n != static_cast<ssize_t>(size)) Die("write " + path);
  close(fd);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, text.data(), text.size());
}

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Die("mkdir " + path);
}

class Gadget {
 public:
  explicit Gadget(const Options& options) : o_(options) {}

  void Create() {
    const std::string& g = o_.gadgetDir;
    MakeDir(g);
    WriteText(g + "/idVendor", "0x3f1d");
    WriteText(g + "/idProduct", "0x0c2b");
    WriteText(g + "/bcdDevice", "0x0100");
    WriteText(g + "/bcdUSB", "0x0200");
    MakeDir(g + "/strings/0x409");
    WriteText(g + "/strings/0x409/manufacturer", "QX gadget");
    WriteText(g + "/strings/0x409/product", "Android AOA/OTG HUB");
    WriteText(g + "/strings/0x409/serialnumber", "QXVM0001");
    MakeDir(g + "/configs/c.1");
    WriteText(g + "/configs/c.1/MaxPower", "100");
    const std::string f = g + "/functions/hid.usb0";
    MakeDir(f);
    WriteText(f + "/protocol", "0");
    WriteText(f + "/subclass", "0");
    WriteText(f + "/report_length", "64");
    const std::vector<uint8_t> desc = DescriptorOf(o_.variant);
    WriteFile(f + "/report_desc", desc.data(), desc.size());
    if (symlink(f.c_str(), (g + "/configs/c.1/hid.usb0").c_str()) != 0 && errno != EEXIST) {
      Die("link the function");
    }
  }

  void Destroy() {
    Unbind();
    const std::string& g = o_.gadgetDir;
    unlink((g + "/configs/c.1/hid.usb0").c_str());
    rmdir((g + "/configs/c.1").c_str());
    rmdir((g + "/functions/hid.usb0").c_str());
    rmdir((g + "/strings/0x409").c_str());
    rmdir(g.c_str());
  }

  void Bind() {
    WriteText(o_.gadgetDir + "/UDC", o_.udc);
    bound_ = true;
    Event("bound");
    // The function's device node comes with the bind.
    for (int i = 0; i < 400 && fd_ < 0; ++i) {
      fd_ = open("/dev/hidg0", O_RDWR | O_CLOEXEC);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd_ < 0) Die("open /dev/hidg0");
  }

  void Unbind() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!bound_) return;
    WriteText(o_.gadgetDir + "/UDC", "\n");
    bound_ = false;
    Event("unbound");
  }

  // One output report, or none within 100 ms.
  std::optional<OutputBytes> Receive() {
    if (fd_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return std::nullopt;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return std::nullopt;
    uint8_t buffer[64];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN)
        Event(std::string("read-error ") + std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return std::nullopt;
    }
    // The host sends the program's 40 bytes as they are: byte 0 (0x41) is data without report
    // IDs and the report ID with them, on the wire it is the same first byte.
    if (n != static_cast<ssize_t>(sizeof(OutputBytes))) {
      Event("short-report " + std::to_string(n));
      return std::nullopt;
    }
    OutputBytes bytes{};
    std::memcpy(bytes.data(), buffer, bytes.size());
    return bytes;
  }

  void Send(const InputBytes& report) {
    if (fd_ < 0) return;
    if (o_.slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o_.slowMs));
    uint8_t buffer[8];
    size_t size = 0;
    switch (o_.variant) {
      case Variant::NoId7:  // the data without the report-ID position
        std::memcpy(buffer, report.data() + 1, 7);
        size = 7;
        break;
      case Variant::NoId8:
        std::memcpy(buffer, report.data(), 8);
        size = 8;
        break;
      case Variant::Ids:  // input report 1
        std::memcpy(buffer, report.data(), 8);
        buffer[0] = 0x01;
        size = 8;
        break;
    }
    // The host takes an input report only while someone has the hidraw node open; a report
    // nobody takes within the bound is lost, as on the real hub's endpoint.
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 500) <= 0) {
      Event("answer-lost");
      return;
    }
    if (write(fd_, buffer, size) != static_cast<ssize_t>(size)) {
      Event(std::string("write-error ") + std::strerror(errno));
    }
  }

 private:
  const Options& o_;
  int fd_ = -1;
  bool bound_ = false;
};

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool ParseInt(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 0);
  return errno == 0 && end != text && *end == '\0' && value >= 0;
}

const char kUsage[] =
    "usage: qx-gadget-hub [--variant noid7|noid8|ids] [--expect IMAGE] [--flash-out FILE]\n"
    "                     [--replug MS] [--leave-at-block K] [--silent] [--slow MS]\n"
    "                     [--bind-after MS] [--udc NAME]\n";

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    if (a == "--silent") {
      o.silent = true;
      continue;
    }
    if (!v) return std::nullopt;
    ++i;
    if (a == "--variant") {
      const std::string s = v;
      if (s == "noid7") {
        o.variant = Variant::NoId7;
      } else if (s == "noid8") {
        o.variant = Variant::NoId8;
      } else if (s == "ids") {
        o.variant = Variant::Ids;
      } else {
        return std::nullopt;
      }
    } else if (a == "--expect") {
      o.expectFile = v;
    } else if (a == "--flash-out") {
      o.flashOut = v;
    } else if (a == "--udc") {
      o.udc = v;
    } else if (!ParseInt(v, n)) {
      return std::nullopt;
    } else if (a == "--replug") {
      o.replugMs = static_cast<int>(n);
    } else if (a == "--leave-at-block") {
      o.leaveAtBlock = static_cast<uint32_t>(n);
    } else if (a == "--slow") {
      o.slowMs = static_cast<int>(n);
    } else if (a == "--bind-after") {
      o.bindAfterMs = static_cast<int>(n);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = Parse(argc, argv);
  if (!parsed) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Options& o = *parsed;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  HubModel model;
  model.version = o.version;
  std::optional<uint32_t> lastBlock;
  if (o.expectFile) {
    model.expected = ReadWhole(*o.expectFile);
    if (!model.expected->empty()) lastBlock = (model.expected->size() + 31) / 32 - 1;
  }

  Gadget gadget(o);
  gadget.Create();
  if (o.bindAfterMs > 0) {
    Event("waiting");
    for (int waited = 0; waited < o.bindAfterMs && !gStop; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!gStop) gadget.Bind();
  bool gone = false;  // left the bus for good
  uint64_t received = 0;
  // Each programming session's blocks: one writer sends them once each, in rising order; a
  // second program writing at the same time shows as an address that repeats or goes back.
  uint32_t sessionBlocks = 0, outOfOrder = 0;
  int64_t sessionLast = -1;  // the session's last block, -1 before its first

  while (!gStop) {
    const std::optional<OutputBytes> report = gadget.Receive();
    if (!report) continue;
    ++received;
    const std::optional<uint32_t> block = HubModel::BlockIndexOf(*report);
    if (block && o.leaveAtBlock && *block == *o.leaveAtBlock && !gone) {
      Event("leaving-for-good at block " + std::to_string(*block));
      gadget.Unbind();
      gone = true;
      continue;
    }
    const ReportEffect out = model.Receive(*report);
    if (out.stored && block) {
      if (sessionLast >= 0 && int64_t{*block} <= sessionLast) {
        ++outOfOrder;
        Event("block-out-of-order " + std::to_string(*block) + " after " +
              std::to_string(sessionLast));
      }
      sessionLast = *block;
      ++sessionBlocks;
    }
    if (out.stored && block && lastBlock && *block == *lastBlock) Event("last-block");
    if (!o.silent) {
      for (const InputBytes& answer : out.answers) gadget.Send(answer);
    }
    if (!out.modeChangedTo) continue;
    const bool normal = *out.modeChangedTo == HubModel::MODE_NORMAL;
    Event(normal ? "mode normal" : "mode programming");
    if (normal) Event("session-blocks " + std::to_string(sessionBlocks));
    sessionBlocks = 0;
    sessionLast = -1;
    if (normal && o.flashOut && model.expected) {
      std::ofstream flash(*o.flashOut, std::ios::binary | std::ios::trunc);
      flash.write(reinterpret_cast<const char*>(model.flash.data() + HubModel::FLASH_IMAGE_BASE),
                  static_cast<std::streamsize>(model.expected->size()));
      Event(out.programmingCompleted ? "flash-saved image" : "flash-saved other");
    }
    if (o.replugMs) {
      // The real hub restarts into its other firmware: it leaves the bus and enumerates again.
      gadget.Unbind();
      std::this_thread::sleep_for(std::chrono::milliseconds(*o.replugMs));
      gadget.Bind();
    } else if (!o.silent) {
      gadget.Send(model.ModeReport());
    }
  }
  gadget.Destroy();
  if (sessionBlocks > 0) Event("session-blocks " + std::to_string(sessionBlocks));
  Event("stopped after " + std::to_string(received) + " reports, " + std::to_string(outOfOrder) +
        " blocks out of order");
  return 0;
}
