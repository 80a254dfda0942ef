// The dialog layer: one modal dialog, its controls, and the way worker threads reach them.
//
// One UI thread runs the dialog and handles one FIFO queue of posted messages, one at a time.
// Worker threads change controls only through synchronous calls that the UI thread carries out;
// the UI thread never waits for a worker, so such a call always returns. Visibility, enabled
// state, text, rectangle and progress position can be read from any thread at once.
//
// Backends: dialog_gtk.cpp (Linux), dialog_win32.cpp, and the tests' headless dialog
// (tests/support/dialog_headless.cpp).
// Nothing toolkit-specific crosses this header.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qx::platform {

// A rectangle in pixels, in the dialog's client coordinates.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The size in pixels that a text takes when drawn.
struct TextExtent {
  int width = 0;
  int height = 0;
  friend bool operator==(const TextExtent&, const TextExtent&) = default;
};

enum class ControlKind { Label, PushButton, ProgressBar };

// One control of a dialog template. Position and size are in dialog units; every control is
// created visible and enabled. Labels wrap their text at word boundaries. In a push button's
// text "&" marks the letter that is its access key (Alt and the letter clicks it), "&&" stands
// for "&".
struct ControlTemplate {
  int id;
  ControlKind kind;
  std::u16string_view text;
  int x, y, width, height;
};

// A fixed-size dialog with a caption and a system menu, no minimize or maximize box. Controls
// are listed in creation order, which is also their z order, the first on top.
struct DialogTemplate {
  std::u16string_view caption;
  int width, height;  // dialog units
  std::u16string_view fontFace;
  int fontPointSize;
  std::span<const ControlTemplate> controls;
};

// How the user asked the dialog to close.
enum class CloseRequest {
  System,  // the title bar's close button, the system menu's Close, Alt+F4
  Escape,  // the Esc key
  Enter,   // the Enter key while no push button has the focus
};

enum class IconSize { Big, Small };

// What the dialog layer calls, always on the UI thread.
class DialogClient {
 public:
  // The dialog and its controls exist but the dialog is not visible yet. Posted messages and
  // workers' calls queued meanwhile are handled after this returns.
  virtual void OnInitDialog() = 0;
  // One posted message, in the order posted.
  virtual void OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) = 0;
  // A push button was clicked.
  virtual void OnClicked(int controlId) = 0;
  // The user asked to close the dialog. It stays open unless the client calls EndDialog.
  virtual void OnCloseRequest(CloseRequest request) = 0;
  // The dialog moved to a monitor with another DPI and has taken the size and font the system
  // gave it there; the client lays out again what it placed by measure.
  virtual void OnDpiChanged() {}

 protected:
  ~DialogClient() = default;
};

class Dialog {
 public:
  virtual ~Dialog() = default;

  // Creates the dialog from `tmpl`, calls OnInitDialog while it is still hidden, shows it and
  // runs its message loop on the calling thread, which is the UI thread from then on, until
  // EndDialog. Returns the value given to EndDialog, or -1 when the dialog could not be made.
  // One call per object.
  virtual int RunModal(const DialogTemplate& tmpl, DialogClient& client) = 0;

  // Any thread. Ends the modal loop once the current message has been handled. From then on
  // posts are dropped and workers' calls, those already waiting included, return at once
  // without effect.
  virtual void EndDialog(int result) = 0;

  // Any thread; returns at once. Queues a message for the UI thread, after all earlier ones.
  virtual void PostMessage(uint32_t message, uint32_t wParam, uint32_t lParam) = 0;

  // Any thread; returns at once, never waiting for the box to be closed. Queued like a posted
  // message; when the UI thread comes to it, it shows a message box with `title`, `text` and an
  // OK button, modal over the dialog, and goes on handling messages while the box is open.
  // Dropped before RunModal has begun and after EndDialog.
  virtual void ShowMessage(std::u16string title, std::u16string text) = 0;

  // Runs `fn` on the UI thread as one uninterrupted step. On the UI thread it runs at once;
  // from any other thread the UI thread runs it between two messages and the call returns after
  // it ran. Before RunModal has made the dialog, and after the dialog ended, it returns at once
  // without running `fn`.
  virtual void RunOnUiThread(const std::function<void()>& fn) = 0;

  // Any thread; returns at once, never waiting for `fn`. Queues `fn` like a posted message; the
  // UI thread runs it in its turn, as one uninterrupted step. Workers' calls may overtake it, as
  // they overtake posted messages. Dropped before RunModal has begun and after EndDialog.
  virtual void PostToUiThread(std::function<void()> fn) = 0;

  // Window-changing operations; any thread. From a worker each is carried out by the UI thread
  // and returns after it took effect, except that a call that would change nothing returns at
  // once: a round trip between threads costs far more than the change.
  virtual void ShowControl(int id, bool show) = 0;
  virtual void EnableControl(int id, bool enable) = 0;
  virtual void SetControlText(int id, std::u16string_view text) = 0;
  virtual void MoveControl(int id, PixelRect rect) = 0;
  virtual void SetProgressRange(int id, int low, int high) = 0;
  virtual void SetProgressPos(int id, int pos) = 0;
  virtual void SetIcon(IconSize size) = 0;
  // The size of the dialog's client area, in pixels; the window grows or shrinks around it.
  virtual void ResizeClient(int width, int height) = 0;
  // The system's warning sound, the one sign that a request was refused; nothing else changes.
  // Any thread; from a worker it is carried out by the UI thread like a change.
  virtual void Beep() = 0;

  // UI thread. What a screen reader says for control `id` before its text ("Firmware version"
  // before "V01.10"); the text shown does not change. Backends without an accessibility layer of
  // their own ignore it.
  virtual void SetAccessibleLabel(int id, std::u16string_view label) {
    (void)id;
    (void)label;
  }

  // Reads; any thread, at once, never a round trip.
  // True only while the control is shown and the dialog itself is visible: false for every
  // control until OnInitDialog has returned and the dialog is on screen.
  virtual bool IsControlVisible(int id) = 0;
  virtual bool IsControlEnabled(int id) = 0;
  virtual std::u16string GetControlText(int id) = 0;
  virtual PixelRect GetControlRect(int id) = 0;
  virtual int GetProgressPos(int id) = 0;
  // The dialog's client area: 0, 0 and its size in pixels.
  virtual PixelRect GetClientRect() = 0;

  // UI thread. Width in pixels of `text` measured in the default font of a device context of
  // control `id`, the control's own font not selected into it.
  virtual int MeasureTextWidth(int id, std::u16string_view text) = 0;
  // UI thread. The size of `text` as control `id` draws it, in its own font: wrapped at word
  // boundaries into lines no wider than `wrapWidth` pixels, or on one line when `wrapWidth` is 0.
  virtual TextExtent MeasureText(int id, std::u16string_view text, int wrapWidth) = 0;
};

}  // namespace qx::platform
