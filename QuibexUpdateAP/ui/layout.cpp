#include "ui/layout.hpp"

#include <algorithm>
#include <string>

#include "device/reports.hpp"
#include "res/resource_ids.hpp"

namespace qx::ui {
namespace {

// Both boxes share the left edge and the width; the tall one starts higher and leaves room for
// a long text to wrap onto further lines. Pixels, in the dialog's client coordinates.
constexpr platform::PixelRect kShortBox{40, 57, 165, 15};
constexpr platform::PixelRect kTallBox{40, 47, 165, 40};
constexpr int kTallFromWidth = 150;
// Free pixels kept between a text and a control that a grown text pushed away.
constexpr int kGap = 2;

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
  platform::PixelRect box = width < kTallFromWidth ? kShortBox : kTallBox;

  // The choice above says nothing about the font the label really draws in: with a larger font
  // (a higher DPI, a CJK font) the text needs more lines than the box has, and its last line,
  // or the descenders of its only one, would be cut off.
  // The boxes are pixels while the controls above them scale with the dialog font: at a
  // higher DPI the model line reaches down into them, and a box starts below it instead.
  const platform::PixelRect model = dialog.GetControlRect(res::IDC_MODEL_TEXT);
  const platform::PixelRect version = dialog.GetControlRect(res::IDC_FW_VERSION);
  box.y = std::max({box.y, model.y + model.height + kGap, version.y + version.height + kGap});
  const int needed = dialog.MeasureText(labelId, text, box.width).height;
  box.height = std::max(box.height, needed);
  dialog.MoveControl(labelId, box);

  // The progress bar lies across the lower part of the tall box; a text that reaches it is
  // covered. Everything from the bar down makes room.
  const int bar = dialog.GetControlRect(res::IDC_PROGRESS).y;
  const int textBottom = box.y + needed;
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
