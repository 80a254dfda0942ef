#include "ui/layout.hpp"

#include <string>

#include "res/resource_ids.hpp"

namespace qx::ui {
namespace {

// Both boxes share the left edge and the width; the tall one starts higher and leaves room for
// a long text to wrap onto further lines. Pixels, in the dialog's client coordinates.
constexpr platform::PixelRect kShortBox{40, 57, 165, 15};
constexpr platform::PixelRect kTallBox{40, 47, 165, 40};
constexpr int kTallFromWidth = 150;

}  // namespace

void LayoutStatusLabel(platform::Dialog& dialog, int labelId) {
  const std::u16string text = dialog.GetControlText(labelId);
  // Always measured on the Updating label, whichever label is placed, and in that control's
  // default font rather than the label's own: the boxes were chosen by that measure.
  const int width = dialog.MeasureTextWidth(res::IDC_ST_UPDATING, text);
  dialog.MoveControl(labelId, width < kTallFromWidth ? kShortBox : kTallBox);
}

}  // namespace qx::ui
