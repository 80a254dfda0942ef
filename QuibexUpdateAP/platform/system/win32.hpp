// The one header that brings in the Windows API. Private to the Windows backends and their
// tests; it may come before or after any header of ours.
//
// Our headers declare no name that <windows.h> defines as a macro, except the dialog's
// PostMessage and SendMessage members: those two macros are undone below, once, so that the
// members keep their names whichever header comes first (<windows.h> is read only here, and
// only once), and the code calls the wide functions by their own names (PostMessageW).
#pragma once

#ifndef _WIN32
#error "platform/system/win32.hpp is for the Windows build only"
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
// After setupapi.h: the configuration manager's calls on device nodes.
#include <cfgmgr32.h>
// Device arrival and removal broadcasts.
#include <dbt.h>
// mingw-w64's hidsdi.h declares HID.DLL's functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

// Dialog::PostMessage and Dialog::SendMessage are ours.
#undef PostMessage
#undef SendMessage

#include <string>
#include <string_view>

namespace qx::platform::win32 {

// wchar_t is 16 bits wide on Windows: UTF-16 code units pass unchanged.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }

inline std::u16string Utf16(std::wstring_view text) { return {text.begin(), text.end()}; }

}  // namespace qx::platform::win32
