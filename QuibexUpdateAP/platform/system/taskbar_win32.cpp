// The progress on the dialog's taskbar button: ITaskbarList3, made lazily on the UI thread.
#include "platform/system/taskbar_win32.hpp"

#include <memory>

#include "platform/system/win32.hpp"
// win32.hpp first: these expect its types.
#include <objbase.h>
#include <shobjidl.h>

namespace qx::platform {
namespace {

class Win32Taskbar final : public TaskbarProgress {
 public:
  // An object never ended keeps its reference to the taskbar list rather than let it go from a
  // thread outside the UI thread's apartment.
  explicit Win32Taskbar(std::shared_ptr<Win32Dialog> dialog) : dialog_(std::move(dialog)) {}

  void Show(TaskbarState state, int percent) override {
    if (ended_) return;
    const HWND window = static_cast<HWND>(dialog_->WindowHandle());
    if (window == nullptr) return;
    ITaskbarList3* list = List();
    if (list == nullptr) return;
    // The shell ignores these until it has made the window's button ("TaskbarButtonCreated");
    // the first progress comes long after the dialog is on screen.
    switch (state) {
      case TaskbarState::None:
        list->SetProgressState(window, TBPF_NOPROGRESS);
        break;
      case TaskbarState::Normal:
        list->SetProgressState(window, TBPF_NORMAL);
        list->SetProgressValue(window, static_cast<ULONGLONG>(percent), 100);
        break;
      case TaskbarState::Error:
        list->SetProgressState(window, TBPF_ERROR);
        list->SetProgressValue(window, static_cast<ULONGLONG>(percent), 100);
        break;
    }
  }

  void End() override {
    if (ended_) return;
    ended_ = true;
    if (list_ != nullptr) {
      if (const HWND window = static_cast<HWND>(dialog_->WindowHandle())) {
        list_->SetProgressState(window, TBPF_NOPROGRESS);
      }
      list_->Release();
      list_ = nullptr;
    }
    if (comInitialized_) CoUninitialize();
    comInitialized_ = false;
  }

 private:
  // The shell's taskbar list, made at the first call; null when the system offers none.
  ITaskbarList3* List() {
    if (tried_) return list_;
    tried_ = true;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE: already initialised on this thread, which must be balanced all the same.
    // RPC_E_CHANGED_MODE: initialised otherwise by someone else; usable, not ours to end.
    comInitialized_ = SUCCEEDED(init);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) return nullptr;
    void* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                &object)) ||
        object == nullptr) {
      return nullptr;
    }
    auto* list = static_cast<ITaskbarList3*>(object);
    if (FAILED(list->HrInit())) {
      list->Release();
      return nullptr;
    }
    list_ = list;
    return list_;
  }

  std::shared_ptr<Win32Dialog> dialog_;
  ITaskbarList3* list_ = nullptr;
  bool tried_ = false;
  bool comInitialized_ = false;
  bool ended_ = false;
};

}  // namespace

std::shared_ptr<TaskbarProgress> MakeWin32Taskbar(std::shared_ptr<Win32Dialog> dialog) {
  return std::make_shared<Win32Taskbar>(std::move(dialog));
}

}  // namespace qx::platform
