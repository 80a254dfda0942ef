// A stand-in for a hid.dll that someone left in a download folder: when any process loads it,
// it leaves the file <its own path>.loaded beside itself. It exports the two functions the
// probe program imports, so that a loader that picks it up can finish starting that program.
#include <windows.h>

extern "C" {

__declspec(dllexport) void __stdcall HidD_GetHidGuid(GUID* guid) { *guid = GUID{}; }

__declspec(dllexport) BOOLEAN __stdcall HidD_GetAttributes(HANDLE, void*) { return FALSE; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      lstrcatW(path, L".loaded");
      const HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    }
  }
  return TRUE;
}

}  // extern "C"
