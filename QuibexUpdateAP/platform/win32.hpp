// The one header that brings in the Windows API. Private to the Windows backends and their
// tests; include it after every header of our own.
//
// <windows.h> defines macros that clash with our names: PostMessage becomes PostMessageW, and
// ERROR_DEVICE_NOT_CONNECTED, ERROR_GEN_FAILURE and WM_USER become plain numbers, so a header of
// ours read after it would declare `PostMessageW` or `1167L = 1167`. Read last, it leaves our
// declarations alone; below it the two macros that name our members and our error codes are
// undone, and the code calls the wide functions by their own names (PostMessageW).
#pragma once

#ifndef _WIN32
#error "platform/win32.hpp is for the Windows build only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#include <windows.h>
// windows.h first: these expect its types.
#include <commctrl.h>
#include <setupapi.h>
// mingw-w64's hidsdi.h declares HID.DLL's functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

// Dialog::PostMessage is ours. The error codes are the same numbers as ours (hid.hpp), which
// the code below names, qualified or not.
#undef PostMessage
#undef SendMessage
#undef ERROR_DEVICE_NOT_CONNECTED
#undef ERROR_GEN_FAILURE

#include <string>
#include <string_view>

namespace qx::platform::win32 {

// wchar_t is 16 bits wide on Windows: UTF-16 code units pass unchanged.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }

inline std::u16string Utf16(std::wstring_view text) { return {text.begin(), text.end()}; }

}  // namespace qx::platform::win32
