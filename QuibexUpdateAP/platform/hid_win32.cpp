// HID access on Windows: SetupAPI lists the HID interfaces, HID.DLL reads their identity, and
// plain synchronous file handles carry the reports.
#include "platform/hid_win32.hpp"

#include <cstddef>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/hid.hpp"

// Last: its macros would rename names in our headers (see there).
#include "platform/hid_dll_win32.hpp"
#include "platform/win32.hpp"

namespace qx::platform {
namespace {

// The record sizes SetupAPI and HID.DLL check, as they are in a 32-bit and a 64-bit build.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == (sizeof(void*) == 8 ? 32 : 28));
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == (sizeof(void*) == 8 ? 8 : 6));
static_assert(sizeof(HIDD_ATTRIBUTES) == 12);

std::string ToUtf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

// One open handle on a HID interface, opened without FILE_FLAG_OVERLAPPED: ReadFile blocks until
// the HID class driver has a report queued for this handle, WriteFile until the report went out.
class Win32HidDevice final : public HidDevice {
 public:
  explicit Win32HidDevice(HANDLE handle) : handle_(handle) {}
  ~Win32HidDevice() override { CloseHandle(handle_); }
  Win32HidDevice(const Win32HidDevice&) = delete;
  Win32HidDevice& operator=(const Win32HidDevice&) = delete;

  bool GetAttributes(HidAttributes& attrs) override {
    HIDD_ATTRIBUTES record{};
    record.Size = sizeof record;  // 12: the driver checks it
    const win32::HidDll* hid = win32::LoadHidDll();
    if (hid == nullptr || !hid->GetAttributes(handle_, &record)) return false;
    attrs.vendorId = record.VendorID;
    attrs.productId = record.ProductID;
    return true;
  }

  IoResult Write(OutputReport report) override {
    // The buffer goes as it is: the HID class driver takes byte 0 as the report ID.
    DWORD written = 0;
    if (WriteFile(handle_, report.data(), static_cast<DWORD>(report.size()), &written, nullptr)) {
      return IoResult::Success();
    }
    return IoResult::Failure(win32::MapHidError(GetLastError()));
  }

  IoResult Read(InputReportBuffer report) override {
    // The driver puts the report ID in byte 0 (0 when the device uses none). The count read is
    // not looked at: a completed read is a whole report.
    DWORD read = 0;
    if (ReadFile(handle_, report.data(), static_cast<DWORD>(report.size()), &read, nullptr)) {
      return IoResult::Success();
    }
    return IoResult::Failure(win32::MapHidError(GetLastError()));
  }

 private:
  HANDLE handle_;
};

// A device information set that destroys itself.
class DeviceInfoSet {
 public:
  explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
  ~DeviceInfoSet() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceInfoSet(const DeviceInfoSet&) = delete;
  DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

  HDEVINFO get() const { return set_; }
  bool valid() const { return set_ != INVALID_HANDLE_VALUE; }

 private:
  HDEVINFO set_;
};

// The device path of one interface of `set`, empty when its detail record cannot be read.
std::string DevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData) {
  // The size query is expected to fail with ERROR_INSUFFICIENT_BUFFER and the size filled in.
  DWORD required = 0;
  SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
  // The fixed header (cbSize and the first character of the path) is written below; into a
  // buffer smaller than it, that would write past its end.
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[required]);
  if (!buffer) return {};
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
  // The size of the header as this build's SetupAPI defines it (6 in a 32-bit build, 8 in a
  // 64-bit one), not the size of the buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, nullptr)) {
    return {};
  }
  const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  const std::size_t capacity = (required - offset) / sizeof(wchar_t);
  return ToUtf8(detail->DevicePath, wcsnlen(detail->DevicePath, capacity));
}

class Win32HidBus final : public HidBus {
 public:
  std::vector<std::string> Enumerate() override {
    const win32::HidDll* hid = win32::LoadHidDll();
    if (hid == nullptr) return {};
    GUID hidGuid;
    hid->GetHidGuid(&hidGuid);
    // DIGCF_PRESENT | DIGCF_DEVICEINTERFACE (0x12): the HID interfaces present now.
    const DeviceInfoSet set(
        SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    std::vector<std::string> paths;
    if (!set.valid()) return paths;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA interfaceData{};
      interfaceData.cbSize = sizeof interfaceData;
      // Fails with ERROR_NO_MORE_ITEMS past the last one, and for any other reason ends the list
      // just the same.
      if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidGuid, index, &interfaceData)) {
        break;
      }
      std::string path = DevicePath(set.get(), interfaceData);
      if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
  }

  HidHandle Open(const std::string& path) override {
    const std::wstring widePath = FromUtf8(path);
    if (widePath.empty()) return nullptr;
    // Shared for reading and writing so that the program's own four handles, and other
    // programs, can hold the device at once; a process that opened it without sharing makes
    // this fail, and the interface is passed over. Flags 0: synchronous I/O.
    const HANDLE handle =
        CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // The handle has its owner before anything else can fail: should the shared count's record
    // not be allocated, the owner is deleted with the handle.
    auto* device = new (std::nothrow) Win32HidDevice(handle);
    if (device == nullptr) {
      CloseHandle(handle);
      return nullptr;
    }
    return HidHandle(device);
  }
};

}  // namespace

namespace win32 {

uint32_t MapHidError(uint32_t win32Error) {
  return win32Error == ERROR_DEVICE_NOT_CONNECTED ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
}

std::shared_ptr<HidDevice> WrapHandle(void* handle) {
  return std::make_shared<Win32HidDevice>(static_cast<HANDLE>(handle));
}

}  // namespace win32

std::shared_ptr<HidBus> MakeSystemHidBus() { return std::make_shared<Win32HidBus>(); }

}  // namespace qx::platform
