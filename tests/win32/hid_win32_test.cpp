// The Windows HID backend without a device: the error mapping, what a handle does with its
// reports on a named pipe standing in for a device, closing, and discovery on the system's own
// bus passing over everything that is not the hub.
//
// The Windows header comes first here, before every header of ours, which must not mind: the
// order is the point, so it is kept by hand.
// clang-format off
#include "platform/system/win32.hpp"
#include "device/discovery.hpp"
#include "engine/engine.hpp"
#include "platform/hid/hid.hpp"
#include "platform/hid/hid_ids.hpp"
#include "platform/hid/hid_win32.hpp"
#include "support/hub_checks.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qx::platform {
namespace {

using namespace std::chrono_literals;

// The dialog's private messages are the numbers the Win32 dialog is posted.
static_assert(engine::WM_DEVICE_COMMAND == WM_USER + 100);
static_assert(engine::WM_ENGINE_EVENT == WM_USER + 150);

TEST(Win32Hid, ErrorMapping) {
  struct Case {
    DWORD win32;
    HidStatus ours;
  };
  const Case cases[] = {
      {ERROR_DEVICE_NOT_CONNECTED, HidStatus::Gone},
      {ERROR_FILE_NOT_FOUND, HidStatus::Gone},
      {ERROR_PATH_NOT_FOUND, HidStatus::Gone},
      {ERROR_DEV_NOT_EXIST, HidStatus::Gone},
      {433 /* ERROR_NO_SUCH_DEVICE */, HidStatus::Gone},
      {ERROR_ACCESS_DENIED, HidStatus::AccessDenied},
      {ERROR_SHARING_VIOLATION, HidStatus::InUse},
      {ERROR_GEN_FAILURE, HidStatus::Other},
      {ERROR_INVALID_HANDLE, HidStatus::Other},
      {ERROR_BROKEN_PIPE, HidStatus::Other},
      {ERROR_OPERATION_ABORTED, HidStatus::Other},
      {ERROR_INVALID_USER_BUFFER, HidStatus::Other},
      {ERROR_SEM_TIMEOUT, HidStatus::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::MapHidError(c.win32), c.ours) << c.win32;
}

// A hub whose reports have other lengths than the program's is named with the reason when it is
// opened, instead of failing every read and write; the words are the Linux backend's.
TEST(Win32Hid, ReportLengthsThatAreNotTheProgramsAreNamed) {
  struct Case {
    uint32_t input, output;
    const char* reason;
  };
  const Case cases[] = {
      {8, 40, ""},
      {0, 40, "it declares no input report"},
      {8, 0, "it declares no output report"},
      {8, 65, "its output report is 65 bytes with its ID; the program writes 40"},
      {65, 40, "its input report is 65 bytes with its ID; the program reads 8"},
      {7, 40, "its input report is 7 bytes with its ID; the program reads 8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::ReportLengthMismatch(c.input, c.output), c.reason)
        << c.input << "/" << c.output;
  }
}

// The two ends of a byte pipe: `device` is what the backend holds, `remote` plays the device.
struct PipeEnds {
  HANDLE remote = INVALID_HANDLE_VALUE;
  HANDLE device = INVALID_HANDLE_VALUE;
};

PipeEnds MakePipe() {
  static int serial = 0;
  const std::wstring name = L"\\\\.\\pipe\\qx-hid-test-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(++serial);
  PipeEnds ends;
  ends.remote = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr);
  // Opened as the backend opens a HID interface.
  ends.device =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  return ends;
}

std::array<uint8_t, HID_OUTPUT_REPORT_BYTES> SomeOutputReport() {
  std::array<uint8_t, HID_OUTPUT_REPORT_BYTES> report{};
  for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(0x41 + i);
  return report;
}

bool ReadExactly(HANDLE from, uint8_t* out, DWORD count) {
  DWORD total = 0;
  while (total < count) {
    DWORD n = 0;
    if (!ReadFile(from, out + total, count - total, &n, nullptr) || n == 0) return false;
    total += n;
  }
  return true;
}

class Win32HidHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ends_ = MakePipe();
    ASSERT_NE(ends_.remote, INVALID_HANDLE_VALUE);
    ASSERT_NE(ends_.device, INVALID_HANDLE_VALUE);
    device_ = win32::WrapHandle(ends_.device);
  }
  void TearDown() override {
    device_.reset();
    if (ends_.remote != INVALID_HANDLE_VALUE) CloseHandle(ends_.remote);
  }
  void CloseFarEnd() {
    CloseHandle(ends_.remote);
    ends_.remote = INVALID_HANDLE_VALUE;
  }

  PipeEnds ends_;
  HidHandle device_;
};

// Byte 0 is the report-ID position on both ways: the buffers pass as they are.
TEST_F(Win32HidHandleTest, ReportsPassAsTheyAre) {
  const auto output = SomeOutputReport();
  ASSERT_EQ(device_->Write(output), HidStatus::Ok);
  std::array<uint8_t, HID_OUTPUT_REPORT_BYTES> seen{};
  ASSERT_TRUE(ReadExactly(ends_.remote, seen.data(), static_cast<DWORD>(seen.size())));
  EXPECT_EQ(seen, output);

  const std::array<uint8_t, HID_INPUT_REPORT_BYTES> input = {0x00, 'O',  'A',  '3',
                                                             0x88, 0x00, 0x3C, 0xA5};
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(ends_.remote, input.data(), static_cast<DWORD>(input.size()), &written, nullptr));
  std::array<uint8_t, HID_INPUT_REPORT_BYTES> read{};
  ASSERT_EQ(device_->Read(read, HID_WAIT_FOREVER), HidStatus::Ok);
  EXPECT_EQ(read, input);
}

void SendFromDevice(HANDLE remote, const std::array<uint8_t, HID_INPUT_REPORT_BYTES>& report,
                    DWORD count = HID_INPUT_REPORT_BYTES) {
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(remote, report.data(), count, &written, nullptr));
  ASSERT_EQ(written, count);
}

// A read that times out is cancelled and takes nothing: the report sent after it is the next
// read's, and the handle reads and writes on as before.
TEST_F(Win32HidHandleTest, AReadTimesOutAndTheNextReadGetsTheLateReport) {
  std::array<uint8_t, HID_INPUT_REPORT_BYTES> read;
  read.fill(0xEE);
  const auto untouched = read;
  EXPECT_EQ(device_->Read(read, 0ms), HidStatus::Timeout);
  EXPECT_EQ(device_->Read(read, 30ms), HidStatus::Timeout);
  EXPECT_EQ(read, untouched) << "a read that timed out wrote the buffer";

  const std::array<uint8_t, HID_INPUT_REPORT_BYTES> first = {0x00, 'O',  'A',  '3',
                                                             0x88, 0x00, 0x1C, 0x01};
  const std::array<uint8_t, HID_INPUT_REPORT_BYTES> second = {0x00, 'O',  'A',  '3',
                                                              0x8C, 0x00, 0x00, 0x01};
  SendFromDevice(ends_.remote, first);
  ASSERT_EQ(device_->Read(read, 10s), HidStatus::Ok);
  EXPECT_EQ(read, first);

  ASSERT_EQ(device_->Write(SomeOutputReport()), HidStatus::Ok);
  std::array<uint8_t, HID_OUTPUT_REPORT_BYTES> seen{};
  ASSERT_TRUE(ReadExactly(ends_.remote, seen.data(), static_cast<DWORD>(seen.size())));

  // A report that comes while a bounded read waits ends the wait. Either order passes; the
  // pause only makes a pending read the likely case.
  std::thread device([&] {
    Sleep(50);
    SendFromDevice(ends_.remote, second);
  });
  EXPECT_EQ(device_->Read(read, 10s), HidStatus::Ok);
  device.join();
  EXPECT_EQ(read, second);
}

// Less than a whole report is not a report, and the buffer is left alone.
TEST_F(Win32HidHandleTest, AShortReadIsNotAReport) {
  const std::array<uint8_t, HID_INPUT_REPORT_BYTES> partial = {0x00, 'O', 'A', '3', 0x88, 0x00};
  SendFromDevice(ends_.remote, partial, 6);
  std::array<uint8_t, HID_INPUT_REPORT_BYTES> read;
  read.fill(0xEE);
  const auto untouched = read;
  EXPECT_EQ(device_->Read(read, 10s), HidStatus::Other);
  EXPECT_EQ(read, untouched);
}

// A read blocks until the other end goes away, and then fails with the general error (a pipe's
// end is not a removed device); writes fail the same way from then on.
TEST_F(Win32HidHandleTest, APendingReadFailsWhenTheOtherEndGoes) {
  HidStatus result = HidStatus::Ok;
  std::thread reader([&, device = device_] {
    std::array<uint8_t, HID_INPUT_REPORT_BYTES> read{};
    result = device->Read(read, HID_WAIT_FOREVER);
  });
  CloseFarEnd();
  reader.join();
  EXPECT_EQ(result, HidStatus::Other);
  EXPECT_EQ(device_->Write(SomeOutputReport()), HidStatus::Other);
}

// The system's handle closes when the last holder lets go, not before.
TEST_F(Win32HidHandleTest, TheHandleClosesWithItsLastHolder) {
  HidHandle second = device_;
  device_.reset();
  ASSERT_EQ(second->Write(SomeOutputReport()), HidStatus::Ok);
  std::array<uint8_t, HID_OUTPUT_REPORT_BYTES> seen{};
  ASSERT_TRUE(ReadExactly(ends_.remote, seen.data(), static_cast<DWORD>(seen.size())));

  second.reset();
  uint8_t byte = 0;
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(ends_.remote, &byte, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

// A handle on something that is not a HID interface has no attributes.
TEST_F(Win32HidHandleTest, NoAttributesOnAHandleThatIsNotHid) {
  HidAttributes attrs;
  EXPECT_FALSE(device_->GetAttributes(attrs));
}

// Lists paths as the system bus does and opens them with the system bus.
class ListedBus final : public HidBus {
 public:
  ListedBus(std::shared_ptr<HidBus> system, const std::vector<std::string>& paths)
      : system_(std::move(system)) {
    for (const std::string& path : paths) interfaces_.push_back({path, "", std::nullopt});
  }
  std::vector<HidInterfaceInfo> Enumerate() override { return interfaces_; }
  HidOpenResult Open(const std::string& path) override { return system_->Open(path); }

 private:
  std::shared_ptr<HidBus> system_;
  std::vector<HidInterfaceInfo> interfaces_;
};

std::string TempFile(const char* name) {
  wchar_t dir[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, dir);
  const std::wstring wide = std::wstring(dir) + L"qx-hid-test-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::wstring(name, name + std::char_traits<char>::length(name));
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(file);
  return std::string(wide.begin(), wide.end());  // ASCII
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Without a hub there is none; every interface discovery opened on the way (one whose
// attributes cannot be read) is closed again, and one that another process holds without
// sharing is passed over.
TEST(Win32HidBus, DiscoveryPassesOverWhatIsNotTheHubAndKeepsNothingOpen) {
  const std::shared_ptr<HidBus> system = MakeSystemHidBus();
  const std::string plain = TempFile("plain");
  const std::string held = TempFile("held");
  const HANDLE holder = CreateFileW(Wide(held).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  // Each refusal with its reason.
  struct Case {
    std::string path;
    HidStatus reason;
  };
  const Case cases[] = {
      {held, HidStatus::InUse},
      {"", HidStatus::Gone},
      {"\\\\?\\hid#vid_3f1d&pid_0c2b#gone", HidStatus::Gone},
  };
  for (const Case& c : cases) {
    const HidOpenResult opened = system->Open(c.path);
    EXPECT_EQ(opened.handle, nullptr) << c.path;
    EXPECT_EQ(opened.status, c.reason) << c.path;
  }

  ListedBus bus(system, {held, plain, "\\\\?\\hid#vid_3f1d&pid_0c2b#gone"});
  EXPECT_EQ(test::OpenTargetDevice(bus), nullptr);
  // Our open would not let the file be deleted: nothing of it stays open.
  EXPECT_TRUE(DeleteFileW(Wide(plain).c_str())) << GetLastError();

  CloseHandle(holder);
  EXPECT_TRUE(DeleteFileW(Wide(held).c_str()));
}

// The system's own list: the same on every call while nothing changes, every path one that
// names an interface, and no hub among them on a machine without one.
TEST(Win32HidBus, TheSystemListIsStableAndHoldsNoHub) {
  const std::shared_ptr<HidBus> system = MakeSystemHidBus();
  const std::vector<HidInterfaceInfo> first = system->Enumerate();
  EXPECT_EQ(system->Enumerate(), first);
  for (const HidInterfaceInfo& info : first) {
    EXPECT_FALSE(info.path.empty());
    // Known before opening only where the path names them (a USB device's does).
    EXPECT_EQ(info.ids, IdsFromInterfacePath(info.path)) << info.path;
  }
  EXPECT_EQ(test::OpenTargetDevice(*system), nullptr);
}

// The kept list: made again only after an announcement, and never older than the last one.
class InterfaceListCacheTest : public ::testing::Test {
 protected:
  // What is present, as the system would list it, and how often it was asked.
  std::vector<HidInterfaceInfo> present_ = {{"keyboard", "", std::nullopt}};
  int listings_ = 0;
  std::atomic<uint64_t> changes_{0};
  win32::InterfaceListCache cache_;

  static HidInterfaceInfo Hub() {
    return {"\\\\?\\hid#vid_3f1d&pid_0c2b#1", "port", HidAttributes{0x3F1D, 0x0C2B}};
  }
  std::vector<HidInterfaceInfo> Get() {
    return cache_.Get(changes_, [&]() -> std::optional<std::vector<HidInterfaceInfo>> {
      ++listings_;
      return present_;
    });
  }
};

TEST_F(InterfaceListCacheTest, ListsAgainOnlyAfterAnAnnouncement) {
  EXPECT_EQ(Get(), present_);
  EXPECT_EQ(Get(), present_);
  EXPECT_EQ(listings_, 1);

  present_.push_back(Hub());
  ++changes_;
  EXPECT_EQ(Get(), present_) << "the hub that was announced is missing";
  EXPECT_EQ(listings_, 2);

  present_.pop_back();
  ++changes_;
  EXPECT_EQ(Get(), present_) << "the hub that went is still listed";
  EXPECT_EQ(Get(), present_);
  EXPECT_EQ(listings_, 3);
}

// The hub arrives and is announced while a list is being made that does not hold it yet: that
// list is returned, and the next call lists again and finds the hub.
TEST_F(InterfaceListCacheTest, AnAnnouncementDuringAListingIsNotLost) {
  const auto arrivingMidway = [&]() -> std::optional<std::vector<HidInterfaceInfo>> {
    ++listings_;
    std::vector<HidInterfaceInfo> seen = present_;
    present_.push_back(Hub());
    ++changes_;
    return seen;
  };
  EXPECT_EQ(cache_.Get(changes_, arrivingMidway).size(), 1u);
  EXPECT_EQ(Get(), present_) << "the hub announced during the listing is missing";
  EXPECT_EQ(listings_, 2);
}

// A call on which the system gave no list returns none and keeps none.
TEST_F(InterfaceListCacheTest, NoListIsNotKept) {
  const auto failing = [&]() -> std::optional<std::vector<HidInterfaceInfo>> {
    ++listings_;
    return std::nullopt;
  };
  EXPECT_TRUE(cache_.Get(changes_, failing).empty());
  EXPECT_EQ(Get(), present_);
  EXPECT_EQ(listings_, 2);
}

// The system bus keeps its list until its watch window is told of an arrival; then the next
// call asks SetupAPI again (and finds the same interfaces here, where nothing arrived).
TEST(Win32HidBus, AnArrivalAnnouncementMakesTheSystemListAgain) {
  const std::shared_ptr<HidBus> system = MakeSystemHidBus();
  const HWND window = static_cast<HWND>(win32::InterfaceWatchWindow());
  ASSERT_NE(window, nullptr) << "the system bus gets no arrival announcements";
  const std::vector<HidInterfaceInfo> first = system->Enumerate();
  const uint64_t before = win32::SystemListings();
  EXPECT_EQ(system->Enumerate(), first);
  EXPECT_EQ(win32::SystemListings(), before);

  DEV_BROADCAST_DEVICEINTERFACE_W arrival{};
  arrival.dbcc_size = sizeof arrival;
  arrival.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // Returns once the watch's thread has handled it.
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
  EXPECT_EQ(system->Enumerate(), first);
  EXPECT_EQ(win32::SystemListings(), before + 1);
  EXPECT_EQ(system->Enumerate(), first);
  EXPECT_EQ(win32::SystemListings(), before + 1);
}

}  // namespace
}  // namespace qx::platform
