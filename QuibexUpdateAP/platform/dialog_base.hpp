// What every dialog backend shares: the state of the controls as any thread may read it, and
// the rule that a worker's change is carried out by the UI thread, unless it changes nothing.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "platform/dialog.hpp"

namespace qx::platform {

class DialogBase : public Dialog {
 public:
  void ShowControl(int id, bool show) final;
  void EnableControl(int id, bool enable) final;
  void SetControlText(int id, std::u16string_view text) final;
  void MoveControl(int id, PixelRect rect) final;
  void SetProgressRange(int id, int low, int high) final;
  void SetProgressPos(int id, int pos) final;
  void SetIcon(IconSize size) final;
  void Beep() final;
  void ResizeClient(int width, int height) final;
  // Any thread: how often Beep sounded.
  int BeepCount() const { return beeps_.load(); }

  bool IsControlVisible(int id) final;
  bool IsControlEnabled(int id) final;
  std::u16string GetControlText(int id) final;
  PixelRect GetControlRect(int id) final;
  int GetProgressPos(int id) final;
  PixelRect GetClientRect() final;

 protected:
  // The state of one control as the UI thread last set it.
  struct ControlState {
    ControlKind kind = ControlKind::Label;
    bool shown = true;
    bool enabled = true;
    std::u16string text;
    PixelRect rect;
    int rangeLow = 0;
    int rangeHigh = 100;
    int pos = 0;
  };

  // UI thread, when the backend has created the controls of `tmpl` (before OnInitDialog).
  // `toPixels` converts a template rectangle from dialog units.
  void InitControlStates(const DialogTemplate& tmpl,
                         const std::function<PixelRect(const ControlTemplate&)>& toPixels);
  // UI thread: the client area's size as the backend made it.
  void InitClientSize(int width, int height);
  // UI thread: where a control is now that the system moved it on its own (a new DPI).
  void RecordControlRect(int id, PixelRect rect);
  // UI thread: the dialog window became visible (true) or went away (false).
  void SetDialogVisible(bool visible);

  // Any thread, at once: whether the dialog itself is visible, and a copy of one control's
  // state (none for an id the template does not have).
  bool IsDialogVisible();
  std::optional<ControlState> FindControlState(int id);

  // A template rectangle in pixels for a font whose dialog base units are `baseUnitX` by
  // `baseUnitY` pixels: 4 horizontal and 8 vertical dialog units per base unit, rounded to the
  // nearest pixel as the Windows dialog manager does.
  static PixelRect DialogUnitsToPixels(const ControlTemplate& control, int baseUnitX,
                                       int baseUnitY);

  virtual bool IsUiThread() const = 0;

  // The toolkit side of each change, on the UI thread, after the state above was updated.
  virtual void ApplyShow(int id, bool show) = 0;
  virtual void ApplyEnable(int id, bool enable) = 0;
  virtual void ApplyText(int id, std::u16string_view text) = 0;
  virtual void ApplyMove(int id, PixelRect rect) = 0;
  virtual void ApplyProgressRange(int id, int low, int high) = 0;
  virtual void ApplyProgressPos(int id, int pos) = 0;
  virtual void ApplyIcon(IconSize size) = 0;
  virtual void ApplyBeep() = 0;
  virtual void ApplyClientSize(int width, int height) = 0;

 private:
  // The one path of every control change. On the UI thread: unless `unchanged` says that the
  // change would change nothing, `update` changes the state under the lock, then `apply` calls
  // the hook. From another thread the same runs on the UI thread through RunOnUiThread, except
  // that a change that would change nothing returns at once while the dialog is visible (while
  // start-up runs it still queues behind start-up, which may change the same control first).
  template <typename Unchanged, typename Update, typename Apply>
  void Change(int id, Unchanged unchanged, Update update, Apply apply);

  std::mutex mutex_;
  std::map<int, ControlState> controls_;
  bool dialogVisible_ = false;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  std::atomic<int> beeps_{0};
};

}  // namespace qx::platform
