// The Windows program itself, started as a user starts it under wine (where there is no hub):
// its dialog comes up from the executable's own resources, looks for the hub, and the program
// ends with exit code 0 on a close request.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/win32.hpp"
#include "res/resource_ids.hpp"
#include "support/wait.hpp"

namespace qx::res {
namespace {

constexpr DWORD kExitBoundMs = 30000;

std::wstring ProgramPath() {
  const std::string path = QX_PROGRAM_PATH;
  std::wstring wide(path.begin(), path.end());
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

std::u16string TextOf(HWND window) {
  // WM_GETTEXT crosses into the program's process; GetWindowTextW would not ask it.
  wchar_t text[256] = {};
  SendMessageW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return platform::win32::Utf16(text);
}

// The program's main dialog: the dialog window with its caption that process `pid` owns.
HWND DialogOf(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{pid};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t className[16] = {};
        wchar_t caption[64] = {};
        GetClassNameW(window, className, 16);
        GetWindowTextW(window, caption, 64);
        if (owner == s.pid && std::wstring_view(className) == L"#32770" &&
            std::wstring_view(caption) == L"RAR Iraviv - v01.1") {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Ends the program if a test leaves it running.
struct Process {
  PROCESS_INFORMATION info{};
  ~Process() {
    if (info.hProcess == nullptr) return;
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
};

TEST(Win32Program, ComesUpDetectingAndEndsOnClose) {
  const std::wstring path = ProgramPath();
  std::wstring commandLine = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  Process program;
  ASSERT_TRUE(CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &program.info))
      << "cannot start " << QX_PROGRAM_PATH << ": error " << GetLastError();

  // Other tests running beside this one show dialogs with the same caption.
  HWND dialog = nullptr;
  QX_WAIT_UNTIL((dialog = DialogOf(program.info.dwProcessId)) != nullptr &&
                IsWindowVisible(dialog));
  QX_WAIT_UNTIL(IsWindowVisible(GetDlgItem(dialog, IDC_ST_DETECTING)));
  EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_ST_DETECTING)), u"Detecting\u2026");
  EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_MODEL_TEXT)), u"Android AOA/OTG HUB");
  EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_FW_VERSION)), u"V00.00");

  PostMessageW(dialog, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(program.info.hProcess, kExitBoundMs), WAIT_OBJECT_0)
      << "the program did not end on WM_CLOSE";
  DWORD code = 1;
  GetExitCodeProcess(program.info.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace qx::res
