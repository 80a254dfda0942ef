// HID access on Windows: SetupAPI lists the HID interfaces, HID.DLL reads their identity, and
// file handles opened for overlapped I/O carry the reports, each transfer waited for in turn.
//
// Listing is the expensive part (SetupDiGetClassDevsW takes milliseconds, and under wine writes
// the registry each time), and discovery asks for the list dozens of times a second while the
// hub is away. So the list is kept, and made again only after the system has announced that a
// HID interface arrived or went: a hidden window registered for those announcements counts them.
#include "platform/hid/hid_win32.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cwchar>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/bus_watch.hpp"
#include "platform/hid/hid.hpp"
#include "platform/hid/hid_dll_win32.hpp"
#include "platform/hid/hid_ids.hpp"
#include "platform/system/utf8.hpp"
#include "platform/system/win32.hpp"

namespace qx::platform {
namespace {

// The record sizes SetupAPI and HID.DLL check, as they are in a 32-bit and a 64-bit build.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == (sizeof(void*) == 8 ? 32 : 28));
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == (sizeof(void*) == 8 ? 8 : 6));
static_assert(sizeof(HIDD_ATTRIBUTES) == 12);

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

// A manual-reset event for one overlapped operation, closed when the operation is over.
class OperationEvent {
 public:
  OperationEvent() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~OperationEvent() {
    if (event_ != nullptr) CloseHandle(event_);
  }
  OperationEvent(const OperationEvent&) = delete;
  OperationEvent& operator=(const OperationEvent&) = delete;

  HANDLE get() const { return event_; }

 private:
  HANDLE event_;
};

DWORD WaitMilliseconds(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) return INFINITE;
  // INFINITE is 0xFFFFFFFF: a bound stays below it.
  return static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 0xFFFFFFFE));
}

// One open handle on a HID interface, opened with FILE_FLAG_OVERLAPPED so that a read can be
// given up: ReadFile and WriteFile start the transfer, a wait on the operation's event bounds
// it, and CancelIoEx takes back a transfer that did not finish in time. The caller still sees a
// synchronous call: every operation is over (done or cancelled) when it returns.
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

  HidStatus Write(OutputReport report) override {
    // The buffer goes as it is: the HID class driver takes byte 0 as the report ID. It stays
    // ours until the operation is over, which it is when Transfer returns.
    DWORD written = 0;
    const HidStatus status =
        Transfer(/*write=*/true, const_cast<uint8_t*>(report.data()),
                 static_cast<DWORD>(report.size()), WaitMilliseconds(HID_WRITE_BOUND), written);
    if (status != HidStatus::Ok) return status;
    return written == report.size() ? HidStatus::Ok : HidStatus::Other;
  }

  HidStatus Read(InputReportBuffer report, std::chrono::milliseconds timeout) override {
    // The driver puts the report ID in byte 0 (0 when the device uses none). Read into our own
    // buffer: the caller's is written only with a whole report.
    std::array<uint8_t, HID_INPUT_REPORT_BYTES> whole{};
    DWORD read = 0;
    const HidStatus status =
        Transfer(/*write=*/false, whole.data(), static_cast<DWORD>(whole.size()),
                 WaitMilliseconds(timeout), read);
    if (status != HidStatus::Ok) return status;
    if (read != whole.size()) return HidStatus::Other;  // less than a whole report
    std::copy(whole.begin(), whole.end(), report.begin());
    return HidStatus::Ok;
  }

 private:
  // Starts one overlapped ReadFile or WriteFile and waits at most `waitMs` for it. On timeout
  // the transfer is cancelled and waited for: one that completed meanwhile counts as done (so
  // a report that raced the cancel is delivered, not lost), one that was cancelled is Timeout.
  HidStatus Transfer(bool write, uint8_t* data, DWORD size, DWORD waitMs, DWORD& done) {
    const OperationEvent event;
    if (event.get() == nullptr) return HidStatus::Other;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    const BOOL started = write ? WriteFile(handle_, data, size, nullptr, &overlapped)
                               : ReadFile(handle_, data, size, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
      return win32::MapHidError(GetLastError());
    }
    bool timedOut = false;
    if (WaitForSingleObject(event.get(), waitMs) != WAIT_OBJECT_0) {
      timedOut = true;
      CancelIoEx(handle_, &overlapped);
    }
    // Waits for the end of the operation, cancelled or not: the buffer and the OVERLAPPED
    // record are on our stack.
    if (GetOverlappedResult(handle_, &overlapped, &done, TRUE)) return HidStatus::Ok;
    const DWORD error = GetLastError();
    if (timedOut && error == ERROR_OPERATION_ABORTED) return HidStatus::Timeout;
    return win32::MapHidError(error);
  }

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
// `devInfo` receives the device the interface belongs to.
std::string DevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData,
                       SP_DEVINFO_DATA& devInfo) {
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
  if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, &devInfo)) {
    return {};
  }
  const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  const std::size_t capacity = (required - offset) / sizeof(wchar_t);
  return ToUtf8(std::wstring_view(detail->DevicePath, wcsnlen(detail->DevicePath, capacity)));
}

// The device instance id of a device node, "" when it cannot be read.
std::wstring DeviceId(DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return id;
}

// The first string of a device node's registry property (a REG_SZ or the first of a
// REG_MULTI_SZ), "" when it has none.
std::wstring NodeProperty(DEVINST node, ULONG property) {
  wchar_t buffer[512] = {};
  ULONG length = sizeof buffer - sizeof(wchar_t);  // bytes; room for a closing zero
  if (CM_Get_DevNode_Registry_PropertyW(node, property, nullptr, buffer, &length, 0) !=
      CR_SUCCESS) {
    return {};
  }
  return buffer;
}

// The location of the USB device a HID interface belongs to: walking up the device tree from
// the HID device, past the interface nodes of a composite device ("USB\VID_...&MI_00"), to the
// USB device itself; its location path ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)") names
// the chain of ports and so stays the same while the device stays on its port, whatever
// vendor and product ID it presents. The port and hub numbers ("Port_#0003.Hub_#0001") stand
// in where the system keeps no location path. "" for a device that is not on USB.
std::string UsbLocation(DEVINST hidNode) {
  DEVINST node = hidNode;
  for (int depth = 0; depth < 8; ++depth) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return {};
    node = parent;
    const std::wstring id = DeviceId(node);
    if (_wcsnicmp(id.c_str(), L"USB\\", 4) != 0) return {};
    // The interface node of a composite device: its parent is the device on the port.
    if (id.find(L"&MI_") != std::wstring::npos || id.find(L"&mi_") != std::wstring::npos) {
      continue;
    }
    std::wstring location = NodeProperty(node, CM_DRP_LOCATION_PATHS);
    if (location.empty()) location = NodeProperty(node, CM_DRP_LOCATION_INFORMATION);
    return ToUtf8(std::wstring_view(location.data(), location.size()));
  }
  return {};
}

std::atomic<uint64_t> systemListings{0};

// The HID interfaces present now, as SetupAPI lists them; none when it gives no list.
std::optional<std::vector<HidInterfaceInfo>> ListInterfaces() {
  systemListings.fetch_add(1, std::memory_order_relaxed);
  const win32::HidDll* hid = win32::LoadHidDll();
  if (hid == nullptr) return std::nullopt;
  GUID hidGuid;
  hid->GetHidGuid(&hidGuid);
  // DIGCF_PRESENT | DIGCF_DEVICEINTERFACE (0x12): the HID interfaces present now.
  const DeviceInfoSet set(
      SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set.valid()) return std::nullopt;
  std::vector<HidInterfaceInfo> interfaces;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    // Fails with ERROR_NO_MORE_ITEMS past the last one, and for any other reason ends the list
    // just the same.
    if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidGuid, index, &interfaceData)) {
      break;
    }
    SP_DEVINFO_DATA devInfo{};
    devInfo.cbSize = sizeof devInfo;
    HidInterfaceInfo info;
    info.path = DevicePath(set.get(), interfaceData, devInfo);
    if (info.path.empty()) continue;
    // HID.DLL reads the vendor and product ID only through an open handle, but the path of a
    // USB device names them ("vid_3f1d&pid_0c2b"): discovery then passes over interfaces
    // of other devices without opening them, and checks the attributes of the others.
    info.ids = IdsFromInterfacePath(info.path);
    info.location = UsbLocation(devInfo.DevInst);
    interfaces.push_back(std::move(info));
  }
  return interfaces;
}

// The announcements of HID interfaces arriving and going, counted. A message-only window on a
// thread of its own is registered for them (RegisterDeviceNotificationW); the system sends it
// WM_DEVICECHANGE after an interface was enabled or disabled, when a fresh list shows the
// change. One watch serves the whole process and is never destroyed: its thread stays blocked
// in GetMessageW until the process ends, and nothing it uses is pulled from under it.
class InterfaceWatch {
 public:
  static InterfaceWatch& Instance() {
    static InterfaceWatch* const watch = new InterfaceWatch();
    return *watch;
  }

  // False when the watch could not be set up: nothing is counted, and lists must not be kept.
  bool active() const { return active_; }
  HWND window() const { return active_ ? window_.load() : nullptr; }

  std::atomic<uint64_t> changes{0};
  // The same announcements for the workers that wait for the hub; active while the watch is.
  const std::shared_ptr<BusChanges> busChanges = std::make_shared<BusChanges>();

 private:
  // How long the watch's thread may take to set up its window before the bus gives up on it.
  static constexpr DWORD SETUP_BOUND_MS = 10000;

  InterfaceWatch() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready == nullptr) return;
    // The thread signals and closes `ready`; the wait is on a handle of our own, so that it
    // stays valid however long the thread takes.
    HANDLE waitOn = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), ready, GetCurrentProcess(), &waitOn, SYNCHRONIZE,
                         FALSE, 0)) {
      CloseHandle(ready);
      return;
    }
    auto* start = new (std::nothrow) Start{this, ready};
    const HANDLE thread = start == nullptr
                              ? nullptr
                              : CreateThread(nullptr, 0, &InterfaceWatch::Run, start, 0, nullptr);
    if (thread == nullptr) {
      delete start;
      CloseHandle(ready);
    } else {
      CloseHandle(thread);  // detached
      // Bounded: should the thread not get its window up in time, the bus lists on every call
      // as it would without the watch, and says so in the debugger's output.
      if (WaitForSingleObject(waitOn, SETUP_BOUND_MS) == WAIT_OBJECT_0) {
        active_ = window_.load() != nullptr;
      }
    }
    CloseHandle(waitOn);
    if (active_) busChanges->SetActive(true);
    if (!active_) {
      OutputDebugStringW(L"QuibexUpdateAP: no HID arrival announcements; listing on every call\n");
    }
  }

  struct Start {
    InterfaceWatch* watch;
    HANDLE ready;
  };

  static DWORD WINAPI Run(void* param) {
    const Start start = *static_cast<Start*>(param);
    delete static_cast<Start*>(param);
    const HWND window = start.watch->Open();
    start.watch->window_.store(window);
    SetEvent(start.ready);
    CloseHandle(start.ready);
    if (window == nullptr) return 0;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
  }

  // The window, registered for HID interface announcements; nullptr when either fails.
  HWND Open() {
    const win32::HidDll* hid = win32::LoadHidDll();
    if (hid == nullptr) return nullptr;
    GUID hidGuid;
    hid->GetHidGuid(&hidGuid);
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &InterfaceWatch::WindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = L"QxHidInterfaceWatch";
    if (RegisterClassW(&windowClass) == 0) return nullptr;
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, module, nullptr);
    if (window == nullptr) return nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hidGuid;
    if (RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) == nullptr) {
      DestroyWindow(window);
      return nullptr;
    }
    return window;
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
      // Any announcement counts, arrival, removal or a change of the device tree: one list too
      // many costs a few milliseconds, one too few would hide a hub.
      auto* watch = reinterpret_cast<InterfaceWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (watch != nullptr) {
        watch->changes.fetch_add(1, std::memory_order_acq_rel);
        watch->busChanges->Announce();
      }
      return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  bool active_ = false;
  std::atomic<HWND> window_{nullptr};
};

class Win32HidBus final : public HidBus {
 public:
  // The watch starts before the first list is made, so no change after that list is missed.
  Win32HidBus() : watch_(InterfaceWatch::Instance()) {}

  std::vector<HidInterfaceInfo> Enumerate() override {
    if (!watch_.active()) return ListInterfaces().value_or(std::vector<HidInterfaceInfo>{});
    return cache_.Get(watch_.changes, &ListInterfaces);
  }

  std::shared_ptr<BusChanges> Changes() override { return watch_.busChanges; }

  // The USB strings, asked of the device through a handle without read or write access (which
  // opens even while another program holds the interface for reading and writing); nothing
  // when the interface cannot be opened so.
  std::optional<HidInterfaceDetails> Describe(const std::string& path) override {
    const win32::HidDll* hid = win32::LoadHidDll();
    const std::wstring widePath = FromUtf8(path);
    if (hid == nullptr || widePath.empty()) return std::nullopt;
    const HANDLE handle = CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    // A USB string descriptor holds at most 126 UTF-16 units; one more for the terminator.
    const auto text = [handle](decltype(win32::HidDll::GetSerialNumberString) get) {
      wchar_t buffer[127] = {};
      if (get == nullptr || !get(handle, buffer, sizeof buffer)) return std::string();
      buffer[126] = L'\0';
      const std::wstring_view value(buffer);
      return ToUtf8(value);
    };
    HidInterfaceDetails details;
    details.serial = text(hid->GetSerialNumberString);
    details.manufacturer = text(hid->GetManufacturerString);
    details.product = text(hid->GetProductString);
    details.mismatch = Mismatch(handle);
    CloseHandle(handle);
    return details;
  }

  HidOpenResult Open(const std::string& path) override {
    const std::wstring widePath = FromUtf8(path);
    if (widePath.empty()) return {nullptr, HidStatus::Gone};
    // Shared for reading and writing so that the program's own four handles, and other
    // programs, can hold the device at once; a process that opened it without sharing makes
    // this fail with a sharing violation (InUse). Overlapped, so that a read can be bounded.
    const HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, win32::MapHidError(GetLastError())};
    // A hub whose reports are not the program's is named, never written to.
    if (std::string mismatch = Mismatch(handle); !mismatch.empty()) {
      CloseHandle(handle);
      return {nullptr, HidStatus::Unsupported, std::move(mismatch)};
    }
    // The handle has its owner before anything else can fail: should the shared count's record
    // not be allocated, the owner is deleted with the handle.
    auto* device = new (std::nothrow) Win32HidDevice(handle);
    if (device == nullptr) {
      CloseHandle(handle);
      return {nullptr, HidStatus::Other};
    }
    return {HidHandle(device), HidStatus::Ok};
  }

 private:
  // The report lengths' mismatch, read from the interface's parsed descriptor; "" when they fit
  // or the system cannot tell them.
  static std::string Mismatch(HANDLE handle) {
    const win32::HidDll* hid = win32::LoadHidDll();
    if (hid == nullptr || hid->GetCaps == nullptr) return {};
    PHIDP_PREPARSED_DATA parsed = nullptr;
    if (!hid->GetPreparsedData(handle, &parsed)) return {};
    HIDP_CAPS caps{};
    const NTSTATUS status = hid->GetCaps(parsed, &caps);
    hid->FreePreparsedData(parsed);
    if (status != HIDP_STATUS_SUCCESS) return {};
    return win32::ReportLengthMismatch(caps.InputReportByteLength, caps.OutputReportByteLength);
  }

  InterfaceWatch& watch_;
  win32::InterfaceListCache cache_;
};

}  // namespace

namespace win32 {

std::string ReportLengthMismatch(uint32_t inputBytes, uint32_t outputBytes) {
  // The same words as the Linux backend's, which reads the descriptor itself.
  const uint32_t output = HID_OUTPUT_REPORT_BYTES, input = HID_INPUT_REPORT_BYTES;
  if (inputBytes == 0) return "it declares no input report";
  if (outputBytes == 0) return "it declares no output report";
  if (outputBytes != output) {
    return "its output report is " + std::to_string(outputBytes) +
           " bytes with its ID; the program writes " + std::to_string(output);
  }
  if (inputBytes != input) {
    return "its input report is " + std::to_string(inputBytes) +
           " bytes with its ID; the program reads " + std::to_string(input);
  }
  return {};
}

HidStatus MapHidError(uint32_t win32Error) {
  switch (win32Error) {
    case ERROR_DEVICE_NOT_CONNECTED:  // a read or write after removal
    case ERROR_FILE_NOT_FOUND:        // opening a path that names nothing (any more)
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case 433:  // ERROR_NO_SUCH_DEVICE, which not every SDK names
      return HidStatus::Gone;
    case ERROR_ACCESS_DENIED:
      return HidStatus::AccessDenied;
    case ERROR_SHARING_VIOLATION:
      return HidStatus::InUse;
    default:
      return HidStatus::Other;
  }
}

std::shared_ptr<HidDevice> WrapHandle(void* handle) {
  return std::make_shared<Win32HidDevice>(static_cast<HANDLE>(handle));
}

std::vector<HidInterfaceInfo> InterfaceListCache::Get(const std::atomic<uint64_t>& changes,
                                                      const Lister& list) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Read before listing: an announcement from here on is a change this list may have missed.
  const uint64_t now = changes.load(std::memory_order_acquire);
  if (!listed_ || now != listedAt_) {
    std::optional<std::vector<HidInterfaceInfo>> fresh = list();
    if (!fresh) return {};  // nothing kept: the next call asks again
    last_ = std::move(*fresh);
    listedAt_ = now;
    listed_ = true;
  }
  return last_;
}

void* InterfaceWatchWindow() { return InterfaceWatch::Instance().window(); }

uint64_t SystemListings() { return systemListings.load(std::memory_order_relaxed); }

}  // namespace win32

std::shared_ptr<HidBus> MakeSystemHidBus() { return std::make_shared<Win32HidBus>(); }

bool AccessDeniedIsPermission() { return false; }

}  // namespace qx::platform
