// The Windows program started from a folder that also holds a planted hid.dll (a download
// folder): the program loads HID.DLL from the system directory only, so the planted one never
// runs. A probe that imports HID.DLL the ordinary way first shows that the system at hand does
// load a hid.dll from the program's folder; where it does not, there is nothing to show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/win32.hpp"
#include "support/wait.hpp"
#include "win32/child_process.hpp"

namespace qx::test {
namespace {

constexpr DWORD kExitBoundMs = 30000;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder under %TEMP%, removed with what it holds at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"qx-dll-search-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The path of `name` in the folder, deleted at the end.
  std::wstring File(const wchar_t* name) {
    files_.push_back(path_ + L"\\" + name);
    return files_.back();
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

TEST(Win32DllSearch, APlantedHidDllBesideTheProgramIsNeverLoaded) {
  ScratchFolder folder;
  const std::wstring plant = folder.File(L"hid.dll");
  const std::wstring mark = folder.File(L"hid.dll.loaded");
  const std::wstring probe = folder.File(L"import_probe.exe");
  const std::wstring program = folder.File(L"QuibexUpdateAP.exe");
  ASSERT_TRUE(CopyFileW(WindowsPath(QX_PLANTED_DLL_PATH).c_str(), plant.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(WindowsPath(QX_PROBE_PATH).c_str(), probe.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(WindowsPath(QX_PROGRAM_PATH).c_str(), program.c_str(), FALSE));

  {
    ChildProcess probeRun;
    ASSERT_TRUE(StartProgram(probe, probeRun))
        << "cannot start the probe: error " << GetLastError();
    ASSERT_EQ(WaitForSingleObject(probeRun.info.hProcess, kExitBoundMs), WAIT_OBJECT_0);
  }
  if (!Exists(mark)) {
    GTEST_SKIP() << "this system loads no hid.dll from a program's folder, not even for a "
                    "program that imports it: a planted DLL cannot be shown here";
  }
  ASSERT_TRUE(DeleteFileW(mark.c_str()));

  ChildProcess programRun;
  ASSERT_TRUE(StartProgram(program, programRun))
      << "cannot start the program: error " << GetLastError();
  // HID.DLL is loaded before the dialog is made: once the dialog shows, the choice was made.
  QX_WAIT_UNTIL(FindTopWindow(programRun.info.dwProcessId, [](HWND window) {
                  return IsWindowVisible(window) != FALSE;
                }) != nullptr);
  EXPECT_FALSE(Exists(mark)) << "the program loaded the hid.dll planted beside it";
}

}  // namespace
}  // namespace qx::test
