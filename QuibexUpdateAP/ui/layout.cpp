#include "ui/layout.hpp"

#include <algorithm>
#include <string>

#include "device/reports.hpp"
#include "res/dialog_template.hpp"
#include "res/resource_ids.hpp"

namespace qx::ui {
namespace {

// The status line's boxes as drawn at 96 dots per inch in the template's font (dialog base
// units 6 × 13 pixels), in pixels. Every control of the template scales with the dialog font,
// and so do these: at 150% the box is half as large again. Both boxes start at the same height,
// so that the status text stays where it is from one state to the next; the tall one leaves
// room for a long text to wrap onto further lines.
constexpr int kBoxTop = 47;
constexpr int kBoxWidth = 165;
constexpr int kShortHeight = 15;
constexpr int kTallHeight = 40;
// A text at least this wide (at 96 dots per inch) gets the tall box.
constexpr int kTallFromWidth = 150;
constexpr int kDesignBaseX = 6;
constexpr int kDesignBaseY = 13;
// Free pixels kept between a text and a control that a grown text pushed away.
constexpr int kGap = 2;

// How much larger than at 96 dots per inch the dialog is drawn, across and down: the progress
// bar's width and the Update button's bottom edge (neither of which start-up ever changes)
// against what the template makes of them in the design font.
struct DialogScale {
  double x = 1.0;
  double y = 1.0;
  int X(int pixels) const { return static_cast<int>(pixels * x + 0.5); }
  int Y(int pixels) const { return static_cast<int>(pixels * y + 0.5); }
};

DialogScale ScaleOf(platform::Dialog& dialog) {
  DialogScale scale;
  for (const platform::ControlTemplate& control : res::MainDialogTemplate().controls) {
    const platform::PixelRect rect = dialog.GetControlRect(control.id);
    if (control.id == res::IDC_PROGRESS && control.width > 0 && rect.width > 0) {
      scale.x = rect.width / (control.width * kDesignBaseX / 4.0);
    } else if (control.id == res::IDC_UPDATE && control.y + control.height > 0 &&
               rect.y + rect.height > 0) {
      scale.y = (rect.y + rect.height) / ((control.y + control.height) * kDesignBaseY / 8.0);
    }
  }
  return scale;
}

// Moves every control whose top is at or below `fromY` down by `delta` pixels, and the dialog's
// bottom edge with them.
void MoveDown(platform::Dialog& dialog, int fromY, int delta) {
  for (int id : {res::IDC_PROGRESS, res::IDC_NOTICE}) {
    platform::PixelRect rect = dialog.GetControlRect(id);
    if (rect.y < fromY) continue;
    rect.y += delta;
    dialog.MoveControl(id, rect);
  }
  const platform::PixelRect client = dialog.GetClientRect();
  dialog.ResizeClient(client.width, client.height + delta);
}

}  // namespace

void LayoutStatusLabel(platform::Dialog& dialog, int labelId) {
  const std::u16string text = dialog.GetControlText(labelId);
  // Always measured on the Updating label, whichever label is placed, and in that control's
  // default font rather than the label's own: the boxes were chosen by that measure.
  const int width = dialog.MeasureTextWidth(res::IDC_ST_UPDATING, text);
  const DialogScale scale = ScaleOf(dialog);
  const bool tall = width >= scale.X(kTallFromWidth);

  // The status text lines up with the model line above it, at every scale.
  const platform::PixelRect model = dialog.GetControlRect(res::IDC_MODEL_TEXT);
  const platform::PixelRect version = dialog.GetControlRect(res::IDC_FW_VERSION);
  platform::PixelRect box{model.x, scale.Y(kBoxTop), scale.X(kBoxWidth),
                          scale.Y(tall ? kTallHeight : kShortHeight)};
  // Below the model line and the version, whatever their font made of them.
  box.y = std::max({box.y, model.y + model.height + kGap, version.y + version.height + kGap});
  // The box ends above the progress bar: a label over the bar would hide it, or be hidden.
  const int bar = dialog.GetControlRect(res::IDC_PROGRESS).y;
  box.height = std::min(box.height, bar - kGap - box.y);
  // The choice above says nothing about the font the label really draws in: with a larger font
  // (a CJK font, a larger desktop font) the text needs more lines than the box has, and its
  // last line, or the descenders of its only one, would be cut off. The box grows downwards.
  const int needed = dialog.MeasureText(labelId, text, box.width).height;
  box.height = std::max(box.height, needed);
  dialog.MoveControl(labelId, box);

  // Everything from the bar down makes room for a text that reaches it.
  const int textBottom = box.y + box.height;
  if (textBottom + kGap > bar) MoveDown(dialog, bar, textBottom + kGap - bar);
}

void FitModelLine(platform::Dialog& dialog) {
  platform::PixelRect model = dialog.GetControlRect(res::IDC_MODEL_TEXT);
  platform::PixelRect version = dialog.GetControlRect(res::IDC_FW_VERSION);
  const platform::TextExtent modelText =
      dialog.MeasureText(res::IDC_MODEL_TEXT, dialog.GetControlText(res::IDC_MODEL_TEXT), 0);
  // The widest version text the engine shows, the one of no version and its like.
  const platform::TextExtent versionText =
      dialog.MeasureText(res::IDC_FW_VERSION, device::NO_VERSION_TEXT, 0);

  const int gap = version.x - (model.x + model.width);
  if (modelText.width > model.width) {
    const int grow = modelText.width - model.width;
    model.width = modelText.width;
    version.x += grow;
  }
  model.height = std::max(model.height, modelText.height);
  version.width = std::max(version.width, versionText.width);
  version.height = std::max(version.height, versionText.height);
  dialog.MoveControl(res::IDC_MODEL_TEXT, model);
  dialog.MoveControl(res::IDC_FW_VERSION, version);

  // The dialog grows to keep the version label inside it.
  const platform::PixelRect client = dialog.GetClientRect();
  const int right = version.x + version.width + std::max(gap, kGap);
  if (right > client.width) dialog.ResizeClient(right, client.height);
}

}  // namespace qx::ui
