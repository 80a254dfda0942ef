// The Windows programs themselves, started as a user starts them under wine (where there is no
// hub): the dialog comes up from the executable's own resources, looks for the hub, and the
// program ends with exit code 0 on a close request; the command line leaves the console as it
// found it.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "platform/system/win32.hpp"
#include "res/resource_ids.hpp"
#include "support/wait.hpp"
#include "win32/child_process.hpp"

namespace qx::res {
namespace {

constexpr DWORD kExitBoundMs = 30000;

std::u16string TextOf(HWND window) {
  // WM_GETTEXT crosses into the program's process; GetWindowTextW would not ask it.
  wchar_t text[256] = {};
  SendMessageW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return platform::win32::Utf16(text);
}

// The program's main dialog: the dialog window with its caption that process `pid` owns.
HWND DialogOf(DWORD pid) {
  return test::FindTopWindow(pid, [](HWND window) {
    wchar_t className[16] = {};
    wchar_t caption[64] = {};
    GetClassNameW(window, className, 16);
    GetWindowTextW(window, caption, 64);
    return std::wstring_view(className) == L"#32770" &&
           std::wstring_view(caption) == L"RAR Iraviv - v01.1";
  });
}

TEST(Win32Program, ComesUpDetectingAndEndsOnClose) {
  test::ChildProcess program;
  ASSERT_TRUE(test::StartProgram(test::WindowsPath(QX_PROGRAM_PATH), program))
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

// The command line writes UTF-8 to the console while it runs; the console that started it gets
// its own code page back when it ends, so that the next program in it prints as before.
TEST(Win32Program, TheCommandLineGivesTheConsoleItsCodePageBack) {
  // ctest may start this test without a console; the command line then needs one to share.
  const UINT before = GetConsoleOutputCP();
  const UINT mine = before == 437 ? 850 : 437;
  if (!SetConsoleOutputCP(mine)) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << "no console: error " << GetLastError();
    ASSERT_TRUE(SetConsoleOutputCP(mine)) << "error " << GetLastError();
  }
  for (const wchar_t* arguments : {L"version", L"update --simulate 1", L"frobnicate"}) {
    SCOPED_TRACE(std::string(arguments, arguments + std::wcslen(arguments)));
    test::ChildProcess cli;
    ASSERT_TRUE(test::StartProgram(test::WindowsPath(QX_CLI_PATH), cli, arguments))
        << "cannot start " << QX_CLI_PATH << ": error " << GetLastError();
    ASSERT_EQ(WaitForSingleObject(cli.info.hProcess, kExitBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(GetConsoleOutputCP(), mine);
  }
  SetConsoleOutputCP(before);
}

}  // namespace
}  // namespace qx::res
