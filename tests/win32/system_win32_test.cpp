// The Windows sleep inhibitor and taskbar button under wine: the execution state they set, that
// the taskbar calls, which wine may not carry out, neither fail nor crash, and that a taskbar
// that does not answer holds up nobody.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialog/dialog_win32.hpp"
#include "platform/system/power.hpp"
#include "platform/system/power_win32.hpp"
#include "platform/system/taskbar_win32.hpp"
#include "platform/system/win32.hpp"
#include "res/dialog_template.hpp"
#include "support/recording_client.hpp"
#include "support/wait.hpp"
#include "win32/win32_support.hpp"
// win32.hpp first: it expects its types.
#include <shobjidl.h>

namespace qx::platform {
namespace {

// The calling thread's execution state, left as it was (a call without ES_CONTINUOUS changes
// nothing lasting).
EXECUTION_STATE ThreadState() { return SetThreadExecutionState(ES_SYSTEM_REQUIRED); }

// Holding twice holds once: one Release lets the system sleep again.
TEST(Win32SleepInhibitor, HoldsTheSystemUntilReleased) {
  auto inhibitor = MakeSystemSleepInhibitor();
  inhibitor->Hold();
  inhibitor->Hold();
  const EXECUTION_STATE held = ThreadState();
  EXPECT_EQ(held & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  inhibitor->Release();
  EXPECT_EQ(ThreadState() & ES_SYSTEM_REQUIRED, 0u) << "still keeps the system awake";
  inhibitor->Release();
  EXPECT_EQ(ThreadState() & ES_SYSTEM_REQUIRED, 0u);
}

// Every state on the real dialog's button, from the UI thread, then the end: nothing fails,
// whether or not the system offers the taskbar list, and nothing is shown after the end.
TEST(Win32Taskbar, EveryStateOnTheDialogsButtonThenTheEnd) {
  qx::test::InitCommonControlsOnce();
  auto dialog = std::make_shared<Win32Dialog>();
  auto taskbar = MakeWin32Taskbar(dialog);
  taskbar->Show(TaskbarState::Normal, 10);  // no window yet: nothing to show it on
  test::RecordingClient client;
  bool ran = false;
  qx::test::RunDialogWithDriver(*dialog, res::MainDialogTemplate(), client, [&] {
    dialog->RunOnUiThread([&] {
      taskbar->Show(TaskbarState::Normal, 0);
      taskbar->Show(TaskbarState::Normal, 57);
      taskbar->Show(TaskbarState::Error, 57);
      taskbar->Show(TaskbarState::None, 0);
      taskbar->Show(TaskbarState::Normal, 99);
      taskbar->End();
      taskbar->End();
      taskbar->Show(TaskbarState::Normal, 100);
      ran = true;
    });
  });
  EXPECT_TRUE(ran);
}

// A taskbar list that records the progress it is given, and that holds its first call until the
// test lets it go, as a shell that does not answer would. (A COM interface has no virtual
// destructor: its objects end through Release, never through a pointer to it.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class StuckTaskbarList final : public ITaskbarList3 {
 public:
  StuckTaskbarList() : gate_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~StuckTaskbarList() { CloseHandle(gate_); }

  void LetGo() { SetEvent(gate_); }
  bool Entered() { return entered_; }
  bool Released() { return refs_ == 0; }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG flags) override {
    if (!entered_.exchange(true)) WaitForSingleObject(gate_, INFINITE);
    Record("state " + std::to_string(flags));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG done, ULONGLONG) override {
    Record("value " + std::to_string(done));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }

 private:
  void Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  const HANDLE gate_;
  std::atomic<bool> entered_{false};
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::vector<std::string> calls_;
};
#pragma GCC diagnostic pop

// A shell that does not answer the taskbar's calls holds up neither the UI thread nor the end:
// Show and End return while the first call hangs. Once it answers, the states that came meanwhile
// are skipped for the newest, the end's clearing, and the list is let go.
TEST(Win32Taskbar, AShellThatDoesNotAnswerHoldsUpNeitherTheDialogNorTheEnd) {
  qx::test::InitCommonControlsOnce();
  auto dialog = std::make_shared<Win32Dialog>();
  StuckTaskbarList list;
  auto taskbar = MakeWin32Taskbar(dialog, [&list]() -> ITaskbarList3* { return &list; });
  test::RecordingClient client;
  std::atomic<bool> handedOver{false};
  qx::test::RunDialogWithDriver(*dialog, res::MainDialogTemplate(), client, [&] {
    // Posted, so that a UI thread held by the taskbar fails a wait instead of hanging the test.
    dialog->PostToUiThread([&] { taskbar->Show(TaskbarState::Normal, 10); });
    QX_WAIT_UNTIL(list.Entered());
    dialog->PostToUiThread([&] {
      taskbar->Show(TaskbarState::Normal, 20);
      taskbar->Show(TaskbarState::Error, 30);
      taskbar->End();
      handedOver = true;
    });
    const bool uiFree = qx::test::WaitUntil([&] { return handedOver.load(); },
                                            "the UI thread, held by the taskbar's call");
    EXPECT_TRUE(list.Calls().empty()) << "the first call was let go before the test let it";
    list.LetGo();
    if (uiFree) {
      QX_WAIT_UNTIL(list.Released());
    }
  });
  const std::vector<std::string> expected{"state " + std::to_string(TBPF_NORMAL), "value 10",
                                          "state " + std::to_string(TBPF_NOPROGRESS)};
  EXPECT_EQ(list.Calls(), expected);
}

// While the firmware is written the dialog turns the end of the session down (shutdown, restart,
// logging off); released, it lets it go. Holding before the window exists holds off sleep only.
TEST(Win32SleepInhibitor, HoldsOffTheEndOfTheSessionOnTheDialog) {
  qx::test::InitCommonControlsOnce();
  auto dialog = std::make_shared<Win32Dialog>();
  auto inhibitor = MakeWin32SleepInhibitor(dialog);
  test::RecordingClient client;
  LRESULT before = -1, held = -1, released = -1;
  qx::test::RunDialogWithDriver(*dialog, res::MainDialogTemplate(), client, [&] {
    dialog->RunOnUiThread([&] {
      const HWND window = static_cast<HWND>(dialog->WindowHandle());
      before = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
      inhibitor->Hold();
      held = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      inhibitor->Release();
      released = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
    });
  });
  EXPECT_NE(before, 0);
  EXPECT_EQ(held, 0) << "the session may end in the middle of the write";
  EXPECT_NE(released, 0);
}

}  // namespace
}  // namespace qx::platform
