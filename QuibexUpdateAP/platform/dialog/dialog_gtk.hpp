// The GTK 3 dialog backend: the main dialog as a fixed-size GTK window whose controls sit at
// absolute positions converted from the template's dialog units.
//
// The UI thread is the thread that calls RunModal; gtk_init must have run on it. GTK is only
// ever called on that thread: posted messages and workers' synchronous calls wait in the dialog
// base's queue, and its wake-up is an event source of our own in the GTK main loop, which drains
// the queue below GTK's layout and painting, so that input and painting go on between batches.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "platform/dialog/dialog_base.hpp"

namespace qx::platform {

class GtkDialog final : public DialogBase {
 public:
  // The PNG image of the application icon at `pixels` × `pixels` (16, 32, 48), empty for sizes
  // it does not have.
  using IconImages = std::function<std::span<const uint8_t>(int pixels)>;

  // `icons` gives the window its icons (SetIcon); without it the window has none.
  explicit GtkDialog(IconImages icons = {});
  ~GtkDialog() override;
  GtkDialog(const GtkDialog&) = delete;
  GtkDialog& operator=(const GtkDialog&) = delete;

  // Builds the window from `tmpl`, runs OnInitDialog while it is hidden, shows it and runs the
  // GTK main loop until EndDialog. The window is destroyed before this returns. -1 when GTK
  // cannot be initialised (no display).
  // ShowMessage's box is a GtkMessageDialog, modal and transient for the dialog, closed by its OK
  // button.
  int RunModal(const DialogTemplate& tmpl, DialogClient& client) override;
  // The width of `text` on one line in the default font of the control's context (the
  // desktop's font setting, "gtk-font-name"), not in the dialog font the control shows. Meant
  // for the UI thread; from another one it is a round trip.
  int MeasureTextWidth(int id, std::u16string_view text) override;
  // A Pango layout of the control in the dialog font, wrapped as a label wraps it.
  TextExtent MeasureText(int id, std::u16string_view text, int wrapWidth) override;
  // The label's accessible name is `label` and its text ("Firmware version V01.10").
  void SetAccessibleLabel(int id, std::u16string_view label) override;

  // The rest is for tests, the demo and screenshots; all of it on the UI thread.

  // The toplevel window, and the widget of one control, while the dialog runs; else null.
  GtkWidget* Window() const { return window_; }
  GtkWidget* ControlWidget(int id) const;
  // Where GTK put a control, in the window's client coordinates; none before the first layout.
  std::optional<PixelRect> AllocatedRect(int id) const;
  // The dialog font's base units in pixels (average character width, height), known once
  // RunModal has built the window.
  int BaseUnitX() const { return baseUnitX_; }
  int BaseUnitY() const { return baseUnitY_; }
  // The window's client area as the display shows it, once what was changed so far is painted,
  // into a PNG file. False when that fails.
  bool SaveScreenshot(const std::string& path);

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
  struct Control {
    ControlKind kind = ControlKind::Label;
    GtkWidget* widget = nullptr;
    std::string text;             // UTF-8; what a label draws
    std::string accessibleLabel;  // said before the text (SetAccessibleLabel)
    bool live = false;            // a label the client shows and hides: a status
    int low = 0;
    int high = 100;
    int pos = 0;
    int percent = -1;  // what the bar shows, in whole percents
  };

  struct Source;
  friend struct Source;

  void BuildWindow(const DialogTemplate& tmpl);
  GtkWidget* MakeControl(const ControlTemplate& control, const PixelRect& rect);
  void UpdateProgress(Control& control);
  void NameLabel(Control& control);
  // Tells a screen reader the label's text as news, and names the progress bar by it.
  void Announce(Control& control);
  // Puts the controls into the container in reading order (top to bottom, left to right).
  void ReadingOrder();
  Control* FindControl(int id);
  void DestroyWindow();

  // Runs the workers' waiting calls and the messages posted so far, ahead of user input.
  void CatchUpBeforeInput();

  // GTK signal handlers.
  static gboolean OnDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void OnButtonClicked(GtkButton* button, gpointer self);
  static gboolean OnDrawLabel(GtkWidget* widget, cairo_t* cr, gpointer self);
  void RequestClose(CloseRequest request);

  // Set by the wake-up, cleared when the source drains the queue.
  std::atomic<bool> woken_{false};

  // Set before start-up is over, when workers may begin to wake the loop.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GSource* source_ = nullptr;

  // UI thread only.
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  std::map<int, Control> widgets_;
  IconImages iconImages_;
  GList* icons_ = nullptr;  // GdkPixbuf*, owned
  int focusParkedBy_ = 0;   // the control that had the focus when it was disabled
  int firstButton_ = 0;     // the template's first push button
  // The dialog's font families, the Latin face first (the desktop's families when it has none).
  std::string families_;
  int baseUnitX_ = 0;
  int baseUnitY_ = 0;
};

}  // namespace qx::platform
