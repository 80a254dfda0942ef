// HID.DLL, loaded at run time from the system directory only.
//
// HID.DLL is not one of the system's known DLLs: an executable that imports it has the loader
// look for it in the executable's own folder first, so a hid.dll left in a download folder next
// to the program would run inside it. The program therefore imports nothing that is not a known
// DLL, restricts the DLL search to the system directory at its first line (RestrictDllSearch),
// and reaches HID.DLL's few functions through the table here.
#pragma once

#include "platform/system/win32.hpp"

namespace qx::platform::win32 {

// The functions of HID.DLL the HID backend calls, with the signatures hidsdi.h gives them.
struct HidDll {
  decltype(&HidD_GetHidGuid) GetHidGuid = nullptr;
  decltype(&HidD_GetAttributes) GetAttributes = nullptr;
  // The USB strings; null where the system lacks them (nothing else depends on them).
  decltype(&HidD_GetSerialNumberString) GetSerialNumberString = nullptr;
  decltype(&HidD_GetManufacturerString) GetManufacturerString = nullptr;
  decltype(&HidD_GetProductString) GetProductString = nullptr;
  // The report lengths; null where the system lacks them (the lengths are then not checked).
  decltype(&HidD_GetPreparsedData) GetPreparsedData = nullptr;
  decltype(&HidD_FreePreparsedData) FreePreparsedData = nullptr;
  decltype(&HidP_GetCaps) GetCaps = nullptr;
};

// From here on, DLLs that the process loads, and the DLLs those depend on, come from the system
// directory only; the program's folder and the current directory are no longer searched. Does
// not block; false when the system lacks the call (Windows 7 without its DLL-search update).
inline bool RestrictDllSearch() {
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

// HID.DLL from the system directory, loaded on the first call and kept for the life of the
// process; null when it or one of its functions cannot be found. Safe to call from any thread.
inline const HidDll* LoadHidDll() {
  static const HidDll* const loaded = []() -> const HidDll* {
    const HMODULE module = LoadLibraryExW(L"hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    // GetProcAddress returns one generic function type; going through void (*)() tells the
    // compiler the cast to the real signature is meant.
    auto resolve = [module]<typename Function>(Function& target, const char* name) {
      target =
          reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
      return target != nullptr;
    };
    static HidDll table;
    if (!resolve(table.GetHidGuid, "HidD_GetHidGuid") ||
        !resolve(table.GetAttributes, "HidD_GetAttributes")) {
      return nullptr;
    }
    resolve(table.GetSerialNumberString, "HidD_GetSerialNumberString");
    resolve(table.GetManufacturerString, "HidD_GetManufacturerString");
    resolve(table.GetProductString, "HidD_GetProductString");
    if (!resolve(table.GetPreparsedData, "HidD_GetPreparsedData") ||
        !resolve(table.FreePreparsedData, "HidD_FreePreparsedData") ||
        !resolve(table.GetCaps, "HidP_GetCaps")) {
      table.GetPreparsedData = nullptr;
      table.FreePreparsedData = nullptr;
      table.GetCaps = nullptr;
    }
    return &table;
  }();
  return loaded;
}

}  // namespace qx::platform::win32
