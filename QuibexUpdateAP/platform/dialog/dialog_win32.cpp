#include "platform/dialog/dialog_win32.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "platform/system/win32.hpp"
// IUnknown, for releasing the UI Automation provider.
#include <unknwn.h>

namespace qx::platform {
namespace {

// The queue's wake-up, the dialog's one private message: the queue has work (or the dialog was
// ended from another thread). It only says so; the client's messages and their numbers never
// reach the dialog manager.
constexpr UINT kQueueMessage = WM_APP + 0x51;

constexpr DWORD kDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
constexpr DWORD kDialogExStyle = WS_EX_APPWINDOW;
constexpr WORD kFontWeight = 0;  // FW_DONTCARE: normal
constexpr BYTE kFontCharset = DEFAULT_CHARSET;

// Predefined window classes by ordinal, as the resource compiler writes them.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kStaticAtom = 0x0082;

// Appends the parts of a template in 16-bit words.
class TemplateWriter {
 public:
  void Word(uint16_t value) { words_.push_back(value); }
  void Dword(uint32_t value) {
    Word(static_cast<uint16_t>(value & 0xFFFF));
    Word(static_cast<uint16_t>(value >> 16));
  }
  void Short(int value) { Word(static_cast<uint16_t>(static_cast<int16_t>(value))); }
  void String(std::u16string_view text) {
    for (char16_t unit : text) Word(unit);
    Word(0);
  }
  void Ordinal(uint16_t value) {
    Word(0xFFFF);
    Word(value);
  }
  // Every control starts on a 32-bit boundary from the template's start.
  void AlignDword() {
    if (words_.size() % 2 != 0) Word(0);
  }
  std::vector<uint16_t> Take() { return std::move(words_); }

 private:
  std::vector<uint16_t> words_;
};

HWND AsWindow(void* window) { return static_cast<HWND>(window); }

// UI Automation's notification (Windows 10 1709 and later): text a screen reader speaks at once,
// whatever has the focus. Looked up at run time in the system folder's uiautomationcore.dll,
// which older systems lack; the provider and the strings are COM objects of that DLL and
// oleaut32.dll, declared here only as far as they are used.
class UiaNotifier {
 public:
  static UiaNotifier& Get() {
    static UiaNotifier notifier;
    return notifier;
  }

  // Raises the notification on `window`'s UI Automation element; false where the system has no
  // such notification.
  bool Notify(HWND window, const std::wstring& text) {
    if (hostProvider_ == nullptr || raise_ == nullptr || alloc_ == nullptr || free_ == nullptr) {
      return false;
    }
    IUnknown* provider = nullptr;
    if (FAILED(hostProvider_(window, reinterpret_cast<void**>(&provider))) || provider == nullptr) {
      return false;
    }
    wchar_t* display = alloc_(text.c_str());
    wchar_t* activity = alloc_(L"QuibexUpdateAP.Status");
    // NotificationKind_Other (4), NotificationProcessing_ImportantMostRecent (1): a newer
    // status replaces one not yet spoken.
    const HRESULT result = raise_(provider, 4, 1, display, activity);
    free_(display);
    free_(activity);
    provider->Release();
    return SUCCEEDED(result);
  }

 private:
  using HostProviderFn = HRESULT(WINAPI*)(HWND, void**);
  using RaiseFn = HRESULT(WINAPI*)(IUnknown*, int, int, wchar_t*, wchar_t*);
  using AllocFn = wchar_t*(WINAPI*)(const wchar_t*);
  using FreeFn = void(WINAPI*)(wchar_t*);

  UiaNotifier() {
    const HMODULE uia =
        LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const HMODULE ole = LoadLibraryExW(L"oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (uia == nullptr || ole == nullptr) return;
    // GetProcAddress returns one generic function type; going through void (*)() tells the
    // compiler the cast to the real signature is meant.
    const auto resolve = []<typename Function>(Function& target, HMODULE module, const char* name) {
      target =
          reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    };
    resolve(hostProvider_, uia, "UiaHostProviderFromHwnd");
    resolve(raise_, uia, "UiaRaiseNotificationEvent");
    resolve(alloc_, ole, "SysAllocString");
    resolve(free_, ole, "SysFreeString");
  }

  HostProviderFn hostProvider_ = nullptr;
  RaiseFn raise_ = nullptr;
  AllocFn alloc_ = nullptr;
  FreeFn free_ = nullptr;
};

}  // namespace

namespace win32 {

std::vector<uint16_t> BuildDialogTemplate(const DialogTemplate& tmpl) {
  TemplateWriter out;
  // DLGTEMPLATEEX
  out.Word(1);       // dlgVer
  out.Word(0xFFFF);  // signature
  out.Dword(0);      // helpID
  out.Dword(kDialogExStyle);
  out.Dword(kDialogStyle);
  out.Word(static_cast<uint16_t>(tmpl.controls.size()));
  out.Short(0);
  out.Short(0);
  out.Short(tmpl.width);
  out.Short(tmpl.height);
  out.Word(0);  // no menu
  out.Word(0);  // the standard dialog class
  out.String(tmpl.caption);
  // DS_SETFONT: the font follows the caption.
  out.Word(static_cast<uint16_t>(tmpl.fontPointSize));
  out.Word(kFontWeight);
  out.Word(static_cast<uint16_t>(kFontCharset << 8));  // italic 0, then the character set
  out.String(tmpl.fontFace);

  for (const ControlTemplate& control : tmpl.controls) {
    // DLGITEMTEMPLATEEX
    out.AlignDword();
    DWORD style = WS_CHILD | WS_VISIBLE;
    switch (control.kind) {
      case ControlKind::Label:
        style |= WS_GROUP | SS_LEFT;
        break;
      case ControlKind::PushButton:
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
      case ControlKind::ProgressBar:
        style |= WS_BORDER;
        break;
    }
    out.Dword(0);  // helpID
    out.Dword(0);  // exStyle
    out.Dword(style);
    out.Short(control.x);
    out.Short(control.y);
    out.Short(control.width);
    out.Short(control.height);
    out.Dword(static_cast<uint32_t>(control.id));
    switch (control.kind) {
      case ControlKind::Label:
        out.Ordinal(kStaticAtom);
        break;
      case ControlKind::PushButton:
        out.Ordinal(kButtonAtom);
        break;
      case ControlKind::ProgressBar:
        out.String(u"msctls_progress32");
        break;
    }
    out.String(control.text);
    out.Word(0);  // no creation data
  }
  return out.Take();
}

}  // namespace win32

// The dialog procedure. It runs on the UI thread only.
struct Win32Dialog::Proc {
  static INT_PTR CALLBACK Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<Win32Dialog*>(lParam);
      SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
      return OnInitDialog(*self, window);
    }
    auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) return FALSE;
    switch (message) {
      case kQueueMessage:
        self->DrainQueue();
        return TRUE;
      case WM_COMMAND:
        OnCommand(*self, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return TRUE;
      case WM_QUERYENDSESSION:
        // Shutting down, restarting or logging off while blocks are written would leave the
        // hub with half an image: the session waits, with the reason the inhibitor gave
        // (ShutdownBlockReasonCreate) shown to the user.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, self->endSessionBlocked_ ? FALSE : TRUE);
        return TRUE;
      case WM_CLOSE:
        // The title bar's close button, the system menu's Close and Alt+F4. The default would
        // turn it into IDCANCEL and end the dialog; the client decides instead.
        RequestClose(*self, CloseRequest::System);
        return TRUE;
      case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        // A dialog ended in WM_INITDIALOG may still be shown on its way out; the record does not
        // count it.
        if ((pos->flags & SWP_SHOWWINDOW) != 0) self->SetDialogVisible(true);
        if ((pos->flags & SWP_HIDEWINDOW) != 0) self->SetDialogVisible(false);
        return FALSE;  // the dialog manager's own handling goes on
      }
      case WM_DPICHANGED: {
        // Per-monitor aware: the system has scaled the dialog's font and controls for the new
        // monitor and suggests where the window goes; the client measures its texts again.
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        ::GetClientRect(window, &client);
        self->InitClientSize(client.right, client.bottom);
        self->RefreshControlRects(window);
        if (!self->IsRunning()) return TRUE;
        self->Client().OnDpiChanged();
        return TRUE;
      }
      case WM_SETFOCUS:
        // The dialog window itself has the focus when no control can take it (the focused
        // Update button was disabled): it keeps it, so that Esc and Enter still reach the dialog
        // manager. The default would hand the focus to the disabled button, or to nothing.
        return !FocusableControl(window) ? TRUE : FALSE;
      case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(self->bigIcon_);
      case WM_DESTROY:
        self->SetDialogVisible(false);
        return FALSE;
      default:
        return FALSE;
    }
  }

  static INT_PTR OnInitDialog(Win32Dialog& self, HWND window) {
    // The record of the controls starts from where the dialog manager put them.
    self.InitControlStates(*self.template_, [window](const ControlTemplate& control) {
      RECT rect{};
      const HWND item = GetDlgItem(window, control.id);
      if (item == nullptr || !GetWindowRect(item, &rect)) return PixelRect{};
      MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&rect), 2);
      return PixelRect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
    });
    RECT client{};
    ::GetClientRect(window, &client);
    self.InitClientSize(client.right, client.bottom);
    self.window_ = window;
    self.initialized_ = true;
    // Hidden still: the dialog manager shows the window when this returns.
    self.Client().OnInitDialog();
    PutInReadingOrder(self, window);
    // What was posted or called meanwhile gets its wake-up, which the modal loop delivers.
    self.FinishStartUp();
    CenterOnItsMonitor(window);
    // The focus goes to the first control that takes it through WM_NEXTDLGCTL, so that a push
    // button there also becomes the default one and Enter clicks it. Set by returning TRUE it
    // would have the focus but not the default, and Enter would end the dialog instead.
    if (const HWND first = FocusableControl(window)) {
      SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    } else {
      SetFocus(window);
      // Start-up disabled the push button that would have taken the focus: it gets the focus
      // when it is enabled, as one disabled with the focus does.
      for (const ControlTemplate& control : self.template_->controls) {
        if (control.kind != ControlKind::PushButton) continue;
        if (!IsWindowEnabled(GetDlgItem(window, control.id))) self.focusParkedBy_ = control.id;
        break;
      }
    }
    return FALSE;
  }

  // The Tab key, UI Automation and MSAA go through the child windows in their z-order, which
  // is the template's: the status labels, at the top edge there, came first, and the version
  // before the model line. Start-up has laid the controls out by now, and none overlaps another
  // any more, so the painting order no longer matters: top to bottom, left to right as they are
  // seen.
  static void PutInReadingOrder(Win32Dialog& self, HWND window) {
    HWND after = HWND_TOP;
    for (const int id : self.ControlsInReadingOrder()) {
      const HWND control = GetDlgItem(window, id);
      if (control == nullptr) continue;
      SetWindowPos(control, after, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
      after = control;
    }
  }

  // The first control with WS_TABSTOP that is enabled and not hidden, or none. (The style, not
  // IsWindowVisible: in WM_INITDIALOG the dialog itself is still hidden.)
  static HWND FocusableControl(HWND window) {
    const HWND next = GetNextDlgTabItem(window, nullptr, FALSE);
    if (next == nullptr || next == window || !IsWindowEnabled(next) ||
        (GetWindowLongW(next, GWL_STYLE) & WS_VISIBLE) == 0) {
      return nullptr;
    }
    return next;
  }

  // The template puts the dialog at 0,0 and it has no owner: centred in the work area of its
  // monitor, as a modal dialog of the framework comes up.
  static void CenterOnItsMonitor(HWND window) {
    RECT rect{};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetWindowRect(window, &rect) ||
        !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
      return;
    }
    const RECT& work = monitor.rcWork;
    const int x = work.left + ((work.right - work.left) - (rect.right - rect.left)) / 2;
    const int y = work.top + ((work.bottom - work.top) - (rect.bottom - rect.top)) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  static void OnCommand(Win32Dialog& self, int id, int code, HWND control) {
    // A click of one of the template's push buttons (the mouse, the space bar, or Enter while
    // the button has the focus).
    if (control != nullptr && code == BN_CLICKED) {
      const std::optional<ControlState> state = self.FindControlState(id);
      if (state && state->kind == ControlKind::PushButton) {
        if (!self.IsRunning()) return;
        self.Client().OnClicked(id);
        return;
      }
    }
    // The dialog manager turns Esc into IDCANCEL, and Enter into IDOK when it finds no default
    // push button; the base dialog would end on either. A push button that has the focus takes
    // Enter all the same, however the focus got there.
    if (id == IDCANCEL) {
      RequestClose(self, CloseRequest::Escape);
    } else if (id == IDOK) {
      const HWND focus = GetFocus();
      const int focusId = focus != nullptr && GetParent(focus) == AsWindow(self.window_.load())
                              ? GetDlgCtrlID(focus)
                              : 0;
      const std::optional<ControlState> state = self.FindControlState(focusId);
      if (state && state->kind == ControlKind::PushButton && IsWindowEnabled(focus) &&
          IsWindowVisible(focus)) {
        if (!self.IsRunning()) return;
        self.Client().OnClicked(focusId);
        return;
      }
      RequestClose(self, CloseRequest::Enter);
    }
  }

  static void RequestClose(Win32Dialog& self, CloseRequest request) {
    if (!self.IsRunning()) return;
    self.Client().OnCloseRequest(request);
  }
};

Win32Dialog::Win32Dialog(int iconGroupId) : iconGroupId_(iconGroupId) {}

// Possibly on a worker that held the last reference; the window went with the end of RunModal.
Win32Dialog::~Win32Dialog() = default;

int Win32Dialog::RunModal(const DialogTemplate& tmpl, DialogClient& client) {
  if (!BeginRun(client)) return -1;
  template_ = &tmpl;

  const std::vector<uint16_t> words = win32::BuildDialogTemplate(tmpl);
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                          reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), nullptr, &Proc::Dispatch,
                          reinterpret_cast<LPARAM>(this));

  window_ = nullptr;
  template_ = nullptr;
  const int result = EndRun();
  return initialized_ ? result : -1;
}

bool Win32Dialog::WakeUiThread() {
  // Before WM_INITDIALOG there is no window, but then nothing asks for a wake-up either: the end
  // of start-up does. After the end a wake-up no longer matters. Posting fails when the thread's
  // message queue is full.
  const HWND window = AsWindow(window_.load());
  return window == nullptr || PostMessageW(window, kQueueMessage, 0, 0) != FALSE;
}

void Win32Dialog::EndLoop(int result) {
  // Ends the modal loop once the current message has been handled; inside WM_INITDIALOG the
  // dialog is never shown.
  if (const HWND window = AsWindow(window_.load())) ::EndDialog(window, result);
}

void Win32Dialog::ShowMessageBox(const std::u16string& title, const std::u16string& text) {
  // Every box the program shows reports a problem: a warning. The box's own Ctrl+C copies its
  // whole text.
  MessageBoxW(AsWindow(window_.load()), win32::Wide(text).c_str(), win32::Wide(title).c_str(),
              MB_OK | MB_ICONWARNING);
}

void Win32Dialog::RefreshControlRects(void* handle) {
  const HWND window = AsWindow(handle);
  if (template_ == nullptr) return;
  for (const ControlTemplate& control : template_->controls) {
    RECT rect{};
    const HWND item = GetDlgItem(window, control.id);
    if (item == nullptr || !GetWindowRect(item, &rect)) continue;
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&rect), 2);
    RecordControlRect(control.id,
                      {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top});
  }
}

int Win32Dialog::MeasureTextWidth(int id, std::u16string_view text) {
  const HWND control = static_cast<HWND>(ControlHandle(id));
  if (control == nullptr || text.empty()) return 0;
  // The context as GetDC hands it out: its default font, not the control's.
  const HDC dc = GetDC(control);
  if (dc == nullptr) return 0;
  const std::wstring wide = win32::Wide(text);
  SIZE size{};
  const BOOL ok = GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  ReleaseDC(control, dc);
  return ok ? static_cast<int>(size.cx) : 0;
}

TextExtent Win32Dialog::MeasureText(int id, std::u16string_view text, int wrapWidth) {
  const HWND control = static_cast<HWND>(ControlHandle(id));
  if (control == nullptr) return {};
  const HDC dc = GetDC(control);
  if (dc == nullptr) return {};
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  const std::wstring wide = win32::Wide(text);
  RECT rect{0, 0, wrapWidth, 0};
  // As a static control with SS_LEFT draws its text.
  const UINT format = DT_CALCRECT | DT_EXPANDTABS | (wrapWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &rect, format);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
}

void* Win32Dialog::ControlHandle(int id) {
  const HWND window = static_cast<HWND>(WindowHandle());
  return window != nullptr ? GetDlgItem(window, id) : nullptr;
}

void Win32Dialog::ApplyShow(int id, bool show) {
  const HWND control = static_cast<HWND>(ControlHandle(id));
  if (control == nullptr) return;
  ShowWindow(control, show ? SW_SHOW : SW_HIDE);
  // Labels that come and go are the status line: the one that appears is news that a screen
  // reader would not hear by itself (the focus stays where it is).
  const std::optional<ControlState> state = FindControlState(id);
  if (!state || state->kind != ControlKind::Label) return;
  liveLabels_.insert(id);
  if (show && IsDialogVisible()) Announce(control);
}

void Win32Dialog::Announce(void* handle) {
  const HWND control = static_cast<HWND>(handle);
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
  // The progress bar is named by the status it shows the progress of.
  const HWND window = static_cast<HWND>(WindowHandle());
  for (const ControlTemplate& c :
       template_ != nullptr ? template_->controls : std::span<const ControlTemplate>()) {
    if (c.kind != ControlKind::ProgressBar) continue;
    if (const HWND bar = GetDlgItem(window, c.id)) {
      SetWindowTextW(bar, text.c_str());
      NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, bar, OBJID_CLIENT, CHILDID_SELF);
    }
  }
  // Screen readers of every age hear a name change of the label; newer ones take UI
  // Automation's notification and speak it at once.
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
  if (UiaNotifier::Get().Notify(control, text)) ++notifications_;
}

void Win32Dialog::ApplyEnable(int id, bool enable) {
  const HWND control = static_cast<HWND>(ControlHandle(id));
  if (control == nullptr) return;
  const HWND window = static_cast<HWND>(WindowHandle());
  if (!enable && GetFocus() == control) {
    // Windows takes the focus from a window it disables and gives it to nobody, and then no
    // key reaches the dialog manager: Esc, Enter and Tab would do nothing. The focus goes to
    // the next control that takes it, or to the dialog window itself.
    EnableWindow(control, FALSE);
    focusParkedBy_ = id;
    const HWND next = GetNextDlgTabItem(window, control, FALSE);
    if (next != nullptr && next != control && IsWindowEnabled(next)) {
      SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
    } else {
      SetFocus(window);
    }
    return;
  }
  EnableWindow(control, enable);
  // Enabled again while the focus still waits on the dialog window: it goes back to the control
  // that had it (after an update, the Update button).
  if (enable && focusParkedBy_ == id) {
    focusParkedBy_ = 0;
    const HWND focus = GetFocus();
    if (focus == window || (focus == nullptr && GetActiveWindow() == window)) {
      SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    }
  }
}

void Win32Dialog::ApplyText(int id, std::u16string_view text) {
  const HWND control = static_cast<HWND>(ControlHandle(id));
  if (control == nullptr) return;
  SetWindowTextW(control, win32::Wide(text).c_str());
  // A status text that changes while it is on screen is news, like a status shown.
  if (liveLabels_.count(id) != 0 && IsWindowVisible(control) && IsDialogVisible()) {
    Announce(control);
  }
}

void Win32Dialog::ApplyMove(int id, PixelRect rect) {
  if (const HWND control = static_cast<HWND>(ControlHandle(id))) {
    MoveWindow(control, rect.x, rect.y, rect.width, rect.height, TRUE);
  }
}

void Win32Dialog::ApplyProgressRange(int id, int low, int high) {
  const HWND control = static_cast<HWND>(ControlHandle(id));
  if (control == nullptr) return;
  if (low >= 0 && low <= 0xFFFF && high >= 0 && high <= 0xFFFF) {
    SendMessageW(control, PBM_SETRANGE, 0, MAKELPARAM(low, high));
  } else {
    SendMessageW(control, PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
  }
}

void Win32Dialog::ApplyProgressPos(int id, int pos) {
  if (const HWND control = static_cast<HWND>(ControlHandle(id))) {
    SendMessageW(control, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
  }
}

void Win32Dialog::ApplyIcon(IconSize size) {
  const HWND window = static_cast<HWND>(WindowHandle());
  if (window == nullptr || iconGroupId_ == 0) return;
  const bool big = size == IconSize::Big;
  // The icon group's image nearest the size the system draws; a shared icon lives as long as
  // the module and is never destroyed.
  const HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(iconGroupId_),
                                 IMAGE_ICON, GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON),
                                 GetSystemMetrics(big ? SM_CYICON : SM_CYSMICON), LR_SHARED);
  if (icon == nullptr) return;
  if (big) bigIcon_ = icon;
  SendMessageW(window, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void Win32Dialog::ApplyBeep() { MessageBeep(MB_ICONWARNING); }

void Win32Dialog::ApplyClientSize(int width, int height) {
  const HWND window = static_cast<HWND>(WindowHandle());
  if (window == nullptr) return;
  RECT rect{0, 0, width, height};
  AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
  SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::shared_ptr<Win32Dialog> MakeWin32Dialog(int iconGroupId) {
  return std::make_shared<Win32Dialog>(iconGroupId);
}

}  // namespace qx::platform
