// The Win32 dialog backend: the main dialog as a real modal dialog box, made by the dialog
// manager from an extended dialog template (DLGTEMPLATEEX) built in memory from the template it
// is given.
//
// The UI thread is the thread that calls RunModal. Posted messages and workers' synchronous calls
// wait in the dialog base's queue; its wake-up is one private message posted to the dialog
// window for each batch of work (under wine every PostMessageW is a round trip to the server),
// which the modal loop, or the loop of a message box over the dialog, hands to the dialog
// procedure. Reads of visibility and enabled state come from DialogBase's record and never touch
// a window from a worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dialog/dialog_base.hpp"
#include "platform/system/top_window.hpp"

namespace qx::platform {

namespace win32 {

// The extended dialog template (DLGTEMPLATEEX, version 1) of `tmpl`, as DialogBoxIndirectParamW
// and the resource compiler lay it out, in 16-bit words, each control on a 32-bit boundary:
//   dialog  WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT |
//           DS_FIXEDSYS, extended style WS_EX_APPWINDOW, no menu, the standard dialog class,
//           the font at weight 0, not italic, DEFAULT_CHARSET;
//   label   "static", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
//   button  "button", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
//   bar     "msctls_progress32", WS_CHILD | WS_VISIBLE | WS_BORDER.
std::vector<uint16_t> BuildDialogTemplate(const DialogTemplate& tmpl);

}  // namespace win32

class Win32Dialog final : public DialogBase, public TopWindow {
 public:
  // `iconGroupId`: the icon group resource of the executable that SetIcon gives the window; 0
  // for none.
  explicit Win32Dialog(int iconGroupId = 0);
  ~Win32Dialog() override;
  Win32Dialog(const Win32Dialog&) = delete;
  Win32Dialog& operator=(const Win32Dialog&) = delete;

  // Runs the dialog with DialogBoxIndirectParamW: OnInitDialog in WM_INITDIALOG, before the
  // dialog manager shows the window, then the modal loop until EndDialog. -1 when the dialog
  // cannot be made (the common controls were not registered, say).
  // ShowMessage's box is MessageBoxW with the dialog as its owner; its own modal loop goes on
  // delivering the dialog's messages, the queue's wake-ups included.
  int RunModal(const DialogTemplate& tmpl, DialogClient& client) override;
  // GetTextExtentPoint32W in a device context of the control as GetDC returns it: the font of a
  // fresh context, not the dialog font the control draws in. 0 when there is no such control.
  int MeasureTextWidth(int id, std::u16string_view text) override;
  // DrawTextW with DT_CALCRECT in the control's own font (WM_GETFONT), with DT_WORDBREAK as a
  // static control wraps, or on one line.
  TextExtent MeasureText(int id, std::u16string_view text, int wrapWidth) override;

  // For tests and screenshots. The dialog's HWND, and a control's, while the dialog exists;
  // else null.
  void* WindowHandle() override { return window_.load(); }
  void* ControlHandle(int id);
  // UI Automation notifications raised so far (none where the system has no such notification).
  int NotificationCount() const { return notifications_.load(); }

  // UI thread. While blocked, the dialog answers the system's question whether the session may
  // end (shut down, restart, log off) with no: the firmware is being written.
  void SetEndSessionBlocked(bool blocked) override { endSessionBlocked_ = blocked; }

 protected:
  bool WakeUiThread() override;
  void EndLoop(int result) override;
  void ShowMessageBox(const std::u16string& title, const std::u16string& text) override;
  void ApplyShow(int id, bool show) override;
  void ApplyEnable(int id, bool enable) override;
  void ApplyText(int id, std::u16string_view text) override;
  void ApplyMove(int id, PixelRect rect) override;
  void ApplyProgressRange(int id, int low, int high) override;
  void ApplyProgressPos(int id, int pos) override;
  void ApplyIcon(IconSize size) override;
  void ApplyBeep() override;
  void ApplyClientSize(int width, int height) override;

 private:
  // The dialog procedure and its handlers; defined where the Windows types are.
  struct Proc;
  friend struct Proc;

  // UI thread: takes every control's rectangle from its window again.
  void RefreshControlRects(void* window);
  // UI thread: tells a screen reader the label's text (an HWND) as news, and names the progress
  // bar by it.
  void Announce(void* label);

  // UI thread only.
  const DialogTemplate* template_ = nullptr;
  int iconGroupId_ = 0;
  void* bigIcon_ = nullptr;   // HICON, shared with the module: never destroyed
  bool initialized_ = false;  // WM_INITDIALOG has come: the dialog was made
  int focusParkedBy_ = 0;     // the control that had the focus when it was disabled
  bool endSessionBlocked_ = false;
  std::set<int> liveLabels_;  // labels the client shows and hides: the status line

  std::atomic<int> notifications_{0};

  // HWND, from WM_INITDIALOG until the dialog ends; read by workers' wake-ups.
  std::atomic<void*> window_{nullptr};
};

// The dialog of the Windows program. InitCommonControlsEx must have registered the progress bar
// class (ICC_WIN95_CLASSES) before RunModal.
std::shared_ptr<Win32Dialog> MakeWin32Dialog(int iconGroupId = 0);

}  // namespace qx::platform
