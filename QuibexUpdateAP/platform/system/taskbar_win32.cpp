// The progress on the dialog's taskbar button: ITaskbarList3, on a thread of its own.
#include "platform/system/taskbar_win32.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/system/thread.hpp"
#include "platform/system/win32.hpp"
// win32.hpp first: these expect its types.
#include <objbase.h>
#include <shobjidl.h>

namespace qx::platform {
namespace {

struct Request {
  HWND window;
  TaskbarState state;
  int percent;
};

// What the UI thread hands to the taskbar's thread: the newest request, and the end.
struct Mailbox {
  Mailbox() : wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Mailbox() {
    if (wake != nullptr) CloseHandle(wake);
  }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // UI thread.
  void Hand(Request request, bool end) {
    {
      std::lock_guard lock(mutex);
      pending = request;
      ended = ended || end;
    }
    SetEvent(wake);
  }

  std::mutex mutex;
  const HANDLE wake;  // auto-reset: something was handed over
  std::optional<Request> pending;
  bool ended = false;
};

ITaskbarList3* MakeShellList() {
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
  return list;
}

void Apply(ITaskbarList3& list, const Request& request) {
  // The shell ignores these until it has made the window's button ("TaskbarButtonCreated");
  // the first progress comes long after the dialog is on screen.
  switch (request.state) {
    case TaskbarState::None:
      list.SetProgressState(request.window, TBPF_NOPROGRESS);
      break;
    case TaskbarState::Normal:
      list.SetProgressState(request.window, TBPF_NORMAL);
      list.SetProgressValue(request.window, static_cast<ULONGLONG>(request.percent), 100);
      break;
    case TaskbarState::Error:
      list.SetProgressState(request.window, TBPF_ERROR);
      list.SetProgressValue(request.window, static_cast<ULONGLONG>(request.percent), 100);
      break;
  }
}

// The taskbar's thread: takes the newest request until the end has been handed over and carried
// out, then lets go of the list and of COM. While it waits it handles its apartment's messages.
void Serve(const std::shared_ptr<Mailbox>& mailbox, const TaskbarListMaker& makeList) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ITaskbarList3* list = SUCCEEDED(init) ? makeList() : nullptr;
  for (;;) {
    std::optional<Request> request;
    bool ended = false;
    {
      std::lock_guard lock(mailbox->mutex);
      request = std::exchange(mailbox->pending, std::nullopt);
      ended = mailbox->ended;
    }
    if (request && list != nullptr) Apply(*list, *request);
    if (ended) break;
    if (request) continue;
    if (MsgWaitForMultipleObjects(1, &mailbox->wake, FALSE, INFINITE, QS_ALLINPUT) ==
        WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
  }
  if (list != nullptr) list->Release();
  if (SUCCEEDED(init)) CoUninitialize();
}

class Win32Taskbar final : public TaskbarProgress {
 public:
  Win32Taskbar(std::shared_ptr<TopWindow> dialog, TaskbarListMaker makeList)
      : dialog_(std::move(dialog)),
        makeList_(makeList ? std::move(makeList) : TaskbarListMaker(MakeShellList)) {}

  void Show(TaskbarState state, int percent) override {
    if (ended_) return;
    const HWND window = static_cast<HWND>(dialog_->WindowHandle());
    if (window == nullptr) return;
    if (!started_) {
      started_ = true;
      StartWorker([mailbox = mailbox_, makeList = makeList_] { Serve(mailbox, makeList); });
    }
    window_ = window;
    mailbox_->Hand({window, state, percent}, false);
  }

  // The button is cleared on the window that showed progress, which may be gone by the time the
  // taskbar's thread gets to it: the shell then ignores the call.
  void End() override {
    if (ended_) return;
    ended_ = true;
    if (started_) mailbox_->Hand({window_, TaskbarState::None, 0}, true);
  }

 private:
  std::shared_ptr<TopWindow> dialog_;
  TaskbarListMaker makeList_;
  // Shared with the taskbar's thread, which may outlive this object while the shell keeps it.
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  // UI thread only.
  HWND window_ = nullptr;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace

std::shared_ptr<TaskbarProgress> MakeWin32Taskbar(std::shared_ptr<TopWindow> dialog,
                                                  TaskbarListMaker makeList) {
  return std::make_shared<Win32Taskbar>(std::move(dialog), std::move(makeList));
}

}  // namespace qx::platform
