// The tests that run on both toolkits, on Win32: keys handed to the dialog manager as its modal
// loop hands them over, the focus as the system keeps it, BMP screenshots.
#include "platform/system/win32.hpp"
#include "toolkit/toolkit.hpp"
#include "win32/win32_support.hpp"

namespace qx::test {
namespace {

class Win32Toolkit final : public Toolkit {
 public:
  Win32Toolkit() { InitCommonControlsOnce(); }

  std::string Name() const override { return "win32"; }
  platform::DialogBase& Dialog() override { return *dialog_; }
  std::shared_ptr<platform::Dialog> SharedDialog() override { return dialog_; }
  int Run(const platform::DialogTemplate& tmpl, platform::DialogClient& client,
          const std::function<void()>& driver) override {
    return RunDialogWithDriver(*dialog_, tmpl, client, driver);
  }

  void PressKey(Key key) override {
    const WPARAM vk = key == Key::Enter ? VK_RETURN : key == Key::Escape ? VK_ESCAPE : VK_TAB;
    dialog_->RunOnUiThread([&] {
      const HWND window = static_cast<HWND>(dialog_->WindowHandle());
      if (window == nullptr) return;
      Activate(window);
      // Keys go to the window that has the focus; with none, to the active window as system
      // keys, which the dialog manager ignores.
      HWND target = GetFocus();
      UINT down = WM_KEYDOWN, up = WM_KEYUP;
      if (target == nullptr) {
        target = GetActiveWindow() != nullptr ? GetActiveWindow() : window;
        down = WM_SYSKEYDOWN;
        up = WM_SYSKEYUP;
      }
      // What the modal loop does with each message it takes from the queue.
      for (UINT message : {down, up}) {
        MSG msg{target, message, vk, 0, static_cast<DWORD>(GetMessageTime()), {}};
        if (!IsDialogMessageW(window, &msg)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      }
    });
  }
  void CloseButton() override {
    dialog_->RunOnUiThread([&] {
      if (const HWND window = static_cast<HWND>(dialog_->WindowHandle())) {
        SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
    });
  }

  std::string OpenMessageBox() override {
    std::string title;
    ForEachMessageBox([&](HWND box) {
      wchar_t text[256] = {};
      GetWindowTextW(box, text, 256);
      for (const wchar_t* c = text; *c != 0; ++c) title += static_cast<char>(*c);  // ASCII
    });
    return title;
  }
  void CloseMessageBoxes() override {
    ForEachMessageBox([](HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); });
  }

  int FocusedControl() override {
    int focused = -1;
    dialog_->RunOnUiThread([&] {
      const HWND window = static_cast<HWND>(dialog_->WindowHandle());
      if (window == nullptr) return;
      Activate(window);
      const HWND focus = GetFocus();
      if (focus == nullptr) return;
      if (focus == window) {
        focused = 0;
      } else if (GetParent(focus) == window) {
        focused = GetDlgCtrlID(focus);
      }
    });
    return focused;
  }
  std::vector<int> ReadingOrder() override {
    std::vector<int> order;
    dialog_->RunOnUiThread([&] {
      const HWND window = static_cast<HWND>(dialog_->WindowHandle());
      if (window == nullptr) return;
      for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
           child = GetWindow(child, GW_HWNDNEXT)) {
        order.push_back(GetDlgCtrlID(child));
      }
    });
    return order;
  }
  int ScalePercent() override {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return (dpi * 100 + 48) / 96;
  }
  size_t QueuedCalls() override { return dialog_->QueuedCalls(); }
  bool Running() override {
    const HWND window = static_cast<HWND>(dialog_->WindowHandle());
    return window != nullptr && IsWindowVisible(window);
  }
  void Screenshot(const std::string& name) override { SaveScreenshot(*dialog_, name + ".bmp"); }

 private:
  // The tests run several programs at once on one desktop, and a window another program shows
  // takes the activation from the dialog; the dialog keeps no focus while it is inactive and a
  // key sent to it then reaches nobody. The user types into the window they work in and clicks
  // it first if it is not the active one: so does the driver, before a key or a look at the
  // focus (which the dialog manager gives back to the control that had it).
  static void Activate(HWND window) {
    if (GetActiveWindow() != window) SetForegroundWindow(window);
  }

  // The message boxes of the UI thread that the dialog owns. MessageBoxW's own loop runs the
  // driver's calls while a box is open.
  template <typename Fn>
  void ForEachMessageBox(Fn fn) {
    dialog_->RunOnUiThread([&] {
      struct Search {
        HWND owner;
        Fn* fn;
      } search{static_cast<HWND>(dialog_->WindowHandle()), &fn};
      EnumThreadWindows(
          GetCurrentThreadId(),
          [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (GetWindow(window, GW_OWNER) == s->owner && IsWindowVisible(window))
              (*s->fn)(window);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&search));
    });
  }

  std::shared_ptr<platform::Win32Dialog> dialog_ = platform::MakeWin32Dialog();
};

}  // namespace

std::unique_ptr<Toolkit> MakeToolkit() { return std::make_unique<Win32Toolkit>(); }

}  // namespace qx::test
